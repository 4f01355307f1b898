// NTFS: FILE records, $I30 indexes, the MFT and the volume bitmap grown to match.
#include "scale_common.hpp"

namespace scale {
namespace {

// NTFS

constexpr u64 kRecord = 1024;
constexpr u64 kNtfsTime = 132680000000000000ull;  // 2021-06-15, in 100 ns since 1601

// Filled from the boot sector by make_ntfs. cs and index_block are byte sizes, while clusters,
// mft_lcn and mirr_lcn count clusters, so an lcn needs a multiplication by cs before it is an
// image offset.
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
        // Both fields take the fewest bytes that hold their value. A count of 300 needs two. A
        // delta of 200 also needs two, because as the single byte C8 it would read back as -56.
        // That run is stored as 22 2C 01 C8 00.
        u8 lb = 1, ob = 1;
        while (lb < 8 && (r.count >> (8 * lb))) ++lb;
        // At eight bytes the loop ends without a range test, so the shift below stays at 55 or
        // less.
        while (ob < 8) {
            const long long lo = -(1ll << (8 * ob - 1)), hi = (1ll << (8 * ob - 1)) - 1;
            if (delta >= lo && delta <= hi) break;
            ++ob;
        }
        out.push_back(static_cast<u8>(ob << 4 | lb));
        for (u8 k = 0; k < lb; ++k) out.push_back(static_cast<u8>(r.count >> (8 * k)));
        for (u8 k = 0; k < ob; ++k) out.push_back(static_cast<u8>(static_cast<u64>(delta) >> (8 * k)));
    }
    // A zero header byte ends the list, which is where decode_runs stops.
    out.push_back(0);
    return out;
}

// The inverse of encode_runs: deltas are summed into lcn, so the runs come back with absolute
// start clusters.
std::vector<Run> decode_runs(const u8* p, const u8* end) {
    std::vector<Run> runs;
    long long lcn = 0;
    while (p < end && *p) {
        const int lb = *p & 0x0F, ob = *p >> 4;
        // A run whose fields would pass the end of the attribute is dropped, and the runs read so
        // far are kept.
        if (p + 1 + lb + ob > end) break;
        u64 len = 0;
        for (int k = 0; k < lb; ++k) len |= static_cast<u64>(p[1 + k]) << (8 * k);
        long long delta = 0;
        for (int k = 0; k < ob; ++k) delta |= static_cast<long long>(p[1 + lb + k]) << (8 * k);
        // p[lb + ob] is the delta's highest byte. With its top bit set the number is negative: one
        // byte C8 gives 200 - 256 = -56.
        if (ob && (p[lb + ob] & 0x80)) delta -= 1ll << (8 * ob);
        // A run without a delta field is sparse and owns no clusters. It is left out and lcn keeps
        // its value for the next delta.
        if (ob) lcn += delta, runs.push_back({static_cast<u64>(lcn), len});
        p += 1 + lb + ob;
    }
    return runs;
}

// Update-sequence fix-ups: the last two bytes of every sector are kept in
// the array and replaced by the sequence number.
void apply_fixups(u8* rec, u64 size, u64 usa_at) {
    // The array at usa_at holds the sequence number and then one saved word per 512-byte stretch,
    // whatever the volume's sector size. A 1024-byte record has its tails at 510 and 1022.
    const u64 sectors = size / 512;
    // A buffer fresh from zero gets number 1. The values 0 and 0xFFFF are skipped.
    u16 usn = static_cast<u16>(get16(rec + usa_at) + 1);
    if (!usn || usn == 0xFFFF) usn = 1;
    put16(rec + usa_at, usn);
    for (u64 k = 0; k < sectors; ++k) {
        u8* tail = rec + 512 * (k + 1) - 2;
        // The tail must be saved before it is overwritten. For the same reason this runs once,
        // after the last change to the record: a second pass would save sequence numbers in place
        // of data.
        std::memcpy(rec + usa_at + 2 + 2 * k, tail, 2);
        put16(tail, usn);
    }
}
// count includes the sequence number itself, so count - 1 tails are put back, and no more than the
// buffer has.
void undo_fixups(u8* rec, u64 size) {
    const u64 usa_at = get16(rec + 4), count = get16(rec + 6);
    for (u64 k = 0; k + 1 < count && k < size / 512; ++k) std::memcpy(rec + 512 * (k + 1) - 2, rec + usa_at + 2 + 2 * k, 2);
}

// bytes is the whole attribute, header included, so the fixed offsets used on it elsewhere (8, 20,
// 32, 48) are header offsets.
struct Attr {
    u32 type;
    Bytes bytes;
};
// Expects a record whose fix-ups are already undone. The walk starts at the offset stored at byte
// 20 and copies attributes until the end marker. A length below 16 also stops it, as a zero length
// would never advance.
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
    // Attributes go down in the order given, and NTFS wants them ascending by type, so the callers
    // see to that order. attrs is a copy, which lets the ids be rewritten without touching the
    // caller's.
    Bytes rec(kRecord);
    std::memcpy(&rec[0], "FILE", 4);
    // The fix-up array has 1024 / 512 + 1 = 3 words at 48, ending at 54. Rounded up to 8, that
    // puts the first attribute at 56.
    put16(&rec[4], 48), put16(&rec[6], kRecord / 512 + 1);
    put16(&rec[16], seq), put16(&rec[18], 1), put16(&rec[20], 56), put16(&rec[22], flags);
    put32(&rec[28], kRecord), put32(&rec[44], number);
    u64 at = 56;
    u16 id = 0;
    for (Attr& a : attrs) {
        // The 8 bytes are for the end marker and its padding, which follow the last attribute.
        if (at + a.bytes.size() + 8 > kRecord) die("a record overflowed");
        put16(&a.bytes[14], id++);
        std::memcpy(&rec[at], a.bytes.data(), a.bytes.size());
        at += a.bytes.size();
    }
    put32(&rec[at], 0xFFFFFFFF);
    put32(&rec[24], at + 8);
    put16(&rec[40], id);
    // Last, because it saves the final bytes of both sectors.
    apply_fixups(rec.data(), kRecord, 48);
    return rec;
}

// Value and total length are both rounded to 8, so attributes placed one after another stay
// aligned. With the name $I30 the value starts at 24 + 8 = 32. The id at offset 14 is left for
// make_record.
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

// The header is 64 bytes here, and p[8] = 1 marks the kind. Three 4096-byte clusters holding 10000
// bytes give a last cluster index of 2, an allocated size of 12288, and 10000 for both the real
// and the initialised size.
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

// The same bytes serve as the $FILE_NAME attribute and as the key in the parent's index, which
// keeps the two copies equal. The length goes into one byte, so a name may have at most 255
// characters.
Bytes file_name_value(u64 parent_ref, const std::string& name, u64 alloc, u64 real, bool directory) {
    Bytes v(66 + 2 * name.size());
    put64(&v[0], parent_ref);
    for (int k = 0; k < 4; ++k) put64(&v[8 + 8 * k], kNtfsTime);
    put64(&v[40], alloc), put64(&v[48], real);
    put32(&v[56], directory ? 0x10000000 : 0x20);
    v[64] = static_cast<u8>(name.size()), v[65] = 1;  // Win32 namespace
    // The cast to u8 keeps a char above 127 from being sign-extended into the 16-bit unit.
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
    // key is moved from here, so what follows reads k.key.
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
    // With 4096-byte clusters and runs {100, 4}, {500, 8}, record 18 starts at byte 18432, which
    // is cluster 4 plus 2048. The first run covers clusters 0 to 3, so the record lies at 500 *
    // 4096 + 2048.
    u64 cluster_index = number * kRecord / cs;
    for (const Run& r : runs) {
        if (cluster_index < r.count) return (r.first + cluster_index) * cs + number * kRecord % cs;
        cluster_index -= r.count;
    }
    die("record past the MFT");
}

// Turns record numbers into image offsets and builds directories. It keeps references to the
// image, the volume and the allocator, so they must outlive it. Index blocks come from the same
// allocator as file data.
class NtfsWriter {
public:
    NtfsWriter(Image& img, const NtfsVolume& vol, Allocator& alloc) : img_(img), vol_(vol), alloc_(alloc) {}

    // Must come before the first record_offset or write_record: without runs mft_offset ends the
    // program.
    void set_mft_runs(std::vector<Run> runs) { mft_runs_ = std::move(runs); }
    u64 record_offset(u64 number) const { return mft_offset(mft_runs_, vol_.cs, number); }
    void write_record(u64 number, const Bytes& rec) { img_.write(record_offset(number), rec); }

    // A directory record with its index: small ones inside the record, the
    // rest as a B-tree of INDX blocks whose top level stays in the record.
    Bytes directory_record(u64 number, u16 seq, std::vector<Attr> head, std::vector<IndexKey> keys) {
        // The tree is cut from this sorted list, and lookups in an index depend on the order.
        // After this keys must not change, since the items below point into it.
        std::sort(keys.begin(), keys.end(), [](const IndexKey& a, const IndexKey& b) { return a.upper < b.upper; });
        std::u16string i30 = u"$I30";
        u64 head_bytes = 56 + 8;
        for (const Attr& a : head) head_bytes += a.bytes.size();
        // What the record has room for beside the index allocation's and
        // bitmap's attributes (at most ~120 bytes together).
        const u64 root_budget = kRecord - head_bytes - (24 + 8 + 32) - 128 - 24;
        // child is the position in blocks of the node with the keys just below this one, or -1 for
        // none.
        struct Item {
            const IndexKey* k;
            long long child;
        };
        struct Node {
            std::vector<Item> items;
            // The node with the keys above the last item, reached through the end entry.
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
        // Entries start at 0x40 in a block, so a 4096-byte block has 4032 bytes for them.
        const u64 cap = vol_.index_block - 0x40;
        // Each pass cuts the current level into blocks and keeps the separators as the next level,
        // until that fits in the record. With 990 names of 15 letters, the first pass makes 28
        // blocks and 27 separators. Those are still too big, so a second pass puts them in one
        // block, and the root keeps just an end entry pointing to it.
        while (node_size(items, trailing) > root_budget) {
            std::vector<Item> up;
            long long next_trailing = -1;
            std::size_t i = 0;
            while (i < items.size()) {
                Node n;
                // Starts with room for an end entry that has a child, even in leaves: (4032 - 24)
                // / 112 gives 35 entries.
                u64 s = 24;
                while (i < items.size() && s + entry_size(items[i]) <= cap) s += entry_size(items[i]), n.items.push_back(items[i++]);
                if (n.items.empty()) die("an index entry larger than a block");
                // If one item were left it would go up as a separator with nothing to its right.
                // With 36 items and room for 35, item 34 is given back and becomes the separator,
                // and item 35 forms the last node.
                if (i + 1 == items.size() && n.items.size() > 1) --i, n.items.pop_back();  // never an empty last node
                if (i < items.size()) {
                    // The separator's old child holds keys between this node's last item and the
                    // separator, so it becomes this node's end child. The separator then points to
                    // the new block.
                    n.end_child = items[i].child;
                    blocks.push_back(n);
                    up.push_back({items[i].k, static_cast<long long>(blocks.size() - 1)});
                    ++i;
                } else {
                    // The last node has no separator after it, so it inherits the subtree that was
                    // to the right of the whole level.
                    n.end_child = trailing;
                    blocks.push_back(n);
                    next_trailing = static_cast<long long>(blocks.size() - 1);
                }
            }
            items = std::move(up);
            trailing = next_trailing;
        }
        // Writes as many bytes as node_size counts, which the callers use to size or limit the
        // buffer. Flag 1 means the entry has a child, flag 2 marks the keyless end entry.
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
        // These offsets count from the node header at root[16], so the entries at 32 are recorded
        // as 16. existing_index reads them the same way.
        put32(&root[16], 16), put32(&root[20], 16 + len), put32(&root[24], 16 + len), root[28] = large;
        head.push_back(resident(0x90, root, i30));
        if (large) {
            const u64 per = std::max<u64>(1, vol_.index_block / vol_.cs);
            // Taken once the number of blocks is known, as one stretch, so a single run describes
            // the whole allocation.
            const u64 first = alloc_.take(blocks.size() * per);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                Bytes indx(vol_.index_block);
                std::memcpy(&indx[0], "INDX", 4);
                // In a 4096-byte block the fix-up array is 9 words from 0x28. It ends at 58, below
                // the first entry at 64.
                put16(&indx[4], 0x28), put16(&indx[6], vol_.index_block / 512 + 1);
                put64(&indx[16], b * per);
                bool has_children = blocks[b].end_child >= 0;
                for (const Item& it : blocks[b].items) has_children |= it.child >= 0;
                const u64 n = write_entries(&indx[0x40], blocks[b].items, blocks[b].end_child);
                // Relative to the node header at 24: 24 + 0x28 = 0x40, where the entries begin.
                put32(&indx[24], 0x28), put32(&indx[28], 0x28 + n), put32(&indx[32], vol_.index_block - 24);
                indx[36] = has_children;
                apply_fixups(indx.data(), indx.size(), 0x28);
                img_.write((first + b * per) * vol_.cs, indx);
            }
            head.push_back(nonresident(0xA0, {{first, blocks.size() * per}}, blocks.size() * vol_.index_block, vol_.cs, i30));
            // One bit per block, set for those just written, padded to 8 bytes.
            Bytes bits(round_up((blocks.size() + 7) / 8, 8));
            for (std::size_t b = 0; b < blocks.size(); ++b) bits[b / 8] |= static_cast<u8>(1u << (b % 8));
            head.push_back(resident(0xB0, bits, i30));
        }
        // Flags 3 are in use (1) and directory (2). The index attributes 0x90, 0xA0 and 0xB0 were
        // appended in that order, so head must hold lower types.
        return make_record(number, seq, 3, std::move(head));
    }

private:
    Image& img_;
    const NtfsVolume& vol_;
    Allocator& alloc_;
    std::vector<Run> mft_runs_;
};

Bytes read_record(Image& img, u64 offset) {
    // Image::read flushes pending writes first, so a record written a moment ago is seen in its
    // new state.
    Bytes rec = img.read(offset, kRecord);
    undo_fixups(rec.data(), kRecord);
    return rec;
}

// Returns the first match whatever its name, or null. The pointer is into attrs and lasts no
// longer than that vector.
const Attr* find_attr(const std::vector<Attr>& attrs, u32 type) {
    for (const Attr& a : attrs)
        if (a.type == type) return &a;
    return nullptr;
}

// For nonresident attributes: the run list's offset is at 32 in their header.
std::vector<Run> attr_runs(const Attr& a) {
    return decode_runs(a.bytes.data() + get16(&a.bytes[32]), a.bytes.data() + a.bytes.size());
}

// Every entry of an existing index (root and blocks), for rebuilding it.
std::vector<IndexKey> existing_index(Image& img, const NtfsVolume& vol, const std::vector<Attr>& attrs) {
    std::vector<IndexKey> keys;
    // The blocks are scanned one after another instead of going down the tree, so child pointers
    // are ignored. The keys come out unsorted, and directory_record sorts them.
    auto collect = [&](const u8* node, u64 limit) {
        const u64 first = get32(node), end = std::min<u64>(get32(node + 4), limit);
        for (u64 at = first; at + 16 <= end;) {
            const u8* e = node + at;
            const u64 len = get16(e + 8), key_len = get16(e + 10), flags = get32(e + 12);
            // The end entry has no key. A length under 16 is no entry and could keep the loop in
            // place.
            if (flags & 2 || len < 16) break;
            keys.push_back(index_key(get64(e), Bytes(e + 16, e + 16 + key_len)));
            at += len;
        }
    };
    if (const Attr* root = find_attr(attrs, 0x90)) {
        const u8* v = root->bytes.data() + get16(&root->bytes[20]);
        // The node header follows the root's 16 fixed bytes, which also come off the value length
        // used as the limit.
        collect(v + 16, get32(&root->bytes[16]) - 16);
    }
    if (const Attr* ia = find_attr(attrs, 0xA0)) {
        for (const Run& r : attr_runs(*ia)) {
            for (u64 c = 0; c * vol.cs < r.count * vol.cs; c += std::max<u64>(1, vol.index_block / vol.cs)) {
                Bytes b = img.read((r.first + c) * vol.cs, vol.index_block);
                // A block without the signature holds no entries to keep.
                if (std::memcmp(b.data(), "INDX", 4) != 0) continue;
                undo_fixups(b.data(), b.size());
                collect(&b[24], b.size() - 24);
            }
        }
    }
    return keys;
}

}  // namespace

// Works on a volume that is already formatted. It reads the geometry and bitmaps, grows the MFT,
// writes folders and files, then rebuilds the root. $MFT's own record and the volume bitmap come
// last, when the runs and cluster use are final.
Totals make_ntfs(Image& img, const Plan& plan, Manifest& manifest) {
    const Bytes boot = img.read(0, 512);
    if (std::memcmp(&boot[3], "NTFS    ", 8) != 0) die("not an NTFS volume");
    NtfsVolume vol;
    vol.bps = get16(&boot[11]), vol.cs = vol.bps * boot[13];
    vol.clusters = get64(&boot[40]) * vol.bps / vol.cs;
    vol.mft_lcn = get64(&boot[48]), vol.mirr_lcn = get64(&boot[56]);
    const auto per_index = static_cast<signed char>(boot[68]);
    // A negative value is a power of two in bytes, so -12 means 4096. A positive one counts
    // clusters. The record size below uses the same form, where -10 is 1024.
    vol.index_block = per_index < 0 ? 1ull << -per_index : per_index * vol.cs;
    if (static_cast<signed char>(boot[64]) != -10) die("only 1 KiB MFT records are made here");

    // The volume's $Bitmap (record 6) and $MFT's own runs and bitmap.
    const Bytes rec0 = read_record(img, vol.mft_lcn * vol.cs);
    // Record 0 is found through the boot sector, since the runs needed for the other records are
    // inside it.
    const auto attrs0 = record_attrs(rec0);
    const Attr* mft_data = find_attr(attrs0, 0x80);
    const Attr* mft_bitmap = find_attr(attrs0, 0xB0);
    // Byte 8 is the nonresident flag. Both attributes need it, as their runs and sizes are read
    // next.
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
    // Deleted files count too, since they keep a record. 100000 files in the default layout make
    // 100 leaves and 4 tops, so 100168 records, or 25042 clusters of 4096 bytes.
    const u64 records = kFirst + plan.tops() + plan.leaves() + plan.files;
    u64 mft_clusters = 0;
    for (const Run& r : mft_runs) mft_clusters += r.count;
    const u64 need = (records * kRecord + vol.cs - 1) / vol.cs;
    // The MFT grows in place when the clusters after it are free (mkntfs
    // leaves a zone for it), otherwise in a second stretch.
    Allocator alloc(used, mft_runs.back().first + mft_runs.back().count, vol.clusters);
    if (need > mft_clusters) {
        // This must be the allocator's first take: it starts right behind the last MFT run, so
        // getting that very cluster back means the run can simply be lengthened.
        const u64 at = alloc.take(need - mft_clusters);
        if (at == mft_runs.back().first + mft_runs.back().count)
            mft_runs.back().count += need - mft_clusters;
        else
            mft_runs.push_back({at, need - mft_clusters});
    }
    const u64 mft_bits_size = round_up((records + 7) / 8, 8);
    const u64 mft_bits_clusters = (mft_bits_size + vol.cs - 1) / vol.cs;
    const Run mft_bits_run{alloc.take(mft_bits_clusters), mft_bits_clusters};
    // The old record bitmap is already in memory and its replacement has its clusters, so the old
    // ones can be released.
    for (const Run& r : attr_runs(*mft_bitmap))
        for (u64 c = r.first; c < r.first + r.count; ++c) used[c] = false;
    Bytes mft_bits(mft_bits_size);
    std::copy(old_mft_bits.begin(), old_mft_bits.end(), mft_bits.begin());

    NtfsWriter w(img, vol, alloc);
    w.set_mft_runs(mft_runs);
    // Records mkntfs left uninitialised up to the first of ours: unused.
    for (u64 n = old_records; n < kFirst; ++n) w.write_record(n, make_record(n, 1, 0, {}));

    const u64 root_seq = get16(&read_record(img, w.record_offset(5))[16]);
    // A reference has the record number in its low 48 bits and the sequence number in the top 16.
    const u64 root_ref = 5 | root_seq << 48;
    // The 1 must match the sequence number given to make_record for new records, or references to
    // them would be stale.
    auto ref = [](u64 n) { return n | 1ull << 48; };
    auto dir_head = [&](u64 parent, const std::string& name) {
        return std::vector<Attr>{resident(0x10, standard_information(true)),
                                 resident(0x30, file_name_value(parent, name, 0, 0, true), {}, true)};
    };

    Totals t;
    u64 next = kFirst, file_no = 0;
    std::vector<IndexKey> root_keys;
    for (u64 top = 0; top < plan.tops(); ++top) {
        // Numbers are handed out before the children are built, because these name their parent.
        // The first top folder is record 64, its first leaf 65 and that leaf's first file 66.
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
                // Tiny content stays in the record. In the worst case, 599 bytes and a 33-letter
                // name, the record needs 56 + 96 + 160 + 624 + 8 = 944 of its 1024 bytes.
                if (f.tiny) {
                    Bytes content(f.size);
                    for (u64 j = 0; j < f.size; ++j) content[j] = static_cast<u8>("0123456789 abcdefghij\n"[(no + j) % 22]);
                    data = resident(0x80, content);
                    alloc_size = round_up(f.size, 8);
                } else {
                    const u64 clusters = (f.size + vol.cs - 1) / vol.cs;
                    // A deleted file's clusters are passed over but not marked, so later files do
                    // not take them while the volume bitmap shows them free. No content is written
                    // to these clusters.
                    const auto runs = place(alloc, clusters, f.fragmented, !f.deleted);
                    data = nonresident(0x80, runs, f.size, vol.cs);
                    alloc_size = clusters * vol.cs;
                }
                Bytes fn = file_name_value(ref(leaf_no), f.name, alloc_size, f.size, false);
                attrs.push_back(resident(0x30, fn, {}, true));
                attrs.push_back(std::move(data));
                // A deleted file keeps its name, parent and runs. What it lacks is the in-use
                // flag, its bit in the record bitmap and an entry in the folder's index.
                w.write_record(no, make_record(no, 1, f.deleted ? 0 : 1, std::move(attrs)));
                if (!f.deleted) {
                    mft_bits[no / 8] |= static_cast<u8>(1u << (no % 8));
                    keys.push_back(index_key(ref(no), std::move(fn)));
                }
                manifest.add(folder, f);
                (f.deleted ? t.deleted : t.live) += 1;
            }
            // Written after the files, since the index needs their keys.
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
        // The old entries are read before their blocks are freed, because directory_record may be
        // handed those clusters.
        auto keys = existing_index(img, vol, attrs5);
        for (IndexKey& k : root_keys) keys.push_back(std::move(k));
        if (const Attr* ia = find_attr(attrs5, 0xA0))
            for (const Run& r : attr_runs(*ia))
                for (u64 c = r.first; c < r.first + r.count; ++c) used[c] = false;
        std::vector<Attr> head;
        // The index attributes are left out because directory_record makes new ones.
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
    // The two new attributes were appended at the end and have to move to their place by type.
    std::stable_sort(attrs.begin(), attrs.end(), [](const Attr& a, const Attr& b) { return a.type < b.type; });
    Bytes new_rec0 = make_record(0, get16(&rec0[16]), get16(&rec0[22]), attrs);
    w.write_record(0, new_rec0);
    // Of the mirrored records this is the one changed here, so it alone is copied.
    img.write(vol.mirr_lcn * vol.cs, new_rec0);
    Bytes bits_out(mft_bits_clusters * vol.cs);
    std::copy(mft_bits.begin(), mft_bits.end(), bits_out.begin());
    img.write(mft_bits_run.first * vol.cs, bits_out);

    Bytes vout(vbits.size());
    // Built from used after the last allocation. The total includes the clusters the system files
    // occupy, not just those added here.
    for (u64 c = 0; c < vol.clusters; ++c)
        if (used[c]) vout[c / 8] |= static_cast<u8>(1u << (c % 8)), ++t.clusters;
    for (u64 c = vol.clusters; c < vout.size() * 8; ++c) vout[c / 8] |= static_cast<u8>(1u << (c % 8));  // past the end
    u64 at = 0;
    for (const Run& r : bitmap_runs) {
        // The bitmap's last cluster may be partly used, so the final write stops at its real size.
        const u64 n = std::min<u64>(r.count * vol.cs, vout.size() - at);
        img.write(r.first * vol.cs, vout.data() + at, n);
        at += n;
    }
    // The last writes may still be in the image's buffer. They reach the file on its next flush or
    // when it is destroyed.
    return t;
}

}  // namespace scale
