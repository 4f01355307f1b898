#pragma once
// Helpers shared by the Windows backend: UTF-8 <-> UTF-16 conversion, the
// system's error texts, and running a program with its standard output
// captured. Included only by src/platform/windows/*.cpp.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quarno::platform::win32 {

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

// The system's text for `code`, as UTF-8, followed by " (os error N)".
Error os_error(DWORD code);
inline Error last_error() { return os_error(::GetLastError()); }

// One argument quoted so that CommandLineToArgvW (and the C runtime's own
// parser) gives it back unchanged.
std::wstring quote_argument(std::wstring_view arg);

// Runs `program` (looked up on PATH, then in the system folders, with ".exe"
// added) with `args`, never through a command interpreter, and waits for it.
// Gives its standard output, whatever its exit status, or nullopt when it
// cannot be started. Its standard input and error are the null device.
std::optional<std::string> run_capture_stdout(std::wstring_view program, const std::vector<std::wstring>& args);

// Closes a HANDLE on scope exit.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : h_(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace quarno::platform::win32
