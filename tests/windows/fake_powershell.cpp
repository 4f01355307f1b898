// Stands in for powershell.exe under Wine, which has no Get-Disk. It records
// the argument vector it was given (as the system splits its command line, one
// argument per line, UTF-8) so that the test can check the quoting, and
// answers with the bytes of a reply file, exactly as a script would print them.
//   FAKE_PS_LOG    file the arguments are appended to (ends with a "--" line)
//   FAKE_PS_REPLY  file whose bytes are written to standard output
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void write_all(HANDLE h, const std::string& bytes) {
    DWORD done = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring log = env(L"FAKE_PS_LOG");
    if (!log.empty()) {
        HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::string text;
            for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
            write_all(h, text + "--\n");
            CloseHandle(h);
        }
    }
    const std::wstring reply = env(L"FAKE_PS_REPLY");
    if (!reply.empty()) {
        HANDLE h = CreateFileW(reply.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            char buf[4096];
            DWORD got = 0;
            std::string bytes;
            while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
            CloseHandle(h);
            write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
        }
    }
    return 0;
}
