// The desktop entry of the command-line program: it hands over to the window
// program beside it. The window's libraries (GTK, WebKit and their ~170
// shared objects) cost every command-line run ~80 ms and ~45 MiB of memory
// to load and bind, so only the program that opens the window links them.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/desktop_entry.hpp"

namespace quarno {
namespace {

constexpr const char* kWindowProgram = "quarno-desktop";

// The command line this process was started with, exactly as given
// (--automation included: the window program reads it again).
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return args;
}

}  // namespace

Status run_gui() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string program = (self.parent_path() / kWindowProgram).string();
    std::vector<std::string> args = own_command_line();
    if (args.empty()) args.emplace_back("quarno");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!ec) ::execv(program.c_str(), argv.data());
    const int error = ec ? ec.value() : errno;
    return fail(std::string(kDesktopUnavailable) + " (" + program + ": " + std::strerror(error) + ")");
}

void allow_automation() {}

}  // namespace quarno
