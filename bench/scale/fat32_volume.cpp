// FAT32: directory clusters with long-name and 8.3 entries, FAT chains in both FATs.
#include "scale_common.hpp"

namespace scale {
namespace {

// FAT32

void put_dos_time(u8* e) {
    // Seconds are stored in steps of two. Creation gets the same time and date as modification;
    // last access has a date only.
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
    // Every long-name piece carries this checksum of the 8.3 name, which is how a reader ties the
    // pieces to their entry. The short name must be exactly 11 characters, padded with spaces and
    // without a dot.
    u8 sum = 0;
    for (char c : short11) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + static_cast<u8>(c));
    const auto units = utf16(name);
    const std::size_t pieces = (units.size() + 12) / 13;
    // Twenty characters make two pieces: the second is stored first, numbered 0x42 (2 with the
    // last-piece bit 0x40), then the first as 0x01. An empty name makes none, which the dot
    // entries rely on.
    for (std::size_t k = pieces; k-- > 0;) {
        u8 e[32] = {};
        // Deleting overwrites the sequence number, so the order of a deleted name's pieces shows
        // only from their position.
        e[0] = deleted ? 0xE5 : static_cast<u8>((k + 1) | (k + 1 == pieces ? 0x40 : 0));
        e[11] = 0x0F, e[13] = sum;
        // The characters are split around the attribute, checksum and cluster fields, hence the
        // jumps after 9 and 24.
        static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int j = 0; j < 13; ++j) {
            const std::size_t u = k * 13 + static_cast<std::size_t>(j);
            // One zero ends the name and 0xFFFF fills the rest; a name that fills its last piece
            // exactly has neither.
            put16(e + kAt[j], u < units.size() ? units[u] : u == units.size() ? 0x0000 : 0xFFFF);
        }
        dir.insert(dir.end(), e, e + 32);
    }
    u8 e[32] = {};
    std::memcpy(e, short11.data(), 11);
    // The first character of the short name is lost here, but the checksum in the long pieces was
    // computed from the intact name.
    if (deleted) e[0] = 0xE5;
    e[11] = attr;
    put_dos_time(e);
    // The cluster number is stored in two halves, the high one at 20 and the low one at 26.
    put16(e + 20, cluster >> 16);
    put16(e + 26, cluster & 0xFFFF);
    put32(e + 28, size);
    dir.insert(dir.end(), e, e + 32);
}

// A three-letter base and five digits fill the eight places: "FIL", 7 and "x.docx" give
// "FIL00007DOC". Numbers wrap at 100,000, so names stay unique only in folders with fewer files
// than that. Folders pass an empty long name and get a blank extension.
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

}  // namespace

Totals make_fat32(Image& img, const Plan& plan, Manifest& manifest) {
    const Bytes boot = img.read(0, 512);
    const u64 bps = get16(&boot[11]), spc = boot[13], reserved = get16(&boot[14]), nfats = boot[16];
    const u64 fat_sectors = get32(&boot[36]), root = get32(&boot[44]), fsinfo = get16(&boot[48]);
    // The 16-bit sector count is zero on volumes too large for it, and the 32-bit field then holds
    // the number.
    const u64 total_sectors = get16(&boot[19]) ? get16(&boot[19]) : get32(&boot[32]);
    if (!bps || !spc || !fat_sectors || root < 2) die("not a FAT32 volume");
    // With 512-byte sectors, 32 reserved and two FATs of 1000 sectors, the FAT starts at 16,384
    // and cluster 2 at 1,040,384.
    const u64 cs = bps * spc, fat_at = reserved * bps, data_at = fat_at + nfats * fat_sectors * bps;
    const u64 clusters = (total_sectors * bps - data_at) / cs + 2;
    const Bytes fat_bytes = img.read(fat_at, fat_sectors * bps);
    std::vector<u32> fat(clusters);
    std::vector<bool> used(clusters);
    // Only the low 28 bits of an entry are the link. Zero means free, so any other value marks the
    // cluster as taken.
    for (u64 c = 0; c < clusters; ++c) fat[c] = get32(&fat_bytes[4 * c]) & 0x0FFFFFFF, used[c] = c < 2 || fat[c];
    Allocator alloc(used, 2, clusters);
    auto place_of = [&](u64 c) { return data_at + (c - 2) * cs; };
    // Links every cluster to the next, also from the end of one run to the start of the following
    // one, and closes the last with the end mark. Needs at least one cluster.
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
    // ".." holds 0 when the parent is the root, as FAT requires, not the root's real cluster
    // number.
    auto dot_entries = [&](Bytes& dir, u64 self, u64 parent) {
        fat_entries(dir, "", ".          ", 0x10, static_cast<u32>(self), 0, false);
        fat_entries(dir, "", "..         ", 0x10, static_cast<u32>(parent == root ? 0 : parent), 0, false);
    };

    Totals t;
    Bytes root_dir;
    const Bytes old_root = img.read(place_of(root), cs);  // mkfs may have left a volume label
    // Existing entries are kept up to the first zero byte, and the new folders are appended after
    // them.
    for (u64 k = 0; k + 32 <= cs && old_root[k]; k += 32) root_dir.insert(root_dir.end(), &old_root[k], &old_root[k] + 32);
    u64 file_no = 0;
    for (u64 top = 0; top < plan.tops(); ++top) {
        // The leaves' ".." entries need this number, while the folder's own contents are complete
        // only after its leaves. Taking one cluster early breaks that circle.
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
                // A deleted file gets no chain, so its clusters count as free, as after a real
                // deletion; its directory entry still names the first cluster and the size.
                if (!f.deleted) chain(runs);
                // The index within the folder restarts at 0, which keeps the short names small.
                // The size field has 32 bits, so a file must stay below 4 GiB.
                fat_entries(dir, f.name, short_name("FIL", k, f.name), 0x20, static_cast<u32>(runs[0].first),
                            static_cast<u32>(f.size), f.deleted);
                manifest.add(folder, f);
                (f.deleted ? t.deleted : t.live) += 1;
            }
            // The leaf's first cluster was taken above; the rest follow.
            Bytes body = dir;
            // The early cluster is part of n, so just n - 1 more are taken, and they need not lie
            // next to it.
            const u64 n = std::max<u64>(1, (body.size() + cs - 1) / cs);
            body.resize(n * cs);
            std::vector<Run> runs{{leaf_cluster, 1}};
            if (n > 1) runs.push_back({alloc.take(n - 1), n - 1});
            chain(runs);
            for (u64 at = 0; const Run& r : runs) {
                img.write(place_of(r.first), body.data() + at, r.count * cs);
                at += r.count * cs;
            }
            // FAT directories are recorded with size 0; a reader finds their extent from the
            // chain.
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
    // Comes last, when all top folders are listed. The root keeps its first cluster because the
    // boot sector points to it.
    write_dir(root_dir, root);

    Bytes out(fat_sectors * bps);
    u64 free_count = 0;
    for (u64 c = 0; c < clusters; ++c) {
        // Entries 0 and 1 hold no links and go back with all 32 original bits, since loading had
        // masked off the top four.
        put32(&out[4 * c], c < 2 ? get32(&fat_bytes[4 * c]) : fat[c]);
        if (c >= 2 && !fat[c]) ++free_count;
    }
    // Every copy of the FAT gets the same bytes, or they would disagree.
    for (u64 k = 0; k < nfats; ++k) img.write(fat_at + k * fat_sectors * bps, out);
    // Both 0 and 0xFFFF mean there is no information sector. Otherwise its free count and
    // next-free hint are renewed, as the old ones describe the volume before it was filled.
    if (fsinfo && fsinfo != 0xFFFF) {
        Bytes info = img.read(fsinfo * bps, 512);
        put32(&info[488], free_count);
        put32(&info[492], alloc.next());
        img.write(fsinfo * bps, info);
    }
    // Counts linked clusters, folders and root included; those of deleted files are left out.
    for (u64 c = 2; c < clusters; ++c) t.clusters += fat[c] != 0;
    return t;
}

}  // namespace scale
