/*
 * Passes the arguments on byte for byte; the console needs no preparation.
 */
#include "platform/console.hpp"

namespace quarno::platform {

std::vector<std::string> process_args_utf8(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepare_console() {}

}  // namespace quarno::platform
