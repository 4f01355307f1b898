#pragma once
// The program's entry: logger, command line, mode choice, and the exit status
// (0 success, 1 error, 2 usage error).
namespace quarno::cli {
int run_main(int argc, char** argv);
}
