#include "cli/cli_main.hpp"

int main(int argc, char** argv) { return quarno::cli::run_main(argc, argv); }
