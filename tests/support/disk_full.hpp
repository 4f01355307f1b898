#pragma once
// A full disk for one scope: writing past `bytes` in any file of this
// process fails (EFBIG) instead of raising SIGXFSZ.
#include <sys/resource.h>

#include <csignal>

namespace quarno::testing {

class DiskFull {
public:
    explicit DiskFull(rlim_t bytes = 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~DiskFull() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;

private:
    rlimit saved_{};
};

}  // namespace quarno::testing
