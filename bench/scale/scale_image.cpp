// Fills a freshly made volume with a large, ordinary-looking file tree, fast.
//
// The volume comes from the real mkfs tool (mkntfs, mkfs.fat, mkfs.exfat) on
// a sparse file; this program then writes the metadata of N files itself, in
// each file system's own form, so that a million files take seconds instead
// of the hours that mtools or a FUSE mount would need:
//   NTFS   FILE records (update-sequence fix-ups, $STANDARD_INFORMATION,
//          $FILE_NAME, resident or non-resident $DATA with data runs), one
//          record per folder with a real $I30 index (B-tree of INDX blocks),
//          the root's index rebuilt with the new top folders, $MFT's data
//          runs and record bitmap grown, $MFTMirr and the volume's $Bitmap
//          brought along;
//   FAT32  directory clusters with long-name and 8.3 entries, FAT chains in
//          both FATs, FSInfo's free count;
//   exFAT  File + Stream Extension + File Name entry sets with their set
//          checksums and name hashes, the allocation bitmap, FAT chains for
//          the fragmented files and the directories that need them.
// File contents are not written: the data clusters stay holes, so an image
// of a million files costs a few hundred megabytes of disk.
//
// The tree: top folders under the root, each holding up to 32 folders of
// --per-folder files (default 1,000). Most files take one cluster, some two
// to four; one in --deleted-every is deleted (its metadata marked so, its
// clusters free), one in --fragmented-every is split in two pieces with a
// free cluster between them. Everything is derived from the file's number,
// so a run with the same arguments makes the same image.
//
// Usage:
//   scale_image --fs ntfs|fat32|exfat --image DISK --files N
//               [--volume VOL --offset BYTES]   copy mkfs's VOL into DISK at BYTES first
//               [--offset BYTES]                the volume already sits at BYTES of DISK
//               [--per-folder 1000] [--deleted-every 100] [--fragmented-every 500]
//               [--manifest FILE]               one line per file: folder, name, size, status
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

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using Bytes = std::vector<u8>;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scale_image: %s\n", what.c_str());
    std::exit(1);
}

u16 get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 get32(const u8* p) { return get16(p) | static_cast<u32>(get16(p + 2)) << 16; }
u64 get64(const u8* p) { return get32(p) | static_cast<u64>(get32(p + 4)) << 32; }
void put16(u8* p, u64 v) { p[0] = static_cast<u8>(v), p[1] = static_cast<u8>(v >> 8); }
void put32(u8* p, u64 v) { put16(p, v), put16(p + 2, v >> 16); }
void put64(u8* p, u64 v) { put32(p, v), put32(p + 4, v >> 32); }
u64 round_up(u64 v, u64 to) { return (v + to - 1) / to * to; }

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
void copy_sparse(const std::string& from, const std::string& to, u64 offset) {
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

u64 mix(u64 x) {  // splitmix64: the same file number always gives the same file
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

FileSpec file_spec(const Plan& plan, u64 i, u64 cluster) {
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

std::string top_name(u64 t) {
    char b[32];
    std::snprintf(b, sizeof b, "Arquivo %03llu", static_cast<unsigned long long>(t + 1));
    return b;
}
std::string leaf_name(u64 l) {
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
std::vector<Run> place(Allocator& alloc, u64 clusters, bool fragmented, bool mark) {
    if (!fragmented || clusters < 2) return {{alloc.take(clusters, mark), clusters}};
    const u64 a = clusters / 2;
    const Run one{alloc.take(a, mark), a};
    alloc.skip(1);
    return {one, {alloc.take(clusters - a, mark), clusters - a}};
}

std::vector<u16> utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// ---------------------------------------------------------------- FAT32

void put_dos_time(u8* e) {
    put16(e + 22, (14u << 11) | (30u << 5) | 3u);          // 14:30:06
    put16(e + 24, ((2021u - 1980u) << 9) | (6u << 5) | 15);  // 2021-06-15
    put16(e + 14, get16(e + 22));
    put16(e + 16, get16(e + 24));
    put16(e + 18, get16(e + 24));
}

// One file's directory entries: its long name in pieces of thirteen, last
// piece first, then the 8.3 entry they belong to.
void fat_entries(Bytes& dir, const std::string& name, const std::string& short11, u8 attr, u32 cluster, u32 size,
                 bool deleted) {
    u8 sum = 0;
    for (char c : short11) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + static_cast<u8>(c));
    const auto units = utf16(name);
    const std::size_t pieces = (units.size() + 12) / 13;
    for (std::size_t k = pieces; k-- > 0;) {
        u8 e[32] = {};
        e[0] = deleted ? 0xE5 : static_cast<u8>((k + 1) | (k + 1 == pieces ? 0x40 : 0));
        e[11] = 0x0F, e[13] = sum;
        static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int j = 0; j < 13; ++j) {
            const std::size_t u = k * 13 + static_cast<std::size_t>(j);
            put16(e + kAt[j], u < units.size() ? units[u] : u == units.size() ? 0x0000 : 0xFFFF);
        }
        dir.insert(dir.end(), e, e + 32);
    }
    u8 e[32] = {};
    std::memcpy(e, short11.data(), 11);
    if (deleted) e[0] = 0xE5;
    e[11] = attr;
    put_dos_time(e);
    put16(e + 20, cluster >> 16);
    put16(e + 26, cluster & 0xFFFF);
    put32(e + 28, size);
    dir.insert(dir.end(), e, e + 32);
}

std::string short_name(const char* base, u64 n, const std::string& long_name) {
    char b[16];
    std::snprintf(b, sizeof b, "%s%05llu", base, static_cast<unsigned long long>(n % 100000));
    std::string s = b;
    s.resize(8, ' ');
    std::string ext;
    if (const auto dot = long_name.rfind('.'); dot != std::string::npos)
        for (char c : long_name.substr(dot + 1, 3)) ext += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ext.resize(3, ' ');
    return s + ext;
}

Totals make_fat32(Image& img, const Plan& plan, Manifest& manifest) {
    const Bytes boot = img.read(0, 512);
    const u64 bps = get16(&boot[11]), spc = boot[13], reserved = get16(&boot[14]), nfats = boot[16];
    const u64 fat_sectors = get32(&boot[36]), root = get32(&boot[44]), fsinfo = get16(&boot[48]);
    const u64 total_sectors = get16(&boot[19]) ? get16(&boot[19]) : get32(&boot[32]);
    if (!bps || !spc || !fat_sectors || root < 2) die("not a FAT32 volume");
    const u64 cs = bps * spc, fat_at = reserved * bps, data_at = fat_at + nfats * fat_sectors * bps;
    const u64 clusters = (total_sectors * bps - data_at) / cs + 2;
    const Bytes fat_bytes = img.read(fat_at, fat_sectors * bps);
    std::vector<u32> fat(clusters);
    std::vector<bool> used(clusters);
    for (u64 c = 0; c < clusters; ++c) fat[c] = get32(&fat_bytes[4 * c]) & 0x0FFFFFFF, used[c] = c < 2 || fat[c];
    Allocator alloc(used, 2, clusters);
    auto place_of = [&](u64 c) { return data_at + (c - 2) * cs; };
    auto chain = [&](const std::vector<Run>& runs) {
        u64 prev = 0;
        for (const Run& r : runs)
            for (u64 c = r.first; c < r.first + r.count; ++c) {
                if (prev) fat[prev] = static_cast<u32>(c);
                prev = c;
            }
        fat[prev] = 0x0FFFFFFF;
    };
    // A directory's entries go to clusters of its own (the root's first
    // cluster is mkfs's; more are chained after it when it needs them).
    auto write_dir = [&](Bytes& dir, std::optional<u64> first) -> u64 {
        const u64 n = std::max<u64>(1, (dir.size() + cs - 1) / cs);
        dir.resize(n * cs);
        std::vector<Run> runs;
        if (first) {
            runs.push_back({*first, 1});
            if (n > 1) runs.push_back({alloc.take(n - 1), n - 1});
        } else {
            runs.push_back({alloc.take(n), n});
        }
        chain(runs);
        u64 at = 0;
        for (const Run& r : runs) {
            img.write(place_of(r.first), dir.data() + at, r.count * cs);
            at += r.count * cs;
        }
        return runs[0].first;
    };
    auto dot_entries = [&](Bytes& dir, u64 self, u64 parent) {
        fat_entries(dir, "", ".          ", 0x10, static_cast<u32>(self), 0, false);
        fat_entries(dir, "", "..         ", 0x10, static_cast<u32>(parent == root ? 0 : parent), 0, false);
    };

    Totals t;
    Bytes root_dir;
    const Bytes old_root = img.read(place_of(root), cs);  // mkfs may have left a volume label
    for (u64 k = 0; k + 32 <= cs && old_root[k]; k += 32) root_dir.insert(root_dir.end(), &old_root[k], &old_root[k] + 32);
    u64 file_no = 0;
    for (u64 top = 0; top < plan.tops(); ++top) {
        const u64 top_cluster = alloc.take(1);  // its first cluster, known before its children
        Bytes top_dir;
        dot_entries(top_dir, top_cluster, root);
        for (u64 l = top * plan.leaves_per_top; l < std::min(plan.leaves(), (top + 1) * plan.leaves_per_top); ++l) {
            const u64 leaf_cluster = alloc.take(1);
            const std::string folder = "/" + top_name(top) + "/" + leaf_name(l);
            Bytes dir;
            dot_entries(dir, leaf_cluster, top_cluster);
            for (u64 k = 0; k < plan.per_folder && file_no < plan.files; ++k, ++file_no) {
                const FileSpec f = file_spec(plan, file_no, cs);
                const auto runs = place(alloc, (f.size + cs - 1) / cs, f.fragmented, !f.deleted);
                if (!f.deleted) chain(runs);
                fat_entries(dir, f.name, short_name("FIL", k, f.name), 0x20, static_cast<u32>(runs[0].first),
                            static_cast<u32>(f.size), f.deleted);
                manifest.add(folder, f);
                (f.deleted ? t.deleted : t.live) += 1;
            }
            // The leaf's first cluster was taken above; the rest follow.
            Bytes body = dir;
            const u64 n = std::max<u64>(1, (body.size() + cs - 1) / cs);
            body.resize(n * cs);
            std::vector<Run> runs{{leaf_cluster, 1}};
            if (n > 1) runs.push_back({alloc.take(n - 1), n - 1});
            chain(runs);
            for (u64 at = 0; const Run& r : runs) {
                img.write(place_of(r.first), body.data() + at, r.count * cs);
                at += r.count * cs;
            }
            fat_entries(top_dir, leaf_name(l), short_name("ALB", l, ""), 0x10, static_cast<u32>(leaf_cluster), 0, false);
            ++t.folders;
        }
        std::vector<Run> runs{{top_cluster, 1}};
        const u64 n = std::max<u64>(1, (top_dir.size() + cs - 1) / cs);
        top_dir.resize(n * cs);
        if (n > 1) runs.push_back({alloc.take(n - 1), n - 1});
        chain(runs);
        for (u64 at = 0; const Run& r : runs) {
            img.write(place_of(r.first), top_dir.data() + at, r.count * cs);
            at += r.count * cs;
        }
        fat_entries(root_dir, top_name(top), short_name("ARQ", top, ""), 0x10, static_cast<u32>(top_cluster), 0, false);
        ++t.folders;
    }
    write_dir(root_dir, root);

    Bytes out(fat_sectors * bps);
    u64 free_count = 0;
    for (u64 c = 0; c < clusters; ++c) {
        put32(&out[4 * c], c < 2 ? get32(&fat_bytes[4 * c]) : fat[c]);
        if (c >= 2 && !fat[c]) ++free_count;
    }
    for (u64 k = 0; k < nfats; ++k) img.write(fat_at + k * fat_sectors * bps, out);
    if (fsinfo && fsinfo != 0xFFFF) {
        Bytes info = img.read(fsinfo * bps, 512);
        put32(&info[488], free_count);
        put32(&info[492], alloc.next());
        img.write(fsinfo * bps, info);
    }
    for (u64 c = 2; c < clusters; ++c) t.clusters += fat[c] != 0;
    return t;
}

// ---------------------------------------------------------------- exFAT

u16 exfat_name_hash(const std::string& name) {
    u16 h = 0;
    for (char ch : name) {
        const u16 u = static_cast<u16>(std::toupper(static_cast<unsigned char>(ch)));
        for (u8 b : {static_cast<u8>(u), static_cast<u8>(u >> 8)}) h = static_cast<u16>(((h & 1) ? 0x8000 : 0) + (h >> 1) + b);
    }
    return h;
}

// A File entry, its Stream Extension and its File Name entries, with the
// set checksum over all of them (the checksum field itself left out).
void exfat_set(Bytes& dir, const std::string& name, bool directory, u64 first_cluster, u64 length, bool contiguous,
               bool deleted) {
    const std::size_t names = (name.size() + 14) / 15;
    Bytes set(32 * (2 + names));
    u8* f = set.data();
    f[0] = 0x85, f[1] = static_cast<u8>(1 + names);
    put16(f + 4, directory ? 0x10 : 0x20);
    const u32 stamp = ((2021u - 1980u) << 25) | (6u << 21) | (15u << 16) | (14u << 11) | (30u << 5) | 3u;
    put32(f + 8, stamp), put32(f + 12, stamp), put32(f + 16, stamp);
    u8* s = f + 32;
    s[0] = 0xC0, s[1] = static_cast<u8>(0x01 | (contiguous ? 0x02 : 0));
    s[3] = static_cast<u8>(name.size());
    put16(s + 4, exfat_name_hash(name));
    put64(s + 8, length);
    put32(s + 20, first_cluster);
    put64(s + 24, length);
    for (std::size_t k = 0; k < names; ++k) {
        u8* n = f + 64 + 32 * k;
        n[0] = 0xC1;
        for (std::size_t j = 0; j < 15 && k * 15 + j < name.size(); ++j) put16(n + 2 + 2 * j, static_cast<u8>(name[k * 15 + j]));
    }
    u16 sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i)
        if (i != 2 && i != 3) sum = static_cast<u16>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    put16(f + 2, sum);
    if (deleted)
        for (std::size_t k = 0; k < set.size(); k += 32) set[k] &= 0x7F;
    dir.insert(dir.end(), set.begin(), set.end());
}

Totals make_exfat(Image& img, const Plan& plan, Manifest& manifest) {
    const Bytes boot = img.read(0, 512);
    if (std::memcmp(&boot[3], "EXFAT   ", 8) != 0) die("not an exFAT volume");
    const u64 bps = 1ull << boot[108], cs = bps << boot[109];
    const u64 fat_at = get32(&boot[80]) * bps, heap_at = get32(&boot[88]) * bps;
    const u64 clusters = get32(&boot[92]) + 2, root = get32(&boot[96]);
    const Bytes fat_bytes = img.read(fat_at, 4 * clusters);
    std::vector<u32> fat(clusters);
    for (u64 c = 0; c < clusters; ++c) fat[c] = get32(&fat_bytes[4 * c]);
    auto place_of = [&](u64 c) { return heap_at + (c - 2) * cs; };

    // The root's chain and its allocation-bitmap entry.
    std::vector<u64> root_chain;
    for (u64 c = root; c >= 2 && c < clusters && root_chain.size() < 1024; c = fat[c]) root_chain.push_back(c);
    Bytes root_dir;
    for (u64 c : root_chain) {
        const Bytes b = img.read(place_of(c), cs);
        root_dir.insert(root_dir.end(), b.begin(), b.end());
    }
    u64 bitmap_cluster = 0, bitmap_length = 0, root_used = 0;
    for (u64 k = 0; k + 32 <= root_dir.size() && root_dir[k]; k += 32) {
        if (root_dir[k] == 0x81) bitmap_cluster = get32(&root_dir[k + 20]), bitmap_length = get64(&root_dir[k + 24]);
        root_used = k + 32;
    }
    if (!bitmap_cluster) die("no allocation bitmap in the exFAT root");
    root_dir.resize(root_used);
    const Bytes bitmap_bytes = img.read(place_of(bitmap_cluster), bitmap_length);
    std::vector<bool> used(clusters);
    used[0] = used[1] = true;
    for (u64 c = 2; c < clusters; ++c) used[c] = bitmap_bytes[(c - 2) / 8] >> ((c - 2) % 8) & 1;
    Allocator alloc(used, 2, clusters);

    // Contiguous files need no FAT chain; the fragmented ones do.
    auto write_dir = [&](Bytes& dir) -> std::pair<u64, u64> {
        const u64 n = std::max<u64>(1, (dir.size() + cs - 1) / cs);
        dir.resize(n * cs);
        const u64 first = alloc.take(n);
        img.write(place_of(first), dir);
        return {first, n * cs};
    };

    Totals t;
    u64 file_no = 0;
    for (u64 top = 0; top < plan.tops(); ++top) {
        Bytes top_dir;
        for (u64 l = top * plan.leaves_per_top; l < std::min(plan.leaves(), (top + 1) * plan.leaves_per_top); ++l) {
            Bytes dir;
            for (u64 k = 0; k < plan.per_folder && file_no < plan.files; ++k, ++file_no) {
                const FileSpec f = file_spec(plan, file_no, cs);
                const auto runs = place(alloc, (f.size + cs - 1) / cs, f.fragmented, !f.deleted);
                if (runs.size() > 1 && !f.deleted) {
                    u64 prev = 0;
                    for (const Run& r : runs)
                        for (u64 c = r.first; c < r.first + r.count; ++c) {
                            if (prev) fat[prev] = static_cast<u32>(c);
                            prev = c;
                        }
                    fat[prev] = 0xFFFFFFFF;
                }
                exfat_set(dir, f.name, false, runs[0].first, f.size, runs.size() == 1, f.deleted);
                manifest.add("/" + top_name(top) + "/" + leaf_name(l), f);
                (f.deleted ? t.deleted : t.live) += 1;
            }
            const auto [first, length] = write_dir(dir);
            exfat_set(top_dir, leaf_name(l), true, first, length, true, false);
            ++t.folders;
        }
        const auto [first, length] = write_dir(top_dir);
        exfat_set(root_dir, top_name(top), true, first, length, true, false);
        ++t.folders;
    }
    // The root keeps its chain and grows one through the FAT when needed.
    const u64 need = std::max<u64>(1, (root_dir.size() + cs - 1) / cs);
    while (root_chain.size() < need) {
        const u64 c = alloc.take(1);
        fat[root_chain.back()] = static_cast<u32>(c);
        fat[c] = 0xFFFFFFFF;
        root_chain.push_back(c);
    }
    root_dir.resize(root_chain.size() * cs);
    for (std::size_t k = 0; k < root_chain.size(); ++k) img.write(place_of(root_chain[k]), &root_dir[k * cs], cs);

    Bytes bitmap(bitmap_length);
    for (u64 c = 2; c < clusters; ++c)
        if (used[c]) bitmap[(c - 2) / 8] |= static_cast<u8>(1u << ((c - 2) % 8)), ++t.clusters;
    img.write(place_of(bitmap_cluster), bitmap);
    Bytes fat_out(4 * clusters);
    for (u64 c = 0; c < clusters; ++c) put32(&fat_out[4 * c], fat[c]);
    img.write(fat_at, fat_out);
    // The boot sector's share of the heap in use is informative only, and
    // changing it would mean recomputing the boot region's checksum: left.
    return t;
}

// ---------------------------------------------------------------- NTFS

constexpr u64 kRecord = 1024;
constexpr u64 kNtfsTime = 132680000000000000ull;  // 2021-06-15, in 100 ns since 1601

struct NtfsVolume {
    u64 bps = 0, cs = 0, clusters = 0, mft_lcn = 0, mirr_lcn = 0, index_block = 4096;
};

// Run list bytes: a length and a signed delta from the previous run's start.
Bytes encode_runs(const std::vector<Run>& runs) {
    Bytes out;
    long long prev = 0;
    for (const Run& r : runs) {
        const long long delta = static_cast<long long>(r.first) - prev;
        prev = static_cast<long long>(r.first);
        u8 lb = 1, ob = 1;
        while (lb < 8 && (r.count >> (8 * lb))) ++lb;
        while (ob < 8) {
            const long long lo = -(1ll << (8 * ob - 1)), hi = (1ll << (8 * ob - 1)) - 1;
            if (delta >= lo && delta <= hi) break;
            ++ob;
        }
        out.push_back(static_cast<u8>(ob << 4 | lb));
        for (u8 k = 0; k < lb; ++k) out.push_back(static_cast<u8>(r.count >> (8 * k)));
        for (u8 k = 0; k < ob; ++k) out.push_back(static_cast<u8>(static_cast<u64>(delta) >> (8 * k)));
    }
    out.push_back(0);
    return out;
}

std::vector<Run> decode_runs(const u8* p, const u8* end) {
    std::vector<Run> runs;
    long long lcn = 0;
    while (p < end && *p) {
        const int lb = *p & 0x0F, ob = *p >> 4;
        if (p + 1 + lb + ob > end) break;
        u64 len = 0;
        for (int k = 0; k < lb; ++k) len |= static_cast<u64>(p[1 + k]) << (8 * k);
        long long delta = 0;
        for (int k = 0; k < ob; ++k) delta |= static_cast<long long>(p[1 + lb + k]) << (8 * k);
        if (ob && (p[lb + ob] & 0x80)) delta -= 1ll << (8 * ob);
        if (ob) lcn += delta, runs.push_back({static_cast<u64>(lcn), len});
        p += 1 + lb + ob;
    }
    return runs;
}

// Update-sequence fix-ups: the last two bytes of every sector are kept in
// the array and replaced by the sequence number.
void apply_fixups(u8* rec, u64 size, u64 usa_at) {
    const u64 sectors = size / 512;
    u16 usn = static_cast<u16>(get16(rec + usa_at) + 1);
    if (!usn || usn == 0xFFFF) usn = 1;
    put16(rec + usa_at, usn);
    for (u64 k = 0; k < sectors; ++k) {
        u8* tail = rec + 512 * (k + 1) - 2;
        std::memcpy(rec + usa_at + 2 + 2 * k, tail, 2);
        put16(tail, usn);
    }
}
void undo_fixups(u8* rec, u64 size) {
    const u64 usa_at = get16(rec + 4), count = get16(rec + 6);
    for (u64 k = 0; k + 1 < count && k < size / 512; ++k) std::memcpy(rec + 512 * (k + 1) - 2, rec + usa_at + 2 + 2 * k, 2);
}

struct Attr {
    u32 type;
    Bytes bytes;
};
std::vector<Attr> record_attrs(const Bytes& rec) {
    std::vector<Attr> out;
    for (u64 at = get16(&rec[20]); at + 16 <= rec.size();) {
        const u32 type = get32(&rec[at]), len = get32(&rec[at + 4]);
        if (type == 0xFFFFFFFF || len < 16 || at + len > rec.size()) break;
        out.push_back({type, Bytes(rec.begin() + static_cast<long>(at), rec.begin() + static_cast<long>(at + len))});
        at += len;
    }
    return out;
}

// A record from its attributes (renumbered in order), fixed up for disk.
Bytes make_record(u64 number, u16 seq, u16 flags, std::vector<Attr> attrs) {
    Bytes rec(kRecord);
    std::memcpy(&rec[0], "FILE", 4);
    put16(&rec[4], 48), put16(&rec[6], kRecord / 512 + 1);
    put16(&rec[16], seq), put16(&rec[18], 1), put16(&rec[20], 56), put16(&rec[22], flags);
    put32(&rec[28], kRecord), put32(&rec[44], number);
    u64 at = 56;
    u16 id = 0;
    for (Attr& a : attrs) {
        if (at + a.bytes.size() + 8 > kRecord) die("a record overflowed");
        put16(&a.bytes[14], id++);
        std::memcpy(&rec[at], a.bytes.data(), a.bytes.size());
        at += a.bytes.size();
    }
    put32(&rec[at], 0xFFFFFFFF);
    put32(&rec[24], at + 8);
    put16(&rec[40], id);
    apply_fixups(rec.data(), kRecord, 48);
    return rec;
}

Attr resident(u32 type, const Bytes& value, const std::u16string& name = {}, bool indexed = false) {
    const u64 name_at = 24, value_at = round_up(name_at + 2 * name.size(), 8);
    Attr a{type, Bytes(round_up(value_at + value.size(), 8))};
    u8* p = a.bytes.data();
    put32(p, type), put32(p + 4, a.bytes.size());
    p[9] = static_cast<u8>(name.size()), put16(p + 10, name_at);
    put32(p + 16, value.size()), put16(p + 20, value_at), p[22] = indexed;
    for (std::size_t k = 0; k < name.size(); ++k) put16(p + name_at + 2 * k, name[k]);
    std::copy(value.begin(), value.end(), p + value_at);
    return a;
}

Attr nonresident(u32 type, const std::vector<Run>& runs, u64 real, u64 cs, const std::u16string& name = {}) {
    const Bytes enc = encode_runs(runs);
    u64 count = 0;
    for (const Run& r : runs) count += r.count;
    const u64 name_at = 64, runs_at = round_up(name_at + 2 * name.size(), 8);
    Attr a{type, Bytes(round_up(runs_at + enc.size(), 8))};
    u8* p = a.bytes.data();
    put32(p, type), put32(p + 4, a.bytes.size()), p[8] = 1;
    p[9] = static_cast<u8>(name.size()), put16(p + 10, name_at);
    put64(p + 24, count ? count - 1 : 0), put16(p + 32, runs_at);
    put64(p + 40, count * cs), put64(p + 48, real), put64(p + 56, real);
    for (std::size_t k = 0; k < name.size(); ++k) put16(p + name_at + 2 * k, name[k]);
    std::copy(enc.begin(), enc.end(), p + runs_at);
    return a;
}

Bytes standard_information(bool directory) {
    Bytes v(72);
    for (int k = 0; k < 4; ++k) put64(&v[8 * k], kNtfsTime);
    put32(&v[32], directory ? 0 : 0x20);
    put32(&v[52], 0x100);  // the security id mkntfs gives ordinary files
    return v;
}

Bytes file_name_value(u64 parent_ref, const std::string& name, u64 alloc, u64 real, bool directory) {
    Bytes v(66 + 2 * name.size());
    put64(&v[0], parent_ref);
    for (int k = 0; k < 4; ++k) put64(&v[8 + 8 * k], kNtfsTime);
    put64(&v[40], alloc), put64(&v[48], real);
    put32(&v[56], directory ? 0x10000000 : 0x20);
    v[64] = static_cast<u8>(name.size()), v[65] = 1;  // Win32 namespace
    for (std::size_t k = 0; k < name.size(); ++k) put16(&v[66 + 2 * k], static_cast<u8>(name[k]));
    return v;
}

// One entry of a directory's $I30 index: the child's reference and its
// $FILE_NAME value as the key.
struct IndexKey {
    u64 ref;
    Bytes key;
    std::string upper;  // the collation: names compared by upper-cased code units
};

IndexKey index_key(u64 ref, Bytes key) {
    IndexKey k{ref, std::move(key), {}};
    const u64 n = k.key[64];
    for (u64 j = 0; j < n; ++j) {
        const u16 u = get16(&k.key[66 + 2 * j]);
        k.upper += static_cast<char>(u < 128 ? std::toupper(u) : '?');
    }
    return k;
}

// Where record `number` lies, through the MFT's runs.
u64 mft_offset(const std::vector<Run>& runs, u64 cs, u64 number) {
    u64 cluster_index = number * kRecord / cs;
    for (const Run& r : runs) {
        if (cluster_index < r.count) return (r.first + cluster_index) * cs + number * kRecord % cs;
        cluster_index -= r.count;
    }
    die("record past the MFT");
}

class NtfsWriter {
public:
    NtfsWriter(Image& img, const NtfsVolume& vol, Allocator& alloc) : img_(img), vol_(vol), alloc_(alloc) {}

    void set_mft_runs(std::vector<Run> runs) { mft_runs_ = std::move(runs); }
    u64 record_offset(u64 number) const { return mft_offset(mft_runs_, vol_.cs, number); }
    void write_record(u64 number, const Bytes& rec) { img_.write(record_offset(number), rec); }

    // A directory record with its index: small ones inside the record, the
    // rest as a B-tree of INDX blocks whose top level stays in the record.
    Bytes directory_record(u64 number, u16 seq, std::vector<Attr> head, std::vector<IndexKey> keys) {
        std::sort(keys.begin(), keys.end(), [](const IndexKey& a, const IndexKey& b) { return a.upper < b.upper; });
        std::u16string i30 = u"$I30";
        u64 head_bytes = 56 + 8;
        for (const Attr& a : head) head_bytes += a.bytes.size();
        // What the record has room for beside the index allocation's and
        // bitmap's attributes (at most ~120 bytes together).
        const u64 root_budget = kRecord - head_bytes - (24 + 8 + 32) - 128 - 24;
        struct Item {
            const IndexKey* k;
            long long child;
        };
        struct Node {
            std::vector<Item> items;
            long long end_child = -1;
        };
        auto entry_size = [](const Item& it) { return round_up(16 + it.k->key.size(), 8) + (it.child >= 0 ? 8 : 0); };
        auto node_size = [&](const std::vector<Item>& items, long long end_child) {
            u64 s = end_child >= 0 ? 24 : 16;
            for (const Item& it : items) s += entry_size(it);
            return s;
        };
        std::vector<Node> blocks;
        std::vector<Item> items;
        for (const IndexKey& k : keys) items.push_back({&k, -1});
        long long trailing = -1;
        const u64 cap = vol_.index_block - 0x40;
        while (node_size(items, trailing) > root_budget) {
            std::vector<Item> up;
            long long next_trailing = -1;
            std::size_t i = 0;
            while (i < items.size()) {
                Node n;
                u64 s = 24;
                while (i < items.size() && s + entry_size(items[i]) <= cap) s += entry_size(items[i]), n.items.push_back(items[i++]);
                if (n.items.empty()) die("an index entry larger than a block");
                if (i + 1 == items.size() && n.items.size() > 1) --i, n.items.pop_back();  // never an empty last node
                if (i < items.size()) {
                    n.end_child = items[i].child;
                    blocks.push_back(n);
                    up.push_back({items[i].k, static_cast<long long>(blocks.size() - 1)});
                    ++i;
                } else {
                    n.end_child = trailing;
                    blocks.push_back(n);
                    next_trailing = static_cast<long long>(blocks.size() - 1);
                }
            }
            items = std::move(up);
            trailing = next_trailing;
        }
        auto write_entries = [&](u8* p, const std::vector<Item>& its, long long end_child) {
            u64 at = 0;
            for (const Item& it : its) {
                const u64 len = entry_size(it);
                put64(p + at, it.k->ref), put16(p + at + 8, len), put16(p + at + 10, it.k->key.size());
                put32(p + at + 12, it.child >= 0 ? 1 : 0);
                std::copy(it.k->key.begin(), it.k->key.end(), p + at + 16);
                if (it.child >= 0) put64(p + at + len - 8, static_cast<u64>(it.child));
                at += len;
            }
            const u64 len = end_child >= 0 ? 24 : 16;
            put16(p + at + 8, len), put32(p + at + 12, 2 | (end_child >= 0 ? 1 : 0));
            if (end_child >= 0) put64(p + at + 16, static_cast<u64>(end_child));
            return at + len;
        };
        const bool large = !blocks.empty();
        Bytes root(32 + node_size(items, trailing));
        put32(&root[0], 0x30), put32(&root[4], 1), put32(&root[8], vol_.index_block);
        root[12] = static_cast<u8>(vol_.index_block >= vol_.cs ? vol_.index_block / vol_.cs : 0);
        const u64 len = write_entries(&root[32], items, trailing);
        put32(&root[16], 16), put32(&root[20], 16 + len), put32(&root[24], 16 + len), root[28] = large;
        head.push_back(resident(0x90, root, i30));
        if (large) {
            const u64 per = std::max<u64>(1, vol_.index_block / vol_.cs);
            const u64 first = alloc_.take(blocks.size() * per);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                Bytes indx(vol_.index_block);
                std::memcpy(&indx[0], "INDX", 4);
                put16(&indx[4], 0x28), put16(&indx[6], vol_.index_block / 512 + 1);
                put64(&indx[16], b * per);
                bool has_children = blocks[b].end_child >= 0;
                for (const Item& it : blocks[b].items) has_children |= it.child >= 0;
                const u64 n = write_entries(&indx[0x40], blocks[b].items, blocks[b].end_child);
                put32(&indx[24], 0x28), put32(&indx[28], 0x28 + n), put32(&indx[32], vol_.index_block - 24);
                indx[36] = has_children;
                apply_fixups(indx.data(), indx.size(), 0x28);
                img_.write((first + b * per) * vol_.cs, indx);
            }
            head.push_back(nonresident(0xA0, {{first, blocks.size() * per}}, blocks.size() * vol_.index_block, vol_.cs, i30));
            Bytes bits(round_up((blocks.size() + 7) / 8, 8));
            for (std::size_t b = 0; b < blocks.size(); ++b) bits[b / 8] |= static_cast<u8>(1u << (b % 8));
            head.push_back(resident(0xB0, bits, i30));
        }
        return make_record(number, seq, 3, std::move(head));
    }

private:
    Image& img_;
    const NtfsVolume& vol_;
    Allocator& alloc_;
    std::vector<Run> mft_runs_;
};

Bytes read_record(Image& img, u64 offset) {
    Bytes rec = img.read(offset, kRecord);
    undo_fixups(rec.data(), kRecord);
    return rec;
}

const Attr* find_attr(const std::vector<Attr>& attrs, u32 type) {
    for (const Attr& a : attrs)
        if (a.type == type) return &a;
    return nullptr;
}

std::vector<Run> attr_runs(const Attr& a) {
    return decode_runs(a.bytes.data() + get16(&a.bytes[32]), a.bytes.data() + a.bytes.size());
}

// Every entry of an existing index (root and blocks), for rebuilding it.
std::vector<IndexKey> existing_index(Image& img, const NtfsVolume& vol, const std::vector<Attr>& attrs) {
    std::vector<IndexKey> keys;
    auto collect = [&](const u8* node, u64 limit) {
        const u64 first = get32(node), end = std::min<u64>(get32(node + 4), limit);
        for (u64 at = first; at + 16 <= end;) {
            const u8* e = node + at;
            const u64 len = get16(e + 8), key_len = get16(e + 10), flags = get32(e + 12);
            if (flags & 2 || len < 16) break;
            keys.push_back(index_key(get64(e), Bytes(e + 16, e + 16 + key_len)));
            at += len;
        }
    };
    if (const Attr* root = find_attr(attrs, 0x90)) {
        const u8* v = root->bytes.data() + get16(&root->bytes[20]);
        collect(v + 16, get32(&root->bytes[16]) - 16);
    }
    if (const Attr* ia = find_attr(attrs, 0xA0)) {
        for (const Run& r : attr_runs(*ia)) {
            for (u64 c = 0; c * vol.cs < r.count * vol.cs; c += std::max<u64>(1, vol.index_block / vol.cs)) {
                Bytes b = img.read((r.first + c) * vol.cs, vol.index_block);
                if (std::memcmp(b.data(), "INDX", 4) != 0) continue;
                undo_fixups(b.data(), b.size());
                collect(&b[24], b.size() - 24);
            }
        }
    }
    return keys;
}

Totals make_ntfs(Image& img, const Plan& plan, Manifest& manifest) {
    const Bytes boot = img.read(0, 512);
    if (std::memcmp(&boot[3], "NTFS    ", 8) != 0) die("not an NTFS volume");
    NtfsVolume vol;
    vol.bps = get16(&boot[11]), vol.cs = vol.bps * boot[13];
    vol.clusters = get64(&boot[40]) * vol.bps / vol.cs;
    vol.mft_lcn = get64(&boot[48]), vol.mirr_lcn = get64(&boot[56]);
    const auto per_index = static_cast<signed char>(boot[68]);
    vol.index_block = per_index < 0 ? 1ull << -per_index : per_index * vol.cs;
    if (static_cast<signed char>(boot[64]) != -10) die("only 1 KiB MFT records are made here");

    // The volume's $Bitmap (record 6) and $MFT's own runs and bitmap.
    const Bytes rec0 = read_record(img, vol.mft_lcn * vol.cs);
    const auto attrs0 = record_attrs(rec0);
    const Attr* mft_data = find_attr(attrs0, 0x80);
    const Attr* mft_bitmap = find_attr(attrs0, 0xB0);
    if (!mft_data || !mft_bitmap || !mft_data->bytes[8] || !mft_bitmap->bytes[8]) die("unexpected $MFT layout");
    std::vector<Run> mft_runs = attr_runs(*mft_data);
    const u64 old_records = get64(&mft_data->bytes[48]) / kRecord;
    const Bytes old_mft_bits = img.read(attr_runs(*mft_bitmap)[0].first * vol.cs, get64(&mft_bitmap->bytes[48]));

    const auto attrs6 = record_attrs(read_record(img, mft_offset(mft_runs, vol.cs, 6)));
    const Attr* bitmap_data = find_attr(attrs6, 0x80);
    if (!bitmap_data) die("no $Bitmap data");
    const auto bitmap_runs = attr_runs(*bitmap_data);
    const u64 bitmap_size = get64(&bitmap_data->bytes[48]);
    Bytes vbits;
    for (const Run& r : bitmap_runs) {
        const Bytes b = img.read(r.first * vol.cs, r.count * vol.cs);
        vbits.insert(vbits.end(), b.begin(), b.end());
    }
    vbits.resize(bitmap_size);
    std::vector<bool> used(vol.clusters + 1);
    for (u64 c = 0; c < vol.clusters; ++c) used[c] = vbits[c / 8] >> (c % 8) & 1;
    used[vol.clusters] = true;

    // How many records: the system's, a gap up to 64 as on a real volume,
    // and one per folder and per file.
    constexpr u64 kFirst = 64;
    const u64 records = kFirst + plan.tops() + plan.leaves() + plan.files;
    u64 mft_clusters = 0;
    for (const Run& r : mft_runs) mft_clusters += r.count;
    const u64 need = (records * kRecord + vol.cs - 1) / vol.cs;
    // The MFT grows in place when the clusters after it are free (mkntfs
    // leaves a zone for it), otherwise in a second stretch.
    Allocator alloc(used, mft_runs.back().first + mft_runs.back().count, vol.clusters);
    if (need > mft_clusters) {
        const u64 at = alloc.take(need - mft_clusters);
        if (at == mft_runs.back().first + mft_runs.back().count)
            mft_runs.back().count += need - mft_clusters;
        else
            mft_runs.push_back({at, need - mft_clusters});
    }
    const u64 mft_bits_size = round_up((records + 7) / 8, 8);
    const u64 mft_bits_clusters = (mft_bits_size + vol.cs - 1) / vol.cs;
    const Run mft_bits_run{alloc.take(mft_bits_clusters), mft_bits_clusters};
    for (const Run& r : attr_runs(*mft_bitmap))
        for (u64 c = r.first; c < r.first + r.count; ++c) used[c] = false;
    Bytes mft_bits(mft_bits_size);
    std::copy(old_mft_bits.begin(), old_mft_bits.end(), mft_bits.begin());

    NtfsWriter w(img, vol, alloc);
    w.set_mft_runs(mft_runs);
    // Records mkntfs left uninitialised up to the first of ours: unused.
    for (u64 n = old_records; n < kFirst; ++n) w.write_record(n, make_record(n, 1, 0, {}));

    const u64 root_seq = get16(&read_record(img, w.record_offset(5))[16]);
    const u64 root_ref = 5 | root_seq << 48;
    auto ref = [](u64 n) { return n | 1ull << 48; };
    auto dir_head = [&](u64 parent, const std::string& name) {
        return std::vector<Attr>{resident(0x10, standard_information(true)),
                                 resident(0x30, file_name_value(parent, name, 0, 0, true), {}, true)};
    };

    Totals t;
    u64 next = kFirst, file_no = 0;
    std::vector<IndexKey> root_keys;
    for (u64 top = 0; top < plan.tops(); ++top) {
        const u64 top_no = next++;
        mft_bits[top_no / 8] |= static_cast<u8>(1u << (top_no % 8));
        std::vector<IndexKey> top_keys;
        for (u64 l = top * plan.leaves_per_top; l < std::min(plan.leaves(), (top + 1) * plan.leaves_per_top); ++l) {
            const u64 leaf_no = next++;
            mft_bits[leaf_no / 8] |= static_cast<u8>(1u << (leaf_no % 8));
            const std::string folder = "/" + top_name(top) + "/" + leaf_name(l);
            std::vector<IndexKey> keys;
            for (u64 k = 0; k < plan.per_folder && file_no < plan.files; ++k, ++file_no) {
                const FileSpec f = file_spec(plan, file_no, vol.cs);
                const u64 no = next++;
                std::vector<Attr> attrs{resident(0x10, standard_information(false))};
                u64 alloc_size = 0;
                Attr data{0, {}};
                if (f.tiny) {
                    Bytes content(f.size);
                    for (u64 j = 0; j < f.size; ++j) content[j] = static_cast<u8>("0123456789 abcdefghij\n"[(no + j) % 22]);
                    data = resident(0x80, content);
                    alloc_size = round_up(f.size, 8);
                } else {
                    const u64 clusters = (f.size + vol.cs - 1) / vol.cs;
                    const auto runs = place(alloc, clusters, f.fragmented, !f.deleted);
                    data = nonresident(0x80, runs, f.size, vol.cs);
                    alloc_size = clusters * vol.cs;
                }
                Bytes fn = file_name_value(ref(leaf_no), f.name, alloc_size, f.size, false);
                attrs.push_back(resident(0x30, fn, {}, true));
                attrs.push_back(std::move(data));
                w.write_record(no, make_record(no, 1, f.deleted ? 0 : 1, std::move(attrs)));
                if (!f.deleted) {
                    mft_bits[no / 8] |= static_cast<u8>(1u << (no % 8));
                    keys.push_back(index_key(ref(no), std::move(fn)));
                }
                manifest.add(folder, f);
                (f.deleted ? t.deleted : t.live) += 1;
            }
            w.write_record(leaf_no, w.directory_record(leaf_no, 1, dir_head(ref(top_no), leaf_name(l)), std::move(keys)));
            top_keys.push_back(index_key(ref(leaf_no), file_name_value(ref(top_no), leaf_name(l), 0, 0, true)));
            ++t.folders;
        }
        w.write_record(top_no, w.directory_record(top_no, 1, dir_head(root_ref, top_name(top)), std::move(top_keys)));
        root_keys.push_back(index_key(ref(top_no), file_name_value(root_ref, top_name(top), 0, 0, true)));
        ++t.folders;
    }

    // The root's index is rebuilt with mkntfs's entries and the top folders;
    // its old blocks are given back.
    {
        const Bytes rec5 = read_record(img, w.record_offset(5));
        const auto attrs5 = record_attrs(rec5);
        auto keys = existing_index(img, vol, attrs5);
        for (IndexKey& k : root_keys) keys.push_back(std::move(k));
        if (const Attr* ia = find_attr(attrs5, 0xA0))
            for (const Run& r : attr_runs(*ia))
                for (u64 c = r.first; c < r.first + r.count; ++c) used[c] = false;
        std::vector<Attr> head;
        for (const Attr& a : attrs5)
            if (a.type < 0x90) head.push_back(a);
        w.write_record(5, w.directory_record(5, static_cast<u16>(root_seq), std::move(head), std::move(keys)));
    }

    // $MFT: its data runs and sizes, its record bitmap; the mirror of its
    // first records follows.
    std::vector<Attr> attrs;
    for (const Attr& a : attrs0)
        if (a.type != 0x80 && a.type != 0xB0) attrs.push_back(a);
    attrs.push_back(nonresident(0x80, mft_runs, records * kRecord, vol.cs));
    attrs.push_back(nonresident(0xB0, {mft_bits_run}, mft_bits_size, vol.cs));
    std::stable_sort(attrs.begin(), attrs.end(), [](const Attr& a, const Attr& b) { return a.type < b.type; });
    Bytes new_rec0 = make_record(0, get16(&rec0[16]), get16(&rec0[22]), attrs);
    w.write_record(0, new_rec0);
    img.write(vol.mirr_lcn * vol.cs, new_rec0);
    Bytes bits_out(mft_bits_clusters * vol.cs);
    std::copy(mft_bits.begin(), mft_bits.end(), bits_out.begin());
    img.write(mft_bits_run.first * vol.cs, bits_out);

    Bytes vout(vbits.size());
    for (u64 c = 0; c < vol.clusters; ++c)
        if (used[c]) vout[c / 8] |= static_cast<u8>(1u << (c % 8)), ++t.clusters;
    for (u64 c = vol.clusters; c < vout.size() * 8; ++c) vout[c / 8] |= static_cast<u8>(1u << (c % 8));  // past the end
    u64 at = 0;
    for (const Run& r : bitmap_runs) {
        const u64 n = std::min<u64>(r.count * vol.cs, vout.size() - at);
        img.write(r.first * vol.cs, vout.data() + at, n);
        at += n;
    }
    return t;
}

u64 number(const char* text) {
    char* end = nullptr;
    const u64 v = std::strtoull(text, &end, 10);
    if (!end || *end) die(std::string("not a number: ") + text);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fs, image, volume, manifest_path;
    u64 offset = 0;
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) die("missing value after " + a);
        const char* v = argv[++i];
        if (a == "--fs") fs = v;
        else if (a == "--image") image = v;
        else if (a == "--volume") volume = v;
        else if (a == "--offset") offset = number(v);
        else if (a == "--files") plan.files = number(v);
        else if (a == "--per-folder") plan.per_folder = std::max<u64>(1, number(v));
        else if (a == "--deleted-every") plan.deleted_every = number(v);
        else if (a == "--fragmented-every") plan.fragmented_every = number(v);
        else if (a == "--manifest") manifest_path = v;
        else die("unknown option " + a);
    }
    if (image.empty() || !plan.files || (fs != "ntfs" && fs != "fat32" && fs != "exfat"))
        die("usage: scale_image --fs ntfs|fat32|exfat --image DISK --files N [--volume VOL] [--offset BYTES] ...");
    const auto t0 = std::chrono::steady_clock::now();
    if (!volume.empty()) copy_sparse(volume, image, offset);
    Totals t;
    {
        Image img(image, offset);
        Manifest manifest(manifest_path);
        t = fs == "ntfs" ? make_ntfs(img, plan, manifest) : fs == "fat32" ? make_fat32(img, plan, manifest)
                                                                          : make_exfat(img, plan, manifest);
    }
    std::printf("files %llu live %llu deleted %llu folders %llu clusters %llu seconds %.1f\n",
                static_cast<unsigned long long>(t.live + t.deleted), static_cast<unsigned long long>(t.live),
                static_cast<unsigned long long>(t.deleted), static_cast<unsigned long long>(t.folders),
                static_cast<unsigned long long>(t.clusters),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
