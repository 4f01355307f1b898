#pragma once
// Starting outside programs. A program is always started from an argument
// vector (never through a shell), found through PATH, with its own pipes:
// what the caller gives is written to its standard input (and to any extra
// input descriptors), and its standard output and standard error are read
// while it runs, so that a chatty child can never block on a full pipe.
// Every child is reaped. Writing to a child that has gone away never raises
// SIGPIPE in this process.
//
// Thread-safe: every call owns its own pipes and child.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quarno::platform {

struct ProcessRun {
    std::string program;            // looked up through PATH when it has no slash
    std::vector<std::string> args;  // without the program name
    std::string stdin_data;         // written whole, then standard input is closed
    // Extra inputs: element i is readable by the child on descriptor 3 + i
    // (as /dev/fd/<n>), written whole and closed, like standard input. They
    // carry data that must never appear on a command line.
    std::vector<std::string> extra_inputs;
    // The child is killed when the thread that started it ends, also when the
    // whole program is killed outright: a child fed by that thread (an upload
    // on its standard input) must not take the sudden end of its input for the
    // end of the data. Only for children that the starting thread waits for.
    bool end_with_caller = false;
};

struct ProcessOutput {
    int exit_code = 0;  // the exit status, or 128 + the signal that ended the child
    std::string out;    // standard output, whole
    std::string err;    // standard error, whole
};

// Runs the program to its end. Fails only when it cannot be started (the
// operating-system error, e.g. "No such file or directory (os error 2)") or
// waited for; a child that exits non-zero is a success with that exit code.
// A child that stops reading its input early is fine: the rest is dropped.
Result<ProcessOutput> run_process(const ProcessRun& run);

// Starts the program with the caller's standard streams and does not wait:
// a background thread reaps it. Fails only when it cannot be started.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// A child whose standard input the caller writes piece by piece (an upload
// streamed from a disk, never held whole in memory), while its standard
// output and standard error are drained on a background thread and its extra
// inputs are fed there too. The child is always reaped: by finish(), or by
// the destructor, which kills a child that was not finished.
class StreamingProcess {
public:
    // `run.stdin_data` is not used: standard input stays open for write().
    static Result<std::unique_ptr<StreamingProcess>> start(const ProcessRun& run);
    ~StreamingProcess();
    StreamingProcess(const StreamingProcess&) = delete;
    StreamingProcess& operator=(const StreamingProcess&) = delete;

    // Writes all bytes, repeating interrupted and partial writes. A child that
    // closed its input gives the broken-pipe error.
    Status write(const void* data, std::size_t size);
    // Ends the child at once (SIGKILL), before its input is closed, so that a
    // failed upload cannot be taken for a complete one.
    void kill();
    // Closes standard input, waits for the child and returns its outputs.
    Result<ProcessOutput> finish();

private:
    struct Impl;
    explicit StreamingProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Descriptor number under which the child sees extra input `index`.
inline int extra_input_fd(std::size_t index) { return 3 + static_cast<int>(index); }

}  // namespace quarno::platform
