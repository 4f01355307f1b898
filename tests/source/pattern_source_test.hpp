#pragma once
// A test whose source is a file of the known byte pattern, made on demand in
// a folder of its own.
#include <gtest/gtest.h>

#include <cstdint>

#include "source/device_source.hpp"
#include "source_fixtures.hpp"

namespace quarno::test {

class PatternSourceTest : public ::testing::Test {
protected:
    const source::DeviceSource& source(std::uint64_t size) {
        write_pattern_file(dir_ / "img", size);
        auto opened = source::open_source((dir_ / "img").string());
        EXPECT_TRUE(opened);
        src_ = std::move(*opened);
        return *src_;
    }
    TempDir dir_;
    source::SourcePtr src_;
};

}  // namespace quarno::test
