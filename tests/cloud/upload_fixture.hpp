#pragma once
// A disk image of known bytes for upload tests, and entries that point into it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"
#include "support/loopback.hpp"

namespace quarno::testing {

// Byte i of the image is a fixed pseudo-random function of i, so any
// extent's expected content can be computed.
inline std::uint8_t image_byte(std::uint64_t i) {
    std::uint64_t x = i * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x * 0xBF58476D1CE4E5B9ull >> 56);
}

inline std::string image_bytes(std::uint64_t offset, std::uint64_t length) {
    std::string s(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i) s[i] = static_cast<char>(image_byte(offset + i));
    return s;
}

class UploadImage {
public:
    explicit UploadImage(std::uint64_t size) {
        path_ = dir_.path() / "disk.img";
        std::ofstream out(path_, std::ios::binary);
        const std::uint64_t piece = 1 << 20;
        for (std::uint64_t at = 0; at < size; at += piece) {
            const auto s = image_bytes(at, std::min(piece, size - at));
            out.write(s.data(), static_cast<std::streamsize>(s.size()));
        }
        out.close();
        source_ = source::open_source(path_.string()).value();
    }
    const source::SourcePtr& source() const { return source_; }

private:
    TempDir dir_;
    std::filesystem::path path_;
    source::SourcePtr source_;
};

inline fs::RecoveredEntry upload_entry(std::uint64_t id, std::string name, std::uint64_t offset, std::uint64_t size,
                                       std::vector<fs::ByteRun> runs = {}) {
    fs::RecoveredEntry e;
    e.id = id;
    e.name = std::move(name);
    e.ext = fs::ext_of_name(e.name);
    e.size = size;
    e.offset = offset;
    e.runs = std::move(runs);
    e.source_layer = "FAT32";
    e.status = "deleted";
    return e;
}

}  // namespace quarno::testing
