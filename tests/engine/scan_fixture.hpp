#pragma once
// Small images written to a temporary folder for the scan engine's tests:
// sparse files with a few pieces of bytes placed at chosen offsets, opened
// through the real source, plus the on-disk pieces the raw pass looks for
// (boot sectors, exFAT entry sets, a complete JPEG).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/job/scan_state.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace scan_fixture {

using Bytes = std::vector<std::uint8_t>;
namespace fsys = std::filesystem;

inline void put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fsys::temp_directory_path() / ("quarno-engine-" + std::to_string(rd()) + std::to_string(rd()));
        fsys::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fsys::remove_all(path_, ec);
    }
    const fsys::path& path() const { return path_; }

private:
    fsys::path path_;
};

struct Piece {
    std::uint64_t offset;
    Bytes bytes;
};

// A file of `size` bytes, zero (and sparse) except for the pieces.
inline fsys::path write_image(const fsys::path& path, std::uint64_t size, const std::vector<Piece>& pieces = {}) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    fsys::resize_file(path, size);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const Piece& p : pieces) {
        out.seekp(static_cast<std::streamoff>(p.offset));
        out.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    }
    return path;
}

inline quarno::source::SourcePtr open_image(const fsys::path& path) {
    auto src = quarno::source::open_source(path.string());
    EXPECT_TRUE(src.has_value());
    return src ? *src : nullptr;
}

// An NTFS boot sector with the fields the raw pass checks.
inline Bytes ntfs_boot_sector(std::uint16_t bytes_per_sector = 512, std::uint8_t sectors_per_cluster = 8) {
    Bytes s(512, 0);
    s[0] = 0xEB; s[1] = 0x52; s[2] = 0x90;
    std::copy_n("NTFS    ", 8, s.begin() + 3);
    put(s, 11, bytes_per_sector, 2);
    s[13] = sectors_per_cluster;
    s[510] = 0x55; s[511] = 0xAA;
    return s;
}

// An exFAT boot sector whose cluster heap starts `heap_sectors` sectors after
// it, and its FAT `fat_sector` sectors after it, `fat_sectors` long.
inline Bytes exfat_boot_sector(std::uint32_t heap_sectors, std::uint8_t bytes_shift = 9, std::uint8_t cluster_shift = 8,
                               std::uint32_t fat_sector = 0, std::uint32_t fat_sectors = 0) {
    Bytes s(512, 0);
    s[0] = 0xEB; s[1] = 0x76; s[2] = 0x90;
    std::copy_n("EXFAT   ", 8, s.begin() + 3);
    put(s, 80, fat_sector, 4);
    put(s, 84, fat_sectors, 4);
    put(s, 88, heap_sectors, 4);
    s[108] = bytes_shift;
    s[109] = cluster_shift;
    s[510] = 0x55; s[511] = 0xAA;
    return s;
}

// An exFAT entry set (File, Stream Extension, File Name entries) for an
// ASCII name of at most 15 characters; `stream_flags` 0 says the FAT holds the
// file's chain, 0x03 that its clusters are contiguous without one.
inline Bytes exfat_entry_set(std::string_view name, std::uint32_t first_cluster, std::uint64_t length,
                             bool live = true, std::uint8_t stream_flags = 0) {
    Bytes set(96, 0);
    set[0] = live ? 0x85 : 0x05;
    set[1] = 2;  // secondary entries
    set[32] = live ? 0xC0 : 0x40;
    set[33] = stream_flags;
    set[32 + 3] = static_cast<std::uint8_t>(name.size());
    put(set, 32 + 20, first_cluster, 4);
    put(set, 32 + 24, length, 8);
    set[64] = live ? 0xC1 : 0x41;
    for (std::size_t i = 0; i < name.size(); ++i) put(set, 64 + 2 + 2 * i, static_cast<unsigned char>(name[i]), 2);
    return set;
}

// A complete baseline JPEG of exactly `length` bytes (at least 64): SOI, a
// JFIF segment, a start of scan, filler data and EOI.
inline Bytes jpeg_of_length(std::size_t length, std::uint8_t fill = 0x5A) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
               0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
    j.resize(length - 2, fill);
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

inline quarno::fs::RecoveredEntry entry(std::string layer, std::string ext, std::uint64_t offset,
                                        std::uint64_t size = 10000, std::string status = "active") {
    quarno::fs::RecoveredEntry e;
    e.name = "f." + ext;
    e.folder = "/";
    e.ext = std::move(ext);
    e.size = size;
    e.offset = offset;
    e.source_layer = std::move(layer);
    e.status = std::move(status);
    return e;
}

inline std::shared_ptr<std::atomic<bool>> flag(bool value = false) {
    return std::make_shared<std::atomic<bool>>(value);
}

inline bool finished(const quarno::engine::ScanFields& s) {
    return s.status == "done" || s.status == "cancelled" || s.status == "error";
}

// Waits until the job has ended and its engine thread has let go of it
// (the caller's handle is then the only one).
inline quarno::engine::ScanFields wait_for_end(const quarno::engine::ScanStatePtr& job,
                                               std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (job.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(job.use_count(), 1) << "the engine thread still holds the job";
    return quarno::engine::snapshot(*job);
}

// Points the application-data folder at a temporary folder for one test.
class AppDataScope {
public:
    explicit AppDataScope(const fsys::path& dir) { ::setenv("APPDATA", dir.string().c_str(), 1); }
    ~AppDataScope() { ::unsetenv("APPDATA"); }
    AppDataScope(const AppDataScope&) = delete;
    AppDataScope& operator=(const AppDataScope&) = delete;
};

}  // namespace scan_fixture
