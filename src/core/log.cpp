/*
 * Keeps one spdlog logger per target name, all writing to a shared stderr sink, with levels chosen
 * by a filter from QUARNO_LOG. target() creates a logger on first request and returns the same one
 * afterwards. install_logger() reads the filter and applies it to loggers that exist already, so
 * one requested before installation follows it too; until then the default filter holds.
 */
#include "core/log.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/text.hpp"

namespace quarno::log {
namespace {

struct Filter {
    spdlog::level::level_enum fallback = spdlog::level::err;
    std::map<std::string, spdlog::level::level_enum, std::less<>> per_target;

    spdlog::level::level_enum level_for(std::string_view name) const {
        // The longest configured prefix wins, so "quarno" covers "quarno::source".
        spdlog::level::level_enum best = fallback;
        std::size_t best_len = 0;
        // With quarno=info and quarno::source=debug, the name quarno::source::disk gets debug.
        // Where no prefix matches, the fallback stays.
        for (const auto& [prefix, level] : per_target) {
            if (starts_with(name, prefix) && prefix.size() >= best_len) {
                best = level;
                best_len = prefix.size();
            }
        }
        return best;
    }
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    const std::string t = ascii_lower(trim(text));
    if (t == "trace") return spdlog::level::trace;
    if (t == "debug") return spdlog::level::debug;
    if (t == "info") return spdlog::level::info;
    if (t == "warn" || t == "warning") return spdlog::level::warn;
    if (t == "error") return spdlog::level::err;
    if (t == "off") return spdlog::level::off;
    return std::nullopt;
}

// Reads a comma-separated list such as "warn,quarno::source=debug", which sets the fallback to
// warn and one target to debug. Empty items are skipped, an item with an unknown level after "="
// is ignored, and a later item replaces an earlier one for the same target.
Filter parse_filter(std::string_view spec) {
    Filter f;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const std::string_view item = trim(spec.substr(0, comma));
        // Without a comma, the substr above took the whole rest, so the spec is emptied to end the
        // loop.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto lvl = parse_level(item)) f.fallback = *lvl;
            else f.per_target[std::string(item)] = spdlog::level::trace;  // bare target: everything
        } else if (auto lvl = parse_level(item.substr(eq + 1))) {
            f.per_target[std::string(trim(item.substr(0, eq)))] = *lvl;
        }
    }
    return f;
}

// An unset variable or any value other than the two below leaves the choice to spdlog.
spdlog::color_mode color_mode_from_env() {
    const char* s = std::getenv("QUARNO_LOG_STYLE");
    const std::string v = s ? ascii_lower(s) : "auto";
    if (v == "always") return spdlog::color_mode::always;
    if (v == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

// The state shared by install_logger() and target(), which both hold the mutex for as long as they
// use it. ensure_sink() does not lock, so its caller must hold the mutex already.
struct Registry {
    std::mutex mutex;
    Filter filter;
    spdlog::sink_ptr sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool installed = false;

    spdlog::sink_ptr ensure_sink() {
        if (!sink) {
            auto s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_env());
            // The Z in the pattern is literal text, so the formatter must be set to UTC for the
            // printed time to be true.
            s->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %^%l%$ %n] %v",
                                                                          spdlog::pattern_time_type::utc));
            sink = s;
        }
        return sink;
    }
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: other threads may still log at exit
    return *r;
}

}  // namespace

void install_logger() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.installed) {
        // A second installation is a programming error.
        std::fputs("logger installed twice\n", stderr);
        std::abort();
    }
    r.installed = true;
    // An unset variable counts as an empty spec, which leaves the fallback at error.
    const char* spec = std::getenv("QUARNO_LOG");
    r.filter = parse_filter(spec ? spec : "");
    r.ensure_sink();
    for (auto& [name, logger] : r.loggers) logger->set_level(r.filter.level_for(name));
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The map's transparent comparison lets the lookup use the string_view; a std::string is built
    // only for a new logger.
    if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.ensure_sink());
    logger->set_level(r.filter.level_for(name));
    r.loggers.emplace(std::string(name), logger);
    return logger;
}

}  // namespace quarno::log
