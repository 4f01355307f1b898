/*
 * Points APPDATA at a temporary folder for the life of a test and gives helpers to write and read
 * raw files where engine::config_dir() resolves.
 */
#pragma once
// Every account test runs against its own application-data folder.
#include <gtest/gtest.h>

#include "engine/history/config_dir.hpp"
#include "support/loopback.hpp"

namespace quarno::account {

class AppDataTest : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return engine::config_dir(); }
    std::filesystem::path file(const std::string& name) const { return dir() / name; }
    void put(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(dir());
        quarno::testing::write_text(file(name), text);
    }
    std::string get(const std::string& name) const { return quarno::testing::read_text(file(name)); }

    // Must stay declared before `appdata_`, whose initialiser uses its path; members are built in
    // this order.
    quarno::testing::TempDir root_;
    quarno::testing::ScopedEnv appdata_{"APPDATA", root_.path().string()};
};

}  // namespace quarno::account
