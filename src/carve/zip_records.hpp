#pragma once
// End-of-central-directory records met while searching archives cut short,
// kept for the searches that follow.
//
// An archive without an end record is searched through up to the largest
// file size past its start. Such archives often lie close together (copies
// of one file, archives inside archives, a document's parts), and their
// searches would read most of the same bytes again. The cache remembers one
// span searched whole, with every record signature in it, and a search of an
// overlapping range reads only the part outside that span.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace quarno::carve {

// A record's signature at absolute offset `at`, with the two fields that
// tell which archive it may close.
struct ZipRecordSeen {
    std::uint64_t at = 0;
    std::uint32_t cd_size = 0;
    std::uint32_t cd_offset = 0;
};

// Whether a record ends the search for the archive at `base` whose window
// holds `limit` bytes, leaving the outcome to the walk: the record may close
// that archive (its central directory ends where it starts, or it is a ZIP64
// one), or the limit cuts its 22 bytes.
bool record_stops_search(const ZipRecordSeen& r, std::uint64_t base, std::uint64_t limit);

// What the cache knows of a range: the part of it inside the span searched
// whole (empty when `from == to`), and every record whose 4-byte signature
// lies wholly in that part, in offset order.
struct ZipRecordsKnown {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<ZipRecordSeen> records;
};

class ZipRecordCache {
public:
    // The search of [from, to) may start: waits while another search of an
    // overlapping range is under way (its answer is most often wanted first,
    // and this one then reads only what that one did not), and gives what is
    // known of the range. Every claim is ended by `release`.
    ZipRecordsKnown claim(std::uint64_t from, std::uint64_t to);
    // The claimed search is over. `searched`: [from, to) was searched whole,
    // with every record signature in it, in offset order; not given when the
    // search stopped early or a read failed.
    void release(std::uint64_t from, std::uint64_t to, const std::vector<ZipRecordSeen>* searched);
    // How many bytes of [from, to) a search would not read now.
    std::uint64_t known_bytes(std::uint64_t from, std::uint64_t to);

private:
    void remember(std::uint64_t from, std::uint64_t to, const std::vector<ZipRecordSeen>& searched);

    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> busy_;  // ranges being searched
    // The span searched whole and its records.
    std::uint64_t from_ = 0;
    std::uint64_t to_ = 0;
    std::vector<ZipRecordSeen> records_;
};

}  // namespace quarno::carve
