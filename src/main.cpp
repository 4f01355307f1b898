#include <string_view>
#include <vector>

#include "cli/cli_main.hpp"
#include "cli/desktop_entry.hpp"

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
#ifndef _WIN32
    // --automation is the hidden switch of WebKit browsers that a WebDriver
    // server passes when it starts the program; it is not a command-line
    // option of ours, so it is taken out before the options are read.
    std::erase_if(args, [](const char* a) {
        if (std::string_view(a) != "--automation") return false;
        quarno::allow_automation();
        return true;
    });
    if (args.empty()) args.push_back(argv[0]);
#endif
    return quarno::cli::run_main(static_cast<int>(args.size()), args.data());
}
