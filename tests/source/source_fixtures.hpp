#pragma once
// Small fixtures for the source tests: a temporary folder, files with a known
// byte pattern, a fake /sys/block tree, scoped environment variables, a
// capture of the source's warnings, and a hook on pread (pread_hook.cpp, for
// the whole test program linked with it) that records every positioned read
// and can fail chosen byte ranges.
#include <spdlog/sinks/ostream_sink.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace quarno::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "quarno-src-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Byte i of every pattern file: distinct across sectors, never all zeros.
inline std::uint8_t pattern_byte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 7 + i / 512 + 1) % 251 + 1); }

inline std::vector<std::uint8_t> pattern(std::uint64_t from, std::uint64_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint64_t i = 0; i < n; ++i) v[i] = pattern_byte(from + i);
    return v;
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline void write_pattern_file(const fs::path& p, std::uint64_t size) {
    const auto bytes = pattern(0, size);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A /sys/block look-alike and a /dev look-alike under one folder; the disk
// query reads them through QUARNO_SYS_BLOCK and QUARNO_DEV_ROOT.
class FakeSys {
public:
    struct Disk {
        std::string name;
        std::optional<std::string> size_sectors;       // the "size" file (512-byte units)
        std::optional<std::string> logical_block_size;  // queue/logical_block_size
        std::optional<std::string> model;              // device/model
        bool usb = false;                               // sits under a usb bus path
    };

    FakeSys() : block_(dir_ / "sys/block"), dev_(dir_ / "dev"), env_block_("QUARNO_SYS_BLOCK", block_.string()),
                env_dev_("QUARNO_DEV_ROOT", dev_.string()) {
        fs::create_directories(block_);
        fs::create_directories(dev_);
    }

    void add(const Disk& d) {
        // Real /sys/block entries are links into /sys/devices; the bus shows in the target.
        const fs::path target = dir_ / "sys/devices" /
                                (d.usb ? "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block"
                                       : "pci0000:00/0000:00:1f.2/ata1/host0/block") /
                                d.name;
        fs::create_directories(target);
        if (d.size_sectors) write_file(target / "size", *d.size_sectors + "\n");
        if (d.logical_block_size) write_file(target / "queue/logical_block_size", *d.logical_block_size + "\n");
        if (d.model) write_file(target / "device/model", *d.model + "\n");
        fs::create_symlink(fs::relative(target, block_), block_ / d.name);
    }

    fs::path dev(const std::string& name) const { return dev_ / name; }

private:
    TempDir dir_;
    fs::path block_, dev_;
    ScopedEnv env_block_, env_dev_;
};

}  // namespace quarno::test

namespace quarno::test {

// Collects what the source target logs at warning level while alive.
class WarningCapture {
public:
    WarningCapture() : logger_(log::target(log::kSourceTarget)), old_level_(logger_->level()) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink_->set_pattern("%l|%n|%v");
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::warn);
    }
    ~WarningCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(old_level_);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(out_.str());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum old_level_;
    spdlog::sink_ptr sink_;
};

}  // namespace quarno::test

// The pread hook. Off unless a PreadHook object is alive.
namespace quarno::test::pread_hook {

struct Call {
    std::uint64_t offset;
    std::size_t length;
    bool operator==(const Call&) const = default;
};

class PreadHook {
public:
    PreadHook();
    ~PreadHook();
    PreadHook(const PreadHook&) = delete;
    PreadHook& operator=(const PreadHook&) = delete;

    // Any read that overlaps [start, end) fails with EIO.
    void fail_range(std::uint64_t start, std::uint64_t end);
    // Each read returns at most this many bytes.
    void limit_read(std::size_t max_bytes);
    // Any read that overlaps [start, end) first waits `milliseconds`.
    void slow_range(std::uint64_t start, std::uint64_t end, int milliseconds);
    // The next `count` reads fail with EINTR before doing anything.
    void interrupt_next(int count);
    std::vector<Call> calls() const;
    void clear_calls();
};

}  // namespace quarno::test::pread_hook
