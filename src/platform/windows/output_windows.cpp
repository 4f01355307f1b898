#include <algorithm>
#include <filesystem>

#include "core/paths.hpp"
#include "platform/output.hpp"
#include "platform/windows/win32.hpp"



namespace quarno::platform {

struct OutputFile::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::vector<std::uint8_t> buffer;
    std::size_t capacity = 0;

    ~Impl() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }

    Status write_all(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
            DWORD written = 0;
            if (!::WriteFile(h, p, piece, &written, nullptr)) return std::unexpected(win32::last_error());
            p += written;
            n -= written;
        }
        return {};
    }
};

OutputFile::OutputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::create(const std::string& path, std::size_t buffer_capacity) {
    auto impl = std::make_unique<Impl>();
    const std::wstring wide = win32::widen(path);
    impl->h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl->h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    impl->capacity = buffer_capacity;
    impl->buffer.reserve(buffer_capacity);
    return OutputFile(std::move(impl));
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
    Impl& f = *impl_;
    if (f.buffer.size() + bytes.size() > f.capacity) {
        if (auto s = flush(); !s) return s;
        if (bytes.size() >= f.capacity) return f.write_all(bytes.data(), bytes.size());
    }
    f.buffer.insert(f.buffer.end(), bytes.begin(), bytes.end());
    return {};
}

Status OutputFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status OutputFile::flush() {
    Impl& f = *impl_;
    if (f.buffer.empty()) return {};
    auto s = f.write_all(f.buffer.data(), f.buffer.size());
    f.buffer.clear();
    return s;
}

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
