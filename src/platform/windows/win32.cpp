/*
 * Resolves a program name to a full path, starts that program without a shell, and collects what
 * it prints, alongside the text conversion and error formatting the backend shares. A run goes
 * from path lookup to command-line quoting, then to a pipe and null-device handles, process
 * creation, and a read loop that ends when the pipe does. Handles sit in scoped owners, so an
 * early return closes whatever was already opened. Failures before the child starts come back as
 * nullopt rather than as an error text.
 */
#include "platform/windows/win32.hpp"

#include <cstdint>

#include "core/endian.hpp"
#include "core/text.hpp"

namespace quarno::platform::win32 {
namespace {

bool is_file(const std::wstring& path) {
    const DWORD attr = ::GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring env_var(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    // The first call counts the terminating null and this one does not: a five-character value
    // gives n = 6, then got = 5. If the variable grew in between, got is at least n and the result
    // is empty.
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return value;
}

std::wstring system_folder(UINT (*getter)(LPWSTR, UINT)) {
    wchar_t buf[MAX_PATH];
    const UINT n = getter(buf, MAX_PATH);
    // When the buffer is too small the getter returns the size it needs, so a count of MAX_PATH or
    // more means there is no usable text in buf.
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

// The program's full path. The current folder is deliberately not searched:
// a file dropped there (say, next to a disk image) must not run in place of
// the system's program.
std::optional<std::wstring> find_program(std::wstring_view program) {
    std::wstring name(program);
    const auto last_sep = name.find_last_of(L"\\/");
    const auto dot = name.find_last_of(L'.');
    // A dot counts as an extension only after the last separator: "powershell" becomes
    // "powershell.exe", and "C:\v1.0\tool" also gains ".exe" because its dot belongs to a folder.
    if (dot == std::wstring::npos || (last_sep != std::wstring::npos && dot < last_sep)) name += L".exe";
    // A name with a separator is checked as given and never looked up on PATH.
    if (last_sep != std::wstring::npos) return is_file(name) ? std::optional(name) : std::nullopt;

    std::vector<std::wstring> dirs;
    const std::wstring path = env_var(L"PATH");
    // With "a;b" the entries end at 1 and 3, and start = 4 then stops the loop. An empty PATH
    // yields one empty entry, which is dropped below.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) dirs.push_back(std::move(dir));
        start = end + 1;
    }
    dirs.push_back(system_folder(::GetSystemDirectoryW));
    dirs.push_back(system_folder(::GetWindowsDirectoryW));
    for (const auto& dir : dirs) {
        if (dir.empty()) continue;
        std::wstring candidate = dir;
        if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
        candidate += name;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

HANDLE open_null_device(DWORD access, SECURITY_ATTRIBUTES* inheritable) {
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable, OPEN_EXISTING, 0, nullptr);
}

// Limits what the child inherits to its three standard handles, so that a
// pipe of another concurrent start is never held open by this child (which
// would keep that other reader waiting for an end of file).
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        // The first call is expected to fail; it is made to learn how many bytes the list needs.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        // Kept apart from list_, because a list that was initialised but could not be updated must
        // still be deleted.
        initialised_ = true;
        if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                        handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            list_ = list;
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList() {
        if (initialised_) ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    // The attribute list keeps a pointer to this array instead of a copy, so the array must live
    // until the process has been created.
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    // Null unless the list is fully set up; the caller then starts the child without it.
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialised_ = false;
};

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    static_assert(sizeof(wchar_t) == 2, "Windows wide text is UTF-16");
    return utf16le_lossy(ByteView(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size() * 2));
}

Error os_error(DWORD code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast of &buf and the LocalFree below.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) {
        // The system's texts end with a line break; keep only the sentence.
        text = std::string(trim(narrow(std::wstring_view(buf, n))));
    } else {
        text = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(::GetLastError()) + ")";
    }
    if (buf) ::LocalFree(buf);
    return Error(text + " (os error " + std::to_string(code) + ")");
}

// An empty argument still gets its quotes, since it would otherwise vanish from the command line.
std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Doubled, so that the closing quote stays a quote.
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Backslashes are special only before a quote. One backslash and a quote become three
            // backslashes and a quote, which parse back to the original pair.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += arg[i];
    }
    out += L'"';
    return out;
}

std::optional<std::string> run_capture_stdout(std::wstring_view program, const std::vector<std::wstring>& args) {
    const auto app = find_program(program);
    if (!app) return std::nullopt;

    // The first argument is parsed by different rules (no backslash escapes):
    // plain quotes around the path are what it expects.
    std::wstring command_line = L"\"" + *app + L"\"";
    for (const auto& a : args) command_line += L" " + quote_argument(a);

    // Handles created with this record can be inherited, which the child's three standard handles
    // need; the pipe's read end has that taken away again.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!::CreatePipe(&read_raw, &write_raw, &inheritable, 0)) return std::nullopt;
    ScopedHandle out_read(read_raw);
    ScopedHandle out_write(write_raw);
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ScopedHandle null_in(open_null_device(GENERIC_READ, &inheritable));
    ScopedHandle null_err(open_null_device(GENERIC_WRITE, &inheritable));
    if (!null_in.valid() || !null_err.valid()) return std::nullopt;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = null_err.get();
    InheritList inherit({null_in.get(), out_write.get(), null_err.get()});
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (inherit.get()) {
        si.lpAttributeList = inherit.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        // Without an attribute list the plain structure size goes with the missing
        // EXTENDED_STARTUPINFO_PRESENT flag.
        si.StartupInfo.cb = sizeof(STARTUPINFOW);
    }

    PROCESS_INFORMATION pi{};
    // The resolved path is passed as the application name, so the system does no search of its
    // own. The command line must be writable, as CreateProcessW may modify it.
    if (!::CreateProcessW(app->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &si.StartupInfo, &pi))
        return std::nullopt;
    ScopedHandle process(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    // Our copies of the child's ends go now: the pipe then reports its end
    // once the child (and whatever it started) closes its own.
    out_write.reset();
    null_in.reset();
    null_err.reset();

    std::string output;
    char buf[4096];
    // Draining comes before waiting: a child blocked on a full pipe would never exit. A failed
    // read, as when the last write end closes, ends the loop and keeps the bytes gathered so far.
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(out_read.get(), buf, sizeof(buf), &got, nullptr) || got == 0) break;
        output.append(buf, got);
    }
    ::WaitForSingleObject(process.get(), INFINITE);
    return output;
}

}  // namespace quarno::platform::win32
