#pragma once
// Fixtures for the extraction, naming and saved-scan tests: a temporary
// folder, image files with a known byte pattern opened as real sources,
// scoped environment variables and a small tmpfs for full-disk cases.
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::enginefiles_test {

namespace stdfs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (stdfs::temp_directory_path() / "quarno-engine-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        stdfs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const stdfs::path& path() const { return path_; }
    stdfs::path operator/(const std::string& name) const { return path_ / name; }

private:
    stdfs::path path_;
};

// Byte i of a pattern image: varies within and across sectors, never zero.
inline std::uint8_t pattern_byte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 13 + i / 4096 * 7 + 3) % 251 + 1);
}

inline std::vector<std::uint8_t> pattern(std::uint64_t from, std::uint64_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint64_t i = 0; i < n; ++i) v[i] = pattern_byte(from + i);
    return v;
}

inline void write_bytes(const stdfs::path& p, const std::vector<std::uint8_t>& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::vector<std::uint8_t> read_bytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A pattern image of `size` bytes opened through the real source layer.
inline source::SourcePtr pattern_source(const TempDir& dir, std::uint64_t size, const std::string& name = "disk.img") {
    write_bytes(dir / name, pattern(0, size));
    auto src = source::open_source((dir / name).string());
    if (!src) std::abort();
    return *src;
}

// The bytes an entry stands for, from the pattern itself.
inline std::vector<std::uint8_t> expected_pattern_bytes(const fs::RecoveredEntry& e, std::uint64_t image_size) {
    std::vector<std::uint8_t> out;
    auto add = [&](std::uint64_t off, std::uint64_t len) {
        if (off >= image_size) return;
        const auto part = pattern(off, std::min(len, image_size - off));
        out.insert(out.end(), part.begin(), part.end());
    };
    if (e.runs.empty()) {
        add(e.offset, e.size);
    } else {
        for (const auto& r : e.runs) add(r.offset, r.length);
    }
    return out;
}

inline fs::RecoveredEntry make_entry(std::string name, std::string folder, std::uint64_t size, std::uint64_t offset,
                                     std::vector<fs::ByteRun> runs = {}, std::string status = "active") {
    fs::RecoveredEntry e;
    e.name = std::move(name);
    e.folder = std::move(folder);
    e.ext = fs::ext_of_name(e.name);
    e.size = size;
    e.offset = runs.empty() ? offset : runs.front().offset;
    e.runs = std::move(runs);
    e.source_layer = "NTFS";
    e.status = std::move(status);
    return e;
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A tmpfs of a few KiB mounted on a folder for one scope, to meet a full
// disk for real. mounted() is false where mounting is not allowed.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const stdfs::path& where, const char* size = "size=16k") : where_(where) {
        stdfs::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    stdfs::path where_;
    bool mounted_ = false;
};

// Every regular file below `root`, as paths relative to it.
inline std::vector<std::string> files_below(const stdfs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quarno::enginefiles_test
