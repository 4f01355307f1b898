#include "platform/console.hpp"
#include "platform/windows/win32.hpp"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace quarno::platform {

std::vector<std::string> process_args_utf8(int argc, char** argv) {
    // argv is in the ANSI code page and loses what it cannot show; the wide
    // command line has every character.
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) args.push_back(win32::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void prepare_console() {
    // The program writes UTF-8; the console shows it as such.
    ::SetConsoleOutputCP(CP_UTF8);
    // Line ends stay "\n", as on every other system: the C runtime would
    // otherwise turn each one into "\r\n" on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Colours and the progress bar's redraws are ANSI escapes; consoles that
    // cannot take them keep their mode, and stderr_is_terminal() says so.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace quarno::platform
