// The pread hook: this program's own pread, which the platform layer's calls
// resolve to in every test program linked with this file. Off, it is a plain
// pread system call.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "source/source_fixtures.hpp"

namespace quarno::test::pread_hook {
namespace {

// One instance serves the whole process, and its mutex guards every field because reads may come
// from several threads. Ranges are half-open, and a max_bytes of 0 means no limit.
struct State {
    std::mutex mutex;
    bool on = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;
    struct Slow {
        std::uint64_t start, end;
        int ms;
    };
    std::vector<Slow> slow;
    std::size_t max_bytes = 0;
    int interrupts = 0;
    std::vector<Call> calls;
};

// Built on first use, so a pread made during static initialisation still finds a ready state.
State& state() {
    static State s;
    return s;
}

}  // namespace

PreadHook::PreadHook() {
    std::lock_guard lock(state().mutex);
    state().on = true;
}
// Rules and recorded calls live in the shared state, not in the object, so they are wiped here to
// keep one test's faults out of the next.
PreadHook::~PreadHook() {
    std::lock_guard lock(state().mutex);
    State& s = state();
    s.on = false;
    s.bad.clear();
    s.slow.clear();
    s.max_bytes = 0;
    s.interrupts = 0;
    s.calls.clear();
}
void PreadHook::fail_range(std::uint64_t start, std::uint64_t end) {
    std::lock_guard lock(state().mutex);
    state().bad.emplace_back(start, end);
}
void PreadHook::slow_range(std::uint64_t start, std::uint64_t end, int milliseconds) {
    std::lock_guard lock(state().mutex);
    state().slow.push_back({start, end, milliseconds});
}
void PreadHook::limit_read(std::size_t max_bytes) {
    std::lock_guard lock(state().mutex);
    state().max_bytes = max_bytes;
}
void PreadHook::interrupt_next(int count) {
    std::lock_guard lock(state().mutex);
    state().interrupts = count;
}
std::vector<Call> PreadHook::calls() const {
    std::lock_guard lock(state().mutex);
    return state().calls;
}
void PreadHook::clear_calls() {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
}

}  // namespace quarno::test::pread_hook

namespace {
// Records the call first, with the length as asked for, so failed and shortened reads show up too.
// A pending interrupt is used up before the ranges are looked at.
ssize_t hooked_pread(int fd, void* buf, size_t n, off_t off) {
    using quarno::test::pread_hook::state;
    int wait_ms = 0;
    {
        std::lock_guard lock(state().mutex);
        auto& s = state();
        if (s.on) {
            s.calls.push_back({static_cast<std::uint64_t>(off), n});
            if (s.interrupts > 0) {
                --s.interrupts;
                errno = EINTR;
                return -1;
            }
            const auto start = static_cast<std::uint64_t>(off);
            // Overlapping slow ranges do not add up; the longest wait wins, so 5 ms and 20 ms give
            // 20 ms.
            for (const auto& [b, e, ms] : s.slow)
                if (start < e && b < start + n) wait_ms = std::max(wait_ms, ms);
            // The whole request fails if a single byte of it is bad: with [4096, 4097) marked, a
            // read of 1 MiB at 0 gets EIO, while one of 4096 bytes at 0 passes.
            for (const auto& [b, e] : s.bad) {
                if (start < e && b < start + n) {
                    errno = EIO;
                    return -1;
                }
            }
            if (s.max_bytes && n > s.max_bytes) n = s.max_bytes;
        }
    }
    // Sleeps after the lock is released, so other threads can go on reading meanwhile.
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    // Goes straight to the kernel, since calling pread here would come back into this hook.
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buf, n, off));
}
}  // namespace

// Both names are defined because builds with 64-bit file offsets may bind pread calls to pread64.
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) { return hooked_pread(fd, buf, n, off); }
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return hooked_pread(fd, buf, n, off); }

