#pragma once
// The application-data folder: where the saved scans, the settings, account
// and session files and the application log of the desktop mode live.
#include <filesystem>
#include <optional>
#include <string>

namespace quarno::engine {

// Name of the program's own folder inside the user's application data.
inline constexpr const char* kAppFolderName = "Quarno";

// What config_dir looks at, so that the rule can be tested apart from the
// process environment.
struct ConfigEnv {
    enum class AppData { Unset, NotUnicode, Set };
    AppData appdata_state = AppData::Unset;
    std::string appdata;                         // UTF-8, when Set (may be empty)
    std::optional<std::string> xdg_config_home;  // UTF-8, when set and valid
    std::optional<std::string> home;             // UTF-8, when set and valid
    bool use_xdg_fallback = false;               // true on systems without APPDATA
};

// The rule itself:
// - APPDATA set and valid Unicode: <APPDATA>/Quarno (an empty value gives the
//   relative folder "Quarno");
// - APPDATA set but not valid Unicode: ./Quarno;
// - APPDATA unset: ./Quarno on Windows. Elsewhere nothing sets APPDATA, and
//   the current directory of a desktop program is wherever it was started
//   from, so the folder would move between runs and scatter the user's
//   settings and history; there the platform's own place for application
//   data stands in: $XDG_CONFIG_HOME/Quarno when that is an absolute path,
//   else $HOME/.config/Quarno, and ./Quarno only when neither is known.
std::filesystem::path config_dir_for(const ConfigEnv& env);

// The environment of this process as ConfigEnv sees it.
ConfigEnv current_config_env();

// The application-data folder of this process. Only forms the path: each
// writer creates the folders it needs.
std::filesystem::path config_dir();

}  // namespace quarno::engine
