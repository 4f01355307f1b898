#include <algorithm>
#include <filesystem>

#include "core/paths.hpp"
#include "platform/output.hpp"
#include "platform/output_raw.hpp"
#include "platform/windows/win32.hpp"

namespace quarno::platform {

namespace detail {

struct RawOutput {
    HANDLE h = INVALID_HANDLE_VALUE;
};

void RawOutputClose::operator()(RawOutput* f) const noexcept {
    if (f->h != INVALID_HANDLE_VALUE) ::CloseHandle(f->h);
    delete f;
}

Result<RawOutputPtr> open_raw_output(const std::string& path, bool no_follow, const OutputVet* vet) {
    RawOutputPtr f(new RawOutput);
    const std::wstring wide = win32::widen(path);
    if (no_follow) {
        // A link is opened as itself, never as what it names; a link found
        // there is refused.
        const DWORD attrs = ::GetFileAttributesW(wide.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
            return std::unexpected(win32::os_error(ERROR_CANT_ACCESS_FILE));
    }
    // Under a vet the file is opened as it is (OPEN_ALWAYS) and cut only
    // once it has been judged.
    f->h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, vet ? OPEN_ALWAYS : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (f->h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    if (!vet) return f;
    BY_HANDLE_FILE_INFORMATION meta{};
    if (!::GetFileInformationByHandle(f->h, &meta)) return std::unexpected(win32::last_error());
    FileIdentity id;
    id.volume = meta.dwVolumeSerialNumber;
    id.file = (static_cast<std::uint64_t>(meta.nFileIndexHigh) << 32) | meta.nFileIndexLow;
    if (auto verdict = (*vet)(id); !verdict) return std::unexpected(std::move(verdict.error()));
    if (auto cut = truncate_raw_output(*f, 0); !cut) return std::unexpected(std::move(cut.error()));
    return f;
}

Result<std::optional<RawOutputPtr>> open_raw_output_new(const std::string& path) {
    RawOutputPtr f(new RawOutput);
    const std::wstring wide = win32::widen(path);
    // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps a link at the name from being followed.
    f->h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f->h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
            ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
            return std::optional<RawOutputPtr>();
        return std::unexpected(win32::os_error(err));
    }
    return std::optional<RawOutputPtr>(std::move(f));
}

Status truncate_raw_output(RawOutput& f, std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(f.h))
        return std::unexpected(win32::last_error());
    return {};
}

Status write_raw_output(RawOutput& f, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
        DWORD written = 0;
        if (!::WriteFile(f.h, p, piece, &written, nullptr)) return std::unexpected(win32::last_error());
        p += written;
        n -= written;
    }
    return {};
}

// The Windows build copies carved bytes through its own reads and writes.
std::uint64_t copy_raw_output(RawOutput&, const FileHandle&, std::uint64_t, std::uint64_t) { return 0; }

}  // namespace detail

namespace {

bool is_folder(const std::filesystem::path& p) {
    const DWORD attr = ::GetFileAttributesW(p.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folders are made with CreateDirectoryW rather than the C++ library's
// create_directories, whose mingw form reports C runtime errno values
// (ENAMETOOLONG for a missing drive): a failure here carries the system's
// own code and text, like every other error of this layer.
DWORD make_dirs(const std::filesystem::path& p) {
    if (::CreateDirectoryW(p.c_str(), nullptr)) return ERROR_SUCCESS;
    DWORD err = ::GetLastError();
    if (err != ERROR_PATH_NOT_FOUND && err != ERROR_FILE_NOT_FOUND) return is_folder(p) ? ERROR_SUCCESS : err;
    const std::filesystem::path parent = p.parent_path();
    if (parent.empty() || parent == p) return err;
    if (const DWORD up = make_dirs(parent); up != ERROR_SUCCESS) return up;
    if (::CreateDirectoryW(p.c_str(), nullptr)) return ERROR_SUCCESS;
    err = ::GetLastError();
    // Another process may have made it meanwhile; that is success too.
    return is_folder(p) ? ERROR_SUCCESS : err;
}

}  // namespace

Status create_dir_all(const std::string& path) {
    if (const DWORD err = make_dirs(path_from_utf8(path)); err != ERROR_SUCCESS)
        return std::unexpected(win32::os_error(err));
    return {};
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace quarno::platform
