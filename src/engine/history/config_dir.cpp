/*
 * Works out where the program's application data lives from a few environment variables.
 * current_config_env() reads them through the read_env() of the platform and packs the results
 * into a ConfigEnv. config_dir_for() then chooses a path from that struct alone, and config_dir()
 * chains the two.
 */
#include "engine/history/config_dir.hpp"

#include <cstdlib>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace quarno::engine {
namespace {

enum class EnvState { Unset, NotUnicode, Set };

struct EnvValue {
    EnvState state = EnvState::Unset;
    std::string utf8;
};

#ifdef _WIN32
// The wide environment, so that a folder such as C:\Users\João\AppData\Roaming
// arrives intact instead of through the ANSI code page.
EnvValue read_env(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    if (!value) return {};
    std::string out;
    for (const wchar_t* p = value; *p; ++p) {
        char32_t c = static_cast<char16_t>(*p);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right after it. If it is the last character, p[1]
            // is the terminating zero, which fails the range test, so nothing past the end is
            // read. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            const char32_t low = static_cast<char16_t>(p[1]);
            if (low < 0xDC00 || low > 0xDFFF) return {EnvState::NotUnicode, {}};
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {EnvState::NotUnicode, {}};
        }
        append_utf8(out, c);
    }
    return {EnvState::Set, std::move(out)};
}
#define QUARNO_ENV_NAME(n) L##n
#else
EnvValue read_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return {};
    std::string raw(value);
    // Valid UTF-8 is exactly what lossy decoding leaves unchanged.
    if (utf8_lossy(std::string_view(raw)) != raw) return {EnvState::NotUnicode, {}};
    return {EnvState::Set, std::move(raw)};
}
#define QUARNO_ENV_NAME(n) n
#endif

#ifndef _WIN32
std::optional<std::string> valid_value(const EnvValue& v) {
    // Unset and badly encoded values both become "nothing", so the fallback moves on to its next
    // choice. An empty value still passes here; config_dir_for() rejects it.
    if (v.state != EnvState::Set) return std::nullopt;
    return v.utf8;
}
#endif

}  // namespace

std::filesystem::path config_dir_for(const ConfigEnv& env) {
    const std::filesystem::path app = path_from_utf8(kAppFolderName);
    switch (env.appdata_state) {
        case ConfigEnv::AppData::Set: return path_from_utf8(env.appdata) / app;
        case ConfigEnv::AppData::NotUnicode: return std::filesystem::path(".") / app;
        case ConfigEnv::AppData::Unset: break;
    }
    if (env.use_xdg_fallback) {
        // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
        if (env.xdg_config_home && !env.xdg_config_home->empty() && env.xdg_config_home->front() == '/')
            return path_from_utf8(*env.xdg_config_home) / app;
        // Reached too when XDG_CONFIG_HOME is empty or relative. HOME only has to be non-empty.
        if (env.home && !env.home->empty()) return path_from_utf8(*env.home) / ".config" / app;
    }
    return std::filesystem::path(".") / app;
}

ConfigEnv current_config_env() {
    ConfigEnv env;
    const EnvValue appdata = read_env(QUARNO_ENV_NAME("APPDATA"));
    env.appdata_state = appdata.state == EnvState::Set          ? ConfigEnv::AppData::Set
                        : appdata.state == EnvState::NotUnicode ? ConfigEnv::AppData::NotUnicode
                                                                : ConfigEnv::AppData::Unset;
    // Empty unless the state is Set, because read_env() returns text only in that case.
    env.appdata = appdata.utf8;
#ifdef _WIN32
    env.use_xdg_fallback = false;
#else
    env.use_xdg_fallback = true;
    env.xdg_config_home = valid_value(read_env("XDG_CONFIG_HOME"));
    env.home = valid_value(read_env("HOME"));
#endif
    return env;
}

std::filesystem::path config_dir() { return config_dir_for(current_config_env()); }

}  // namespace quarno::engine
