/*
 * Runs outside programs over pipes: run_process feeds and collects everything in one call,
 * StreamingProcess lets the caller write standard input while a second thread drains the outputs,
 * and spawn_detached hands over our own streams. All three start the child through spawn_child,
 * and wait_child turns its end into a number. Where pipes are used the order matters: create them,
 * start the child, drop our copies of the child's ends, pump until the pipes close, and only then
 * wait. SIGPIPE is ignored before any of this, so that a lost reader shows up as a write error.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace quarno::platform {
namespace {

Error os_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// A write to a pipe whose reader has exited must come back as EPIPE, not kill
// the program. The disposition is process-wide; children get the default
// back (see spawn_child), so a curl killed by SIGPIPE still behaves as usual.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so two
// objects never close the same number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this check a self-move would close the descriptor and then forget it.
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Both ends close-on-exec and numbered above the child's targets, so that the
// dup2 in the child always really duplicates (and so clears close-on-exec).
Result<std::pair<Fd, Fd>> make_pipe() {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    Fd ends[2];
    for (int i = 0; i < 2; ++i) {
        // Gives the lowest free number from 64 up. Targets run 0, 1, 2 and then 3 + i, so they
        // stay below every pipe end for up to 61 extra inputs, the last of which gets 63.
        const int high = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 64);
        // Kept at once, because the close that follows may overwrite errno.
        const int err = errno;
        ::close(raw[i]);
        if (high < 0) return std::unexpected(os_error(err));
        ends[i] = Fd(high);
    }
    return std::pair<Fd, Fd>{std::move(ends[0]), std::move(ends[1])};
}

struct Pipes {
    std::vector<std::pair<Fd, Fd>> inputs;  // [0] stdin, then extra inputs: (read end, write end)
    std::pair<Fd, Fd> out, err;
};

// The pointers lead into the caller's strings, which must stay alive and unchanged until the exec.
// The list ends with the null that exec needs; the casts only satisfy its signature, as it does
// not write to the strings.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Blocks until the child ends, and reaps it. An exit with 3 gives 3, and a death by SIGKILL (9)
// gives 137. After this the system may reuse the pid, so it must not be signalled or waited for
// again.
Result<int> wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

// Starts at 3 so that the standard streams survive even with no targets, as in spawn_detached.
// With two extra inputs the targets end at 4 and the result is 5.
int lowest_free_fd(const std::vector<std::pair<int, int>>& targets) {
    int lowest_free = 3;
    for (const auto& target : targets) lowest_free = std::max(lowest_free, target.second + 1);
    return lowest_free;
}

// What exec runs for `program`: a name with a slash as it is, else the first
// executable file of that name in the folders of PATH, as posix_spawnp finds it.
Result<std::string> program_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/bin:/usr/bin";
    for (;;) {
        // On the last folder there is no colon, and substr with npos takes all that is left. An
        // empty entry means the current folder: "/bin:" tries /bin, then ".".
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::unexpected(os_error(ENOENT));
        dirs.remove_prefix(colon + 1);
    }
}

// fork and exec by hand, for the one thing posix_spawn cannot do: ask for
// SIGKILL when the starting thread ends. Between fork and exec the child makes
// only async-signal-safe calls; an exec that fails sends its errno back
// through a close-on-exec pipe, which a successful exec simply closes.
Result<pid_t> fork_child_ending_with_caller(const std::string& program, const std::vector<std::string>& args,
                                            const std::vector<std::pair<int, int>>& targets) {
    // The path, the argument list and the pipe are made before the fork because they allocate
    // memory. In the child another thread's lock on the allocator could be held for ever.
    auto path = program_path(program);
    if (!path) return std::unexpected(path.error());
    auto argv = argv_of(program, args);
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    // From this number up the child only marks descriptors close-on-exec instead of closing them:
    // the report pipe lies in that range and must still work if the exec fails.
    const int lowest_free = lowest_free_fd(targets);
    const pid_t caller = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(os_error(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != caller) ::_exit(127);  // the caller ended before the request was in place
        // The sources are all numbered above the targets, so no dup2 overwrites a source that a
        // later one still needs.
        for (const auto& [from, to] : targets) ::dup2(from, to);
        ::close_range(static_cast<unsigned>(lowest_free), ~0U, CLOSE_RANGE_CLOEXEC);
        // Handlers are reset by exec but an ignored signal stays ignored, so the default has to be
        // put back by hand.
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &by_default, nullptr);
        // The signal mask also passes through fork and exec; signals blocked in the starting
        // thread would otherwise stay blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(path->c_str(), argv.data());
        const int err = errno;
        [[maybe_unused]] const auto sent = ::write(report->second.get(), &err, sizeof err);
        ::_exit(127);
    }
    // Our write end must go before the read, or the read would never see end-of-file after a
    // successful exec and would block for good.
    report->second.reset();
    int err = 0;
    ssize_t got = 0;
    do got = ::read(report->first.get(), &err, sizeof err);
    while (got < 0 && errno == EINTR);
    // A whole int means that the exec failed; the child is then reaped here, since the caller gets
    // no pid to wait for. After a successful exec the read gives 0 bytes.
    if (got == static_cast<ssize_t>(sizeof err)) {
        static_cast<void>(wait_child(pid));
        return std::unexpected(os_error(err));
    }
    return pid;
}

// Starts the child; `targets` maps (parent fd -> child fd). Descriptors above
// the targets are closed in the child, so nothing else of ours leaks into it.
Result<pid_t> spawn_child(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<int, int>>& targets, bool end_with_caller = false) {
    if (end_with_caller) return fork_child_ending_with_caller(program, args, targets);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // File actions run in the order they are added: the copies must be made before closefrom
    // closes the originals, which lie above the targets.
    for (const auto& [from, to] : targets) posix_spawn_file_actions_adddup2(&actions, from, to);
    posix_spawn_file_actions_addclosefrom_np(&actions, lowest_free_fd(targets));
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal set and the mask stored above take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    auto argv = argv_of(program, args);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) return std::unexpected(os_error(rc));
    return pid;
}

// Borrows both the descriptor and the string. The owner of the descriptor is the entry with the
// same index in feed_fds, and the string must outlive pump.
struct Feed {
    int fd;
    const std::string* data;
    std::size_t done = 0;
};

// Writes every input and reads both outputs until all are finished. A reader
// that went away (EPIPE) ends its feed; what it did not read is dropped.
void pump(std::vector<Feed>& feeds, std::vector<Fd>& feed_fds, Fd& out_fd, Fd& err_fd, ProcessOutput& result) {
    // POLLOUT promises only some room. A blocking write of a large input could stall here while
    // the child itself is stuck on a full output pipe, and neither would move again.
    for (auto& f : feeds) ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) | O_NONBLOCK);
    char buf[65536];
    for (;;) {
        std::vector<pollfd> polls;
        std::vector<int> which;  // >=0: feed index, -1: out, -2: err
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            if (feed_fds[i].get() < 0) continue;
            // Closing is what tells the child that its input is complete. Empty data gets here in
            // the first round, without any write.
            if (feeds[i].done == feeds[i].data->size()) {
                feed_fds[i].reset();
                continue;
            }
            polls.push_back({feeds[i].fd, POLLOUT, 0});
            which.push_back(static_cast<int>(i));
        }
        if (out_fd.get() >= 0) polls.push_back({out_fd.get(), POLLIN, 0}), which.push_back(-1);
        if (err_fd.get() >= 0) polls.push_back({err_fd.get(), POLLIN, 0}), which.push_back(-2);
        // The loop ends when the pipes are closed, not when the child exits: a grandchild that
        // still holds the output open keeps it running.
        if (polls.empty()) return;
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t p = 0; p < polls.size(); ++p) {
            // Any event counts, not just the one asked for: a hang-up or error is noticed by the
            // write or read below, which then closes the descriptor.
            if (polls[p].revents == 0) continue;
            if (which[p] >= 0) {
                Feed& f = feeds[static_cast<std::size_t>(which[p])];
                const ssize_t n = ::write(f.fd, f.data->data() + f.done, f.data->size() - f.done);
                // A write may take only a part: if 65536 of 100000 bytes go through, the next
                // round offers the remaining 34464.
                if (n > 0) f.done += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR) feed_fds[static_cast<std::size_t>(which[p])].reset();
                continue;
            }
            Fd& src = which[p] == -1 ? out_fd : err_fd;
            std::string& dst = which[p] == -1 ? result.out : result.err;
            // These descriptors are still blocking, so there is just one read for each report from
            // poll; a second could hang on an empty pipe.
            const ssize_t n = ::read(src.get(), buf, sizeof buf);
            if (n > 0) dst.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) src.reset();
        }
    }
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessRun& run) {
    ignore_sigpipe_once();
    Pipes pipes;
    const std::size_t inputs = 1 + run.extra_inputs.size();
    for (std::size_t i = 0; i < inputs; ++i) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        pipes.inputs.push_back(std::move(*p));
    }
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    pipes.out = std::move(*out);
    pipes.err = std::move(*err);

    std::vector<std::pair<int, int>> targets{{pipes.inputs[0].first.get(), 0},
                                             {pipes.out.second.get(), 1},
                                             {pipes.err.second.get(), 2}};
    for (std::size_t i = 1; i < inputs; ++i) targets.push_back({pipes.inputs[i].first.get(), extra_input_fd(i - 1)});
    auto pid = spawn_child(run.program, run.args, targets, run.end_with_caller);
    if (!pid) return std::unexpected(pid.error());

    // The child holds its own copies now; ours must go so that end-of-file
    // is seen on both sides.
    std::vector<Feed> feeds;
    std::vector<Fd> feed_fds;
    for (std::size_t i = 0; i < inputs; ++i) {
        pipes.inputs[i].first.reset();
        const std::string* data = i == 0 ? &run.stdin_data : &run.extra_inputs[i - 1];
        // The number stays valid after the next line, because moving an Fd hands over the
        // descriptor without closing it. The data pointers lead into `run`, which outlives the
        // pump call.
        feeds.push_back({pipes.inputs[i].second.get(), data});
        feed_fds.push_back(std::move(pipes.inputs[i].second));
    }
    pipes.out.second.reset();
    pipes.err.second.reset();

    ProcessOutput result;
    // Must come before the wait: a child blocked on a full output pipe would never exit.
    pump(feeds, feed_fds, pipes.out.first, pipes.err.first, result);
    auto code = wait_child(*pid);
    if (!code) return std::unexpected(code.error());
    result.exit_code = *code;
    return result;
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    ignore_sigpipe_once();
    // With no targets nothing is redirected, so the child inherits descriptors 0 to 2 and loses
    // the rest.
    auto pid = spawn_child(program, args, {});
    if (!pid) return std::unexpected(pid.error());
    std::thread([p = *pid] { static_cast<void>(wait_child(p)); }).detach();
    return {};
}

// While the drain thread runs, it alone uses the feeds, their descriptors, the output descriptors
// and `output`. The caller's side keeps to the pid, `reaped` and standard input until the join.
struct StreamingProcess::Impl {
    pid_t pid = -1;
    bool reaped = false;
    Fd stdin_fd;
    // A copy, since the caller's ProcessRun may be gone while the thread still writes. The feeds
    // point at its elements, so it must not change after start.
    std::vector<std::string> extra_data;
    std::vector<Feed> feeds;
    std::vector<Fd> feed_fds;
    Fd out_fd, err_fd;
    ProcessOutput output;
    std::thread drain;

    ~Impl() {
        stdin_fd.reset();
        // The kill comes before the join because pump returns only when the pipes close. The join
        // must happen before the members go, as the thread works on them. A pid of -1 means that
        // start failed before there was a child.
        if (!reaped && pid > 0) {
            ::kill(pid, SIGKILL);
            if (drain.joinable()) drain.join();
            static_cast<void>(wait_child(pid));
        }
        if (drain.joinable()) drain.join();
    }
};

StreamingProcess::StreamingProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr can delete Impl only where the type is complete.
StreamingProcess::~StreamingProcess() = default;

Result<std::unique_ptr<StreamingProcess>> StreamingProcess::start(const ProcessRun& run) {
    ignore_sigpipe_once();
    auto impl = std::make_unique<Impl>();
    impl->extra_data = run.extra_inputs;
    std::vector<std::pair<Fd, Fd>> inputs;
    for (std::size_t i = 0; i < 1 + run.extra_inputs.size(); ++i) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        inputs.push_back(std::move(*p));
    }
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    std::vector<std::pair<int, int>> targets{{inputs[0].first.get(), 0}, {out->second.get(), 1}, {err->second.get(), 2}};
    for (std::size_t i = 1; i < inputs.size(); ++i) targets.push_back({inputs[i].first.get(), extra_input_fd(i - 1)});
    auto pid = spawn_child(run.program, run.args, targets, run.end_with_caller);
    if (!pid) return std::unexpected(pid.error());
    impl->pid = *pid;

    for (auto& input : inputs) input.first.reset();
    // Kept out of the feeds, so pump never makes it non-blocking: write() waits when the pipe is
    // full, and the caller is slowed to the child's pace.
    impl->stdin_fd = std::move(inputs[0].second);
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        impl->feeds.push_back({inputs[i].second.get(), &impl->extra_data[i - 1]});
        impl->feed_fds.push_back(std::move(inputs[i].second));
    }
    out->second.reset();
    err->second.reset();
    impl->out_fd = std::move(out->first);
    impl->err_fd = std::move(err->first);
    // Points at the heap object, whose address does not change when the unique_ptr is moved below.
    Impl* raw = impl.get();
    impl->drain = std::thread([raw] { pump(raw->feeds, raw->feed_fds, raw->out_fd, raw->err_fd, raw->output); });
    return std::unique_ptr<StreamingProcess>(new StreamingProcess(std::move(impl)));
}

Status StreamingProcess::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // After finish() the descriptor is -1, and the caller gets the same error as for a child
        // that closed its input.
        if (impl_->stdin_fd.get() < 0) return std::unexpected(os_error(EPIPE));
        const ssize_t n = ::write(impl_->stdin_fd.get(), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return std::unexpected(os_error(EIO));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void StreamingProcess::kill() {
    // Once reaped, the pid could belong to another process.
    if (!impl_->reaped && impl_->pid > 0) ::kill(impl_->pid, SIGKILL);
}

Result<ProcessOutput> StreamingProcess::finish() {
    // End-of-file on standard input lets a child that reads to the end finish; only then can the
    // join and the wait return. The join also makes `output` ours to read.
    impl_->stdin_fd.reset();
    if (impl_->drain.joinable()) impl_->drain.join();
    auto code = wait_child(impl_->pid);
    // Set even when the wait failed, so that neither kill() nor the destructor signals this pid
    // later.
    impl_->reaped = true;
    if (!code) return std::unexpected(code.error());
    impl_->output.exit_code = *code;
    // Moves the outputs out, so finish() is for one call only.
    return std::move(impl_->output);
}

}  // namespace quarno::platform
