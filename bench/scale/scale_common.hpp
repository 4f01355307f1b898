#pragma once
// What the volume writers of scale_image share: byte fields, the image seen
// from the volume's first byte, the tree every volume holds (the same files
// for every file system) and the cluster allocator.
// Prints one line "files N live L deleted D folders F clusters C" at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scale {


using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using Bytes = std::vector<u8>;

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "scale_image: %s\n", what.c_str());
    std::exit(1);
}

inline u16 get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 get32(const u8* p) { return get16(p) | static_cast<u32>(get16(p + 2)) << 16; }
inline u64 get64(const u8* p) { return get32(p) | static_cast<u64>(get32(p + 4)) << 32; }
inline void put16(u8* p, u64 v) { p[0] = static_cast<u8>(v), p[1] = static_cast<u8>(v >> 8); }
inline void put32(u8* p, u64 v) { put16(p, v), put16(p + 2, v >> 16); }
inline void put64(u8* p, u64 v) { put32(p, v), put32(p + 4, v >> 32); }
inline u64 round_up(u64 v, u64 to) { return (v + to - 1) / to * to; }

// ---------------------------------------------------------------- image I/O

// The image, seen from the volume's first byte. Writes to consecutive places
// are gathered into large ones: a million records are a few hundred writes.
class Image {
public:
    Image(const std::string& path, u64 base) : base_(base) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) die("cannot open " + path + ": " + std::strerror(errno));
    }
    ~Image() { flush(); ::close(fd_); }

    Bytes read(u64 off, u64 n) {
        flush();
        Bytes b(n);
        u64 done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, b.data() + done, n - done, static_cast<off_t>(base_ + off + done));
            if (r <= 0) die("read failed at " + std::to_string(base_ + off + done));
            done += static_cast<u64>(r);
        }
        return b;
    }
    void write(u64 off, const u8* p, u64 n) {
        if (!pending_.empty() && (off != pending_at_ + pending_.size() || pending_.size() + n > (16u << 20))) flush();
        if (pending_.empty()) pending_at_ = off;
        pending_.insert(pending_.end(), p, p + n);
    }
    void write(u64 off, const Bytes& b) { write(off, b.data(), b.size()); }
    void flush() {
        u64 done = 0;
        while (done < pending_.size()) {
            const ssize_t r = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                                       static_cast<off_t>(base_ + pending_at_ + done));
            if (r <= 0) die(std::string("write failed: ") + std::strerror(errno));
            done += static_cast<u64>(r);
        }
        pending_.clear();
    }

private:
    int fd_ = -1;
    u64 base_ = 0;
    u64 pending_at_ = 0;
    Bytes pending_;
};

// Copies the data stretches of a sparse file (what mkfs wrote) into the
// disk image at `offset`; the holes stay holes.
inline void copy_sparse(const std::string& from, const std::string& to, u64 offset) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_RDWR | O_CLOEXEC);
    if (in < 0 || out < 0) die("cannot open " + from + " or " + to);
    const off_t end = ::lseek(in, 0, SEEK_END);
    Bytes buf(1 << 20);
    for (off_t at = 0; at < end;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = end;
        for (off_t p = data; p < hole;) {
            const auto n = static_cast<std::size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buf.size())));
            const ssize_t r = ::pread(in, buf.data(), n, p);
            if (r <= 0) die("read of " + from + " failed");
            if (::pwrite(out, buf.data(), static_cast<std::size_t>(r), static_cast<off_t>(offset) + p) != r)
                die("write of " + to + " failed");
            p += r;
        }
        at = hole;
    }
    ::close(in);
    ::close(out);
}

// ---------------------------------------------------------------- the tree

struct Plan {
    u64 files = 0;
    u64 per_folder = 1000;
    u64 deleted_every = 100;
    u64 fragmented_every = 500;
    u64 leaves_per_top = 32;
    u64 leaves() const { return (files + per_folder - 1) / per_folder; }
    u64 tops() const { return (leaves() + leaves_per_top - 1) / leaves_per_top; }
};

inline u64 mix(u64 x) {  // splitmix64: the same file number always gives the same file
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct FileSpec {
    std::string name;
    u64 size = 0;
    bool deleted = false;
    bool fragmented = false;
    bool tiny = false;  // small enough for NTFS to keep inside its record
};

inline FileSpec file_spec(const Plan& plan, u64 i, u64 cluster) {
    static constexpr const char* kExts[] = {"jpg", "jpg", "jpg", "jpg", "png", "pdf", "docx",
                                            "txt", "mp4", "xlsx", "zip", "mp3", "JPG", "html"};
    const u64 r = mix(i);
    const char* ext = kExts[r % std::size(kExts)];
    char name[64];
    const std::string_view e = ext;
    if (e == "jpg" || e == "JPG" || e == "png")
        std::snprintf(name, sizeof name, "IMG_%07llu.%s", static_cast<unsigned long long>(i), ext);
    else if (e == "mp4" || e == "mp3")
        std::snprintf(name, sizeof name, "Gravacao %llu.%s", static_cast<unsigned long long>(i), ext);
    else
        std::snprintf(name, sizeof name, "Documento de trabalho %06llu.%s", static_cast<unsigned long long>(i), ext);
    FileSpec f;
    f.name = name;
    const u64 kind = (r >> 8) % 100;
    const u64 jitter = (r >> 20) % cluster;
    if (kind < 5) {
        f.tiny = true, f.size = 100 + (r >> 20) % 500;
    } else if (kind < 85) {
        f.size = 1 + jitter;  // one cluster
    } else if (kind < 97) {
        f.size = cluster + 1 + jitter;  // two
    } else {
        f.size = (2 + (r >> 40) % 2) * cluster + 1 + jitter;  // three or four
    }
    f.deleted = plan.deleted_every && i % plan.deleted_every == plan.deleted_every / 2;
    f.fragmented = plan.fragmented_every && i % plan.fragmented_every == 7 && !f.deleted;
    if (f.fragmented) f.tiny = false, f.size = std::max(f.size, 2 * cluster + 1 + jitter);
    return f;
}

inline std::string top_name(u64 t) {
    char b[32];
    std::snprintf(b, sizeof b, "Arquivo %03llu", static_cast<unsigned long long>(t + 1));
    return b;
}
inline std::string leaf_name(u64 l) {
    char b[32];
    std::snprintf(b, sizeof b, "Album %05llu", static_cast<unsigned long long>(l + 1));
    return b;
}

// The manifest: what a complete listing of the volume holds.
class Manifest {
public:
    explicit Manifest(const std::string& path) {
        if (!path.empty() && !(f_ = std::fopen(path.c_str(), "w"))) die("cannot write " + path);
    }
    ~Manifest() {
        if (f_) std::fclose(f_);
    }
    void add(const std::string& folder, const FileSpec& s) {
        if (f_)
            std::fprintf(f_, "%s\t%s\t%llu\t%s\n", folder.c_str(), s.name.c_str(),
                         static_cast<unsigned long long>(s.size), s.deleted ? "deleted" : "active");
    }

private:
    std::FILE* f_ = nullptr;
};

struct Totals {
    u64 live = 0, deleted = 0, folders = 0, clusters = 0;
};

// Clusters of the cluster heap: a bump pointer over a bitmap of what is in
// use; a run never crosses a cluster already taken.
class Allocator {
public:
    Allocator(std::vector<bool>& used, u64 first, u64 end) : used_(used), next_(first), end_(end) {}
    u64 take(u64 n, bool mark = true) {
        for (;;) {
            if (next_ + n > end_) die("the volume is full: make it larger");
            u64 k = 0;
            while (k < n && !used_[next_ + k]) ++k;
            if (k == n) break;
            next_ += k + 1;
        }
        const u64 at = next_;
        if (mark)
            for (u64 k = 0; k < n; ++k) used_[at + k] = true;
        next_ += n;
        return at;
    }
    void skip(u64 n) { next_ += n; }
    u64 next() const { return next_; }

private:
    std::vector<bool>& used_;
    u64 next_, end_;
};

// A file's clusters: one run, or two with a free cluster between them.
struct Run {
    u64 first, count;
};
inline std::vector<Run> place(Allocator& alloc, u64 clusters, bool fragmented, bool mark) {
    if (!fragmented || clusters < 2) return {{alloc.take(clusters, mark), clusters}};
    const u64 a = clusters / 2;
    const Run one{alloc.take(a, mark), a};
    alloc.skip(1);
    return {one, {alloc.take(clusters - a, mark), clusters - a}};
}

inline std::vector<u16> utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }


// The three writers: each fills the volume that starts at the image's first
// byte with the plan's tree and lists every file in the manifest.
Totals make_fat32(Image& img, const Plan& plan, Manifest& manifest);
Totals make_exfat(Image& img, const Plan& plan, Manifest& manifest);
Totals make_ntfs(Image& img, const Plan& plan, Manifest& manifest);

}  // namespace scale
