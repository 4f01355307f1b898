// exFAT: File + Stream Extension + File Name entry sets, the allocation bitmap, FAT chains.
#include "scale_common.hpp"

namespace scale {
namespace {

// exFAT

u16 exfat_name_hash(const std::string& name) {
    // Each step rotates the 16-bit hash right by one and adds a byte, low byte of the character
    // first. The high byte is zero here but still costs a rotation: "a" is hashed as 0x41, giving
    // 0x0041 and then 0x8020. Upper case comes first because exFAT compares names without case.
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
    // A File Name entry holds 15 characters. A name of 20 needs two, so the set is four entries,
    // 128 bytes, and the count of secondary entries in f[1] is 3.
    const std::size_t names = (name.size() + 14) / 15;
    Bytes set(32 * (2 + names));
    u8* f = set.data();
    f[0] = 0x85, f[1] = static_cast<u8>(1 + names);
    put16(f + 4, directory ? 0x10 : 0x20);
    // Packed as in DOS, with seconds in steps of two: 2021-06-15 14:30:06.
    const u32 stamp = ((2021u - 1980u) << 25) | (6u << 21) | (15u << 16) | (14u << 11) | (30u << 5) | 3u;
    put32(f + 8, stamp), put32(f + 12, stamp), put32(f + 16, stamp);
    u8* s = f + 32;
    // 0x02 says the clusters follow each other and the FAT isn't to be consulted. It may be set
    // only for a single run; without it a reader follows the chain.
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
    // Runs after every other field is filled, since any later change would break the checksum.
    // Bytes 2 and 3 are the field itself.
    u16 sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i)
        if (i != 2 && i != 3) sum = static_cast<u16>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    put16(f + 2, sum);
    // Deleting clears only the top bit of each entry's type, turning 0x85, 0xC0 and 0xC1 into
    // 0x05, 0x40 and 0x41. It happens after the sum, so a deleted set keeps the checksum of its
    // live form.
    if (deleted)
        for (std::size_t k = 0; k < set.size(); k += 32) set[k] &= 0x7F;
    dir.insert(dir.end(), set.begin(), set.end());
}

}  // namespace

// Works on a volume already formatted. Folders are written from the leaves up, because a parent's
// entry needs its child's cluster and length; the root, the bitmap and the FAT follow once all
// clusters are handed out.
Totals make_exfat(Image& img, const Plan& plan, Manifest& manifest) {
    const Bytes boot = img.read(0, 512);
    if (std::memcmp(&boot[3], "EXFAT   ", 8) != 0) die("not an exFAT volume");
    // Both sizes are stored as powers of two: shifts of 9 and 3 give 512-byte sectors and
    // 4096-byte clusters.
    const u64 bps = 1ull << boot[108], cs = bps << boot[109];
    const u64 fat_at = get32(&boot[80]) * bps, heap_at = get32(&boot[88]) * bps;
    // Cluster numbers start at 2, so two is added to let the tables be indexed by cluster number
    // directly.
    const u64 clusters = get32(&boot[92]) + 2, root = get32(&boot[96]);
    const Bytes fat_bytes = img.read(fat_at, 4 * clusters);
    std::vector<u32> fat(clusters);
    for (u64 c = 0; c < clusters; ++c) fat[c] = get32(&fat_bytes[4 * c]);
    auto place_of = [&](u64 c) { return heap_at + (c - 2) * cs; };

    // The root's chain and its allocation-bitmap entry.
    std::vector<u64> root_chain;
    // The end mark lies above the cluster count and stops the walk; the limit of 1024 stops it on
    // a chain that loops.
    for (u64 c = root; c >= 2 && c < clusters && root_chain.size() < 1024; c = fat[c]) root_chain.push_back(c);
    Bytes root_dir;
    for (u64 c : root_chain) {
        const Bytes b = img.read(place_of(c), cs);
        root_dir.insert(root_dir.end(), b.begin(), b.end());
    }
    // A zero type byte ends the directory. The root is cut there so that new sets follow the last
    // existing entry; left beyond the zero, they would not be seen.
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
    // Bit 0 of byte 0 stands for cluster 2, so cluster 11 is bit 1 of byte 1. The bitmap is
    // rebuilt from this vector later, so clusters taken by the allocator must end up marked in it.
    for (u64 c = 2; c < clusters; ++c) used[c] = bitmap_bytes[(c - 2) / 8] >> ((c - 2) % 8) & 1;
    Allocator alloc(used, 2, clusters);

    // Contiguous files need no FAT chain; the fragmented ones do.
    auto write_dir = [&](Bytes& dir) -> std::pair<u64, u64> {
        // Rounds up to whole clusters, one at least: 5000 bytes in 4096-byte clusters take two,
        // and the returned length is 8192. They are one run without FAT links, so callers must
        // mark the folder contiguous.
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
                // Links run on across the gaps: runs 10-11 and 20 give 10 to 11, 11 to 20, and the
                // end mark at 20. Zero can mean "no previous cluster" because it is never a data
                // cluster. Deleted files get no chain.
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
    // The boot sector gives only the root's first cluster and no length, so its growth has to be
    // linked in the FAT. This must come before the bitmap and FAT are written.
    while (root_chain.size() < need) {
        const u64 c = alloc.take(1);
        fat[root_chain.back()] = static_cast<u32>(c);
        fat[c] = 0xFFFFFFFF;
        root_chain.push_back(c);
    }
    root_dir.resize(root_chain.size() * cs);
    for (std::size_t k = 0; k < root_chain.size(); ++k) img.write(place_of(root_chain[k]), &root_dir[k * cs], cs);

    // The cluster total includes what the formatting had already taken, such as the bitmap and the
    // root.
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

}  // namespace scale
