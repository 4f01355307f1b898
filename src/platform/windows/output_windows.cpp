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

Status create_dir_all(const std::string& path) {
    const std::filesystem::path p = path_from_utf8(path);
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (!ec && std::filesystem::is_directory(p, ec)) return {};
    if (!ec) return std::unexpected(win32::os_error(ERROR_ALREADY_EXISTS));
    if (ec.category() == std::system_category()) return std::unexpected(win32::os_error(static_cast<DWORD>(ec.value())));
    // The C runtime's errno values: their own text, not the system's table.
    return std::unexpected(Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace quarno::platform
