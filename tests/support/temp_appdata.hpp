#pragma once
// A fresh temporary folder set as APPDATA for one scope, for the tests of
// everything that keeps its files in the application-data folder.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <stdlib.h>

namespace quarno::testing {

namespace stdfs = std::filesystem;

class TempAppData {
public:
    TempAppData() {
        std::string tmpl = (stdfs::temp_directory_path() / "quarno-gui-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        if (const char* old = std::getenv("APPDATA")) old_ = old;
        ::setenv("APPDATA", root_.c_str(), 1);
    }
    ~TempAppData() {
        if (old_) ::setenv("APPDATA", old_->c_str(), 1);
        else ::unsetenv("APPDATA");
        std::error_code ec;
        stdfs::remove_all(root_, ec);
    }
    TempAppData(const TempAppData&) = delete;
    TempAppData& operator=(const TempAppData&) = delete;

    const stdfs::path& root() const { return root_; }
    stdfs::path app_dir() const { return root_ / "Quarno"; }

private:
    stdfs::path root_;
    std::optional<std::string> old_;
};

}  // namespace quarno::testing
