// Sources opened strictly for reading: GENERIC_READ and nothing else, with
// every kind of sharing allowed so that a disk in use by the system (or an
// image another program holds open) can still be read.
#include <algorithm>

#include "platform/file.hpp"
#include "platform/windows/win32.hpp"

namespace quarno::platform {
namespace {

HANDLE handle_of(const FileHandle& h) { return reinterpret_cast<HANDLE>(h.native()); }

// One ReadFile moves at most a DWORD's worth; keep each well below that.
constexpr std::size_t kMaxReadChunk = std::size_t{1} << 30;

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (valid()) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = other.native_;
        other.native_ = kInvalid;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (valid()) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

Result<FileHandle> open_read_only(const std::string& path) {
    const std::wstring wide = win32::widen(path);
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open: it fails
    // with the system's own "access denied", as it should.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    FileHandle handle(reinterpret_cast<FileHandle::Native>(h));
    // Files and raw disks are of the disk type; a pipe, a console or the
    // null device is not read as a source.
    switch (::GetFileType(h)) {
        case FILE_TYPE_DISK: return handle;
        case FILE_TYPE_PIPE: return fail(std::string(kRefusedPipe));
        case FILE_TYPE_CHAR: return fail(std::string(kRefusedCharacterDevice));
        default: return fail(std::string(kRefusedOther));
    }
}

Result<FileInfo> file_info(const FileHandle& handle) {
    FileInfo info;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_of(handle), &size)) {
        info.size = static_cast<std::uint64_t>(size.QuadPart);
        return info;
    }
    const DWORD err = ::GetLastError();
    // A raw disk has no file size; its metadata still reads, and its real
    // size comes from the disk query above this layer.
    BY_HANDLE_FILE_INFORMATION meta{};
    if (::GetFileInformationByHandle(handle_of(handle), &meta)) {
        info.size = (static_cast<std::uint64_t>(meta.nFileSizeHigh) << 32) | meta.nFileSizeLow;
        return info;
    }
    return std::unexpected(win32::os_error(err));
}

Result<std::size_t> read_some_at(const FileHandle& handle, void* buffer, std::size_t len, std::uint64_t offset) {
    // The offset travels in the OVERLAPPED record, so concurrent readers of
    // one handle never depend on its file pointer.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(len, kMaxReadChunk));
    if (::ReadFile(handle_of(handle), buffer, want, &got, &at)) return static_cast<std::size_t>(got);
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return std::unexpected(win32::os_error(err));
}

}  // namespace quarno::platform
