/*
 * Draws a byte-count progress line on a stdio stream and formats the sizes and times shown in it.
 * Construction, position updates and finishing all store a position and then go through draw,
 * which decides whether a frame is due and writes what render returns. render changes nothing and
 * takes the elapsed time as an argument, so the clock is read only by its callers. The counters
 * are plain fields without a lock, so one thread at a time may drive a bar.
 */
#include "cli/progress_bar.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quarno::cli {
namespace {

constexpr int kCells = 40;
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kBlue = "\x1b[34m";
constexpr const char* kReset = "\x1b[0m";

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return fmt::format("{} B", bytes);
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The bound of 5 keeps the index inside the table. The unit is picked before rounding, so
    // 1048575 bytes print as "1024.00 KiB".
    while (v >= 1024.0 && unit < 5) {
        v /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.2f} {}", v, kUnits[unit]);
}

std::string human_duration_compact(std::chrono::seconds d) {
    const long long s = std::max<long long>(d.count(), 0);
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m", s / 60);
    if (s < 86400) return fmt::format("{}h", s / 3600);
    return fmt::format("{}d", s / 86400);
}

std::string elapsed_precise(std::chrono::seconds d) {
    const long long s = std::max<long long>(d.count(), 0);
    // Hours are not wrapped into days: 90061 s gives "25:01:01".
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

ProgressBar::ProgressBar(std::uint64_t total, std::uint64_t position, std::FILE* out, bool interactive)
    : total_(total),
      position_(position),
      start_position_(position),
      out_(out),
      interactive_(interactive),
      started_(Clock::now()) {
    draw(true);
}

ProgressBar::~ProgressBar() {
    if (interactive_ && drawn_ && !finished_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void ProgressBar::set_position(std::uint64_t position) {
    position_ = position;
    draw(false);
}

void ProgressBar::finish() {
    position_ = total_;
    draw(true);
    finished_ = true;
    if (interactive_) std::fputc('\n', out_);
    std::fflush(out_);
}

std::string ProgressBar::render(Clock::duration elapsed, bool colour) const {
    // A total of 0 counts as complete, which avoids dividing by zero, and a position past the
    // total is held at a full bar.
    const double fraction =
        total_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(position_) / static_cast<double>(total_));
    // Truncation leaves room for the head: at half way 20 '#', one '>' and 19 '-' make up the 40
    // cells.
    const int filled = static_cast<int>(fraction * kCells);
    const bool head = filled < kCells && position_ > 0;
    const int empty = kCells - filled - (head ? 1 : 0);

    std::string bar;
    if (colour) bar += kCyan;
    bar.append(static_cast<std::size_t>(filled), '#');
    if (head) bar += '>';
    if (colour) bar += std::string(kReset) + kBlue;
    bar.append(static_cast<std::size_t>(empty), '-');
    if (colour) bar += kReset;

    // Time left at the rate seen since the bar started.
    const auto secs = std::chrono::duration<double>(elapsed).count();
    // Only bytes passed since the start position count towards the rate, so a resumed run is not
    // credited with what it skipped. From 100 to 300 of 700 in 10 s, 200 are done and 400 left,
    // giving 20 s. The comparisons keep the unsigned subtractions from wrapping.
    const std::uint64_t done = position_ > start_position_ ? position_ - start_position_ : 0;
    const std::uint64_t left = total_ > position_ ? total_ - position_ : 0;
    const double eta = (done == 0 || secs <= 0) ? 0.0 : static_cast<double>(left) * secs / static_cast<double>(done);

    return fmt::format("[{}] [{}] {}/{} ({})", elapsed_precise(std::chrono::duration_cast<std::chrono::seconds>(elapsed)),
                       bar, human_bytes(position_), human_bytes(total_),
                       human_duration_compact(std::chrono::seconds(static_cast<long long>(eta))));
}

void ProgressBar::draw(bool force) {
    const auto now = Clock::now();
    const auto min_gap = interactive_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    // A skipped call leaves last_draw_ alone, so the gap runs from the last frame written; the
    // stored position shows up in the next one.
    if (!force && drawn_ && now - last_draw_ < min_gap) return;
    last_draw_ = now;
    drawn_ = true;
    const std::string frame = render(now - started_, interactive_);
    // The carriage return goes back to the line's start and the erase sequence clears what a
    // longer earlier frame left behind.
    if (interactive_)
        std::fprintf(out_, "\r%s\x1b[K", frame.c_str());
    else
        std::fprintf(out_, "%s\n", frame.c_str());
    std::fflush(out_);
}

}  // namespace quarno::cli
