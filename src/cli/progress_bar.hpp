#pragma once
// The command line's byte progress bar on standard error, drawn from the
// template "[{elapsed_precise}] [{bar:40.cyan/blue}] {bytes}/{total_bytes} ({eta})"
// with the characters "#>-". On a terminal it redraws one line in place (at
// most every 100 ms); elsewhere it writes a plain line at most once a second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quarno::cli {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    ProgressBar(std::uint64_t total, std::uint64_t position, std::FILE* out, bool interactive);
    // A bar left unfinished (the run failed) still ends its line, so that the
    // error printed next starts on a line of its own.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void set_position(std::uint64_t position);
    // Draws the bar full at its total and ends the line.
    void finish();

    // One frame of the bar, without colour when `colour` is false.
    std::string render(Clock::duration elapsed, bool colour) const;

private:
    void draw(bool force);

    std::uint64_t total_;
    std::uint64_t position_;
    std::uint64_t start_position_;
    std::FILE* out_;
    bool interactive_;
    Clock::time_point started_;
    Clock::time_point last_draw_{};
    bool drawn_ = false;
    bool finished_ = false;
};

// "1.50 MiB": binary units with two decimals, plain bytes below 1 KiB.
std::string human_bytes(std::uint64_t bytes);
// "3s", "2m", "1h", "4d": the largest whole unit.
std::string human_duration_compact(std::chrono::seconds d);
// "01:02:03".
std::string elapsed_precise(std::chrono::seconds d);

}  // namespace quarno::cli
