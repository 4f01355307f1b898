#pragma once
// The process's arguments and console, as the command line needs them.
#include <string>
#include <vector>

namespace quarno::platform {

// The arguments as UTF-8 (on Windows read from the wide command line).
std::vector<std::string> process_args_utf8(int argc, char** argv);

// Makes standard output and error carry UTF-8 text (a no-op where they already do).
void prepare_console();

}  // namespace quarno::platform
