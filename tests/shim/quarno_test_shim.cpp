// LD_PRELOAD library for the integration tests.
//
// QUARNO_TEST_EIO="start-end,start-end,..."  (decimal or 0x hex, end exclusive)
//     Every pread/pread64 whose byte range overlaps one of these ranges fails
//     with EIO, as a disk with unreadable sectors would; so does a
//     copy_file_range whose source range does.
// QUARNO_TEST_PROTECT=path
//     Any attempt to open that file (whatever name reaches it: relative,
//     through a link) with a write-capable flag or mode aborts the process
//     with a message on standard error; so does truncate() on it.
// QUARNO_TEST_OPEN_LOG=path
//     Each open of the protected file is logged there as "<function> <flags in
//     octal>", so a test can see that the file was opened, and how.
// QUARNO_TEST_SLOW_RENAME_MS=n
//     Every rename() of a file whose name ends in ".part" first sleeps n
//     milliseconds, so that a file being saved takes that long to appear.
// QUARNO_TEST_SLOW_PART_WRITE=usec
//     Every write() to a file whose name ends in ".part" sleeps usec
//     microseconds per MiB written, as a slow disk would: a big saved scan
//     then takes long to write however fast this machine is.
// QUARNO_TEST_SLOW=path:usec
//     Every pread/pread64 of that file (an absolute path) sleeps usec
//     microseconds per MiB read, as a slow disk would (one read at a time: reads
//     made at once wait for each other): a scan then lasts long enough for a
//     test to watch it, pause it and stop it.
// QUARNO_TEST_HOLD=path
//     While a file exists at that path, every read of the QUARNO_TEST_SLOW
//     file waits (a disk that stalls): a test holds a read under way for as
//     long as it needs, then lets it go by removing the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct Range {
    std::uint64_t start, end;
};

Range g_bad[256];
int g_bad_count = 0;

bool g_protect = false;
dev_t g_dev = 0;
ino_t g_ino = 0;
int g_log_fd = -1;

bool g_slow = false;
dev_t g_slow_dev = 0;
ino_t g_slow_ino = 0;
std::uint64_t g_slow_usec_per_mib = 0;
const char* g_hold = nullptr;

std::uint64_t g_slow_part_usec_per_mib = 0;

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void say(const char* text) {
    const std::size_t n = std::strlen(text);
    (void)!::write(STDERR_FILENO, text, n);
}

__attribute__((constructor)) void shim_init() {
    if (const char* spec = std::getenv("QUARNO_TEST_EIO")) {
        const char* p = spec;
        while (*p && g_bad_count < 256) {
            char* end = nullptr;
            const std::uint64_t a = std::strtoull(p, &end, 0);
            if (end == p || *end != '-') break;
            p = end + 1;
            const std::uint64_t b = std::strtoull(p, &end, 0);
            if (end == p) break;
            g_bad[g_bad_count++] = {a, b};
            p = end;
            if (*p == ',') ++p;
        }
        if (*p) {
            say("quarno-test-shim: cannot parse QUARNO_TEST_EIO\n");
            std::abort();
        }
    }
    if (const char* path = std::getenv("QUARNO_TEST_PROTECT")) {
        // Give it an absolute path: a child process elsewhere would not find a
        // relative one, and then there is nothing of it to protect.
        struct stat st {};
        if (::stat(path, &st) == 0) {
            g_protect = true;
            g_dev = st.st_dev;
            g_ino = st.st_ino;
        }
    }
    if (const char* slow = std::getenv("QUARNO_TEST_SLOW")) {
        const char* colon = std::strrchr(slow, ':');
        char path[4096];
        const std::size_t len = colon ? static_cast<std::size_t>(colon - slow) : 0;
        struct stat st {};
        if (!colon || len >= sizeof path) {
            say("quarno-test-shim: cannot parse QUARNO_TEST_SLOW\n");
            std::abort();
        }
        std::memcpy(path, slow, len);
        path[len] = '\0';
        if (::stat(path, &st) == 0) {
            g_slow = true;
            g_slow_dev = st.st_dev;
            g_slow_ino = st.st_ino;
            g_slow_usec_per_mib = std::strtoull(colon + 1, nullptr, 10);
        }
        g_hold = std::getenv("QUARNO_TEST_HOLD");
    }
    if (const char* part = std::getenv("QUARNO_TEST_SLOW_PART_WRITE"))
        g_slow_part_usec_per_mib = std::strtoull(part, nullptr, 10);
    if (const char* log = std::getenv("QUARNO_TEST_OPEN_LOG"))
        g_log_fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

bool is_protected(int dirfd, const char* path) {
    if (!g_protect || !path) return false;
    struct stat st {};
    if (::fstatat(dirfd, path, &st, 0) != 0) return false;
    return st.st_dev == g_dev && st.st_ino == g_ino;
}

bool flags_write(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0 ||
           (flags & O_TMPFILE) == O_TMPFILE;
}

bool mode_writes(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }

void note(const char* fn, int dirfd, const char* path, int flags, bool writes) {
    if (!is_protected(dirfd, path)) return;
    char line[256];
    const int n = std::snprintf(line, sizeof line, "%s %o\n", fn, static_cast<unsigned>(flags));
    if (g_log_fd >= 0 && n > 0) (void)!::write(g_log_fd, line, static_cast<std::size_t>(n));
    if (writes) {
        std::snprintf(line, sizeof line,
                      "quarno-test-shim: %s opened the protected source with write access (flags 0%o)\n", fn,
                      static_cast<unsigned>(flags));
        say(line);
        std::abort();
    }
}

mode_t take_mode(int flags, va_list ap) {
    return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

void sleep_usec(std::uint64_t usec) {
    timespec ts{static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void maybe_slow(int fd, size_t n) {
    if (!g_slow) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != g_slow_dev || st.st_ino != g_slow_ino) return;
    while (g_hold && ::access(g_hold, F_OK) == 0) sleep_usec(20000);
    const std::uint64_t usec = g_slow_usec_per_mib * n / (1024 * 1024);
    if (usec == 0) return;
    // One disk: reads issued side by side wait for each other, so reading
    // in parallel pieces does not make it any faster.
    static pthread_mutex_t disk = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&disk);
    sleep_usec(usec);
    pthread_mutex_unlock(&disk);
}

bool names_a_part_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = ::readlink(link, target, sizeof target - 1);
    return len >= 5 && std::memcmp(target + len - 5, ".part", 5) == 0;
}

ssize_t faulty(int fd, void* buf, size_t n, off_t off, ssize_t (*next)(int, void*, size_t, off_t)) {
    maybe_slow(fd, n);
    const auto start = static_cast<std::uint64_t>(off);
    for (int i = 0; i < g_bad_count; ++i) {
        if (start < g_bad[i].end && g_bad[i].start < start + n) {
            errno = EIO;
            return -1;
        }
    }
    return next(fd, buf, n, off);
}

int fopen_flags(const char* mode) {
    if (!mode) return 0;
    if (mode[0] == 'r') return std::strchr(mode, '+') ? O_RDWR : O_RDONLY;
    return O_WRONLY | O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
    static auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return faulty(fd, buf, n, off, next);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t off) {
    static auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return faulty(fd, buf, n, off, next);
}

ssize_t copy_file_range(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out, size_t n, unsigned flags) {
    static auto next = real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    if (off_in != nullptr) {
        const auto start = static_cast<std::uint64_t>(*off_in);
        for (int i = 0; i < g_bad_count; ++i) {
            if (start < g_bad[i].end && g_bad[i].start < start + n) {
                errno = EIO;
                return -1;
            }
        }
    }
    return next(fd_in, off_in, fd_out, off_out, n, flags);
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = take_mode(flags, ap);
    va_end(ap);
    note("open", AT_FDCWD, path, flags, flags_write(flags));
    static auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = take_mode(flags, ap);
    va_end(ap);
    note("open64", AT_FDCWD, path, flags, flags_write(flags));
    static auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = take_mode(flags, ap);
    va_end(ap);
    note("openat", dirfd, path, flags, flags_write(flags));
    static auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = take_mode(flags, ap);
    va_end(ap);
    note("openat64", dirfd, path, flags, flags_write(flags));
    static auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(dirfd, path, flags, mode);
}

// The fortified entry points that a caller built with _FORTIFY_SOURCE reaches.
int __open_2(const char* path, int flags) {
    note("__open_2", AT_FDCWD, path, flags, flags_write(flags));
    static auto next = real<int (*)(const char*, int)>("__open_2");
    return next(path, flags);
}

int __open64_2(const char* path, int flags) {
    note("__open64_2", AT_FDCWD, path, flags, flags_write(flags));
    static auto next = real<int (*)(const char*, int)>("__open64_2");
    return next(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
    note("__openat_2", dirfd, path, flags, flags_write(flags));
    static auto next = real<int (*)(int, const char*, int)>("__openat_2");
    return next(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    note("__openat64_2", dirfd, path, flags, flags_write(flags));
    static auto next = real<int (*)(int, const char*, int)>("__openat64_2");
    return next(dirfd, path, flags);
}

int creat(const char* path, mode_t mode) {
    note("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, true);
    static auto next = real<int (*)(const char*, mode_t)>("creat");
    return next(path, mode);
}

int creat64(const char* path, mode_t mode) {
    note("creat64", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, true);
    static auto next = real<int (*)(const char*, mode_t)>("creat64");
    return next(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    note("fopen", AT_FDCWD, path, fopen_flags(mode), mode_writes(mode));
    static auto next = real<FILE* (*)(const char*, const char*)>("fopen");
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    note("fopen64", AT_FDCWD, path, fopen_flags(mode), mode_writes(mode));
    static auto next = real<FILE* (*)(const char*, const char*)>("fopen64");
    return next(path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    note("freopen", AT_FDCWD, path, fopen_flags(mode), mode_writes(mode));
    static auto next = real<FILE* (*)(const char*, const char*, FILE*)>("freopen");
    return next(path, mode, stream);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (g_slow_part_usec_per_mib != 0 && n > 0 && names_a_part_file(fd)) {
        const int saved = errno;
        sleep_usec(g_slow_part_usec_per_mib * n / (1024 * 1024));
        errno = saved;
    }
    return next(fd, buf, n);
}

int rename(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    const char* slow = std::getenv("QUARNO_TEST_SLOW_RENAME_MS");
    const std::size_t len = from ? std::strlen(from) : 0;
    if (slow && len >= 5 && std::strcmp(from + len - 5, ".part") == 0) {
        const long ms = std::strtol(slow, nullptr, 10);
        struct timespec pause{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return next(from, to);
}

int truncate(const char* path, off_t length) {
    note("truncate", AT_FDCWD, path, O_WRONLY | O_TRUNC, true);
    static auto next = real<int (*)(const char*, off_t)>("truncate");
    return next(path, length);
}

int truncate64(const char* path, off64_t length) {
    note("truncate64", AT_FDCWD, path, O_WRONLY | O_TRUNC, true);
    static auto next = real<int (*)(const char*, off64_t)>("truncate64");
    return next(path, length);
}

}  // extern "C"
