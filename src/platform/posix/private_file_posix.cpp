/*
 * Writes files that only their owner may open, and replaces a file by renaming a finished
 * temporary over it. Both writers hold a FileLock on the target's name while they work, so they
 * take turns. The bytes go through write_all and fsync, and the folder is synced last, so that the
 * name lasts as well as the data. Reading and renaming take no lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/private_file.hpp"

namespace quarno::platform {
namespace {

Error os_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

std::unexpected<Error> last_error() { return std::unexpected(os_error(errno)); }

class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the destructor then sees -1 and closes nothing, so a descriptor closed
    // by hand is not closed twice.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One write may take fewer bytes than asked: if 4 of 10 are taken, the view shrinks to the other
// 6.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The lock of one file inside this process; flock on a lock file beside it
// adds the same across processes.
std::mutex& process_lock_of(const std::filesystem::path& file) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    // Entries are never erased, so the returned reference stays valid after `guard` is released.
    auto& slot = locks[file.string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// The mutex is taken before the flock and given back after it. The lock file stays in place: were
// it deleted, a later opener could lock a new file while an earlier holder still had the old one.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file) : in_process_(process_lock_of(file)) {
        in_process_.lock();
        const auto lock_path = file.parent_path() / ("." + file.filename().string() + ".lock");
        fd_ = open_retry(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the flock
        in_process_.unlock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::mutex& in_process_;
    int fd_ = -1;
};

// The temporary lies in the target's own folder because rename cannot cross file systems. Process
// id and counter keep names apart: the first call in process 412, for "data", gives
// ".data.412.0.tmp".
std::filesystem::path temp_name_for(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter++) + ".tmp");
}

// Flushes the folder's entries, since fsync on a file need not cover its name; failures are not
// reported.
void sync_dir(const std::filesystem::path& dir) {
    const int fd = open_retry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path() && !dir.parent_path().empty()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return std::unexpected(Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
    }
    // Only this last folder is made with 0700, not its parents. An existing name passes here, and
    // the stat below tells whether it is a folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
    // Others may have made it first with the usual 0755 (the log, the saved
    // scans); our own folder is closed to other users all the same.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 0700);
    return {};
}

Status write_file_whole(const std::filesystem::path& file, std::string_view bytes) {
    FileLock lock(file);
    const auto temp = temp_name_for(file);
    ScopedFd fd(open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return last_error();
    auto written = write_all(fd.get(), bytes);
    // The data must be on disk before the rename, or a crash could leave the new name on missing
    // bytes.
    if (written && ::fsync(fd.get()) != 0) written = last_error();
    if (written && ::close(fd.release()) != 0) written = last_error();
    if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = last_error();
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_dir(file.parent_path());
    return {};
}

Result<bool> create_file_exclusive(const std::filesystem::path& file, std::string_view bytes) {
    FileLock lock(file);
    ScopedFd fd(open_retry(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) return false;
        return last_error();
    }
    auto written = write_all(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0) written = last_error();
    // Removes the partial file, since a name left behind would make the next call return false.
    if (!written) {
        ::unlink(file.c_str());
        return std::unexpected(written.error());
    }
    sync_dir(file.parent_path());
    return true;
}

// Needs no lock against write_file_whole: a descriptor opened before its rename goes on reading
// the old file.
Result<std::string> read_file_whole(const std::filesystem::path& file) {
    ScopedFd fd(open_retry(file.c_str(), O_RDONLY));
    if (fd.get() < 0) return last_error();
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

}  // namespace quarno::platform
