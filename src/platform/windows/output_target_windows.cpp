#include "platform/output_target.hpp"
#include "platform/windows/win32.hpp"

namespace quarno::platform {
namespace {

std::optional<FileIdentity> identity(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION meta{};
    if (!::GetFileInformationByHandle(h, &meta)) return std::nullopt;
    FileIdentity id;
    id.volume = meta.dwVolumeSerialNumber;
    id.file = (static_cast<std::uint64_t>(meta.nFileIndexHigh) << 32) | meta.nFileIndexLow;
    if (meta.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) id.kind = FileIdentity::Kind::Directory;
    return id;
}

}  // namespace

std::optional<FileIdentity> identity_of(const FileHandle& handle) {
    return identity(reinterpret_cast<HANDLE>(handle.native()));
}

std::optional<FileIdentity> identity_of_path(const std::string& path) {
    // No access asked: only the metadata is read; folders need the backup flag.
    const std::wstring wide = win32::widen(path);
    HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto id = identity(h);
    ::CloseHandle(h);
    return id;
}

// A file holds only its own bytes here: raw disks are opened by number and
// their volumes are locked by the system while mounted, and no device stacks
// are followed.
std::optional<Storage> storage_of(const FileIdentity& id) {
    Storage out;
    if (id.kind == FileIdentity::Kind::Regular) {
        StoragePlace p;
        p.volume = id.volume;
        p.file = id.file;
        out.push_back(p);
    }
    return out;
}

// There is no mount table to consult here.
std::optional<Storage> file_system_storage(const FileIdentity&) { return Storage{}; }

}  // namespace quarno::platform
