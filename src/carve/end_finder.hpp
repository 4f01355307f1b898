#pragma once
// Measuring a carved file: each kind's structural walk over a fresh window that
// starts at the signature, giving the file's length, its (possibly refined)
// kind and whether its end was found.
#include <cstdint>
#include <optional>

#include "carve/file_kind.hpp"
#include "source/source_window.hpp"

namespace quarno {
class PiecePool;
}

namespace quarno::carve {

class ZipRecordCache;

enum class CarveStatus : std::uint8_t { Truncated = 0, Complete = 1, Invalid = 2 };

struct CarveEnd {
    std::uint64_t length = 0;  // bytes from the window's base; meaningless when invalid
    FileKind kind = FileKind::Jpg;
    CarveStatus status = CarveStatus::Invalid;
};

// Walks the file of `kind` at the window's base. A ZIP archive may come back
// as docx or xlsx; an outcome whose final kind is not in `wanted` is invalid.
// Never fails: unreadable sectors are zeros here, counted in the window.
CarveEnd find_carved_file_end(source::SourceWindow& window, FileKind kind, KindMask wanted);

// How zip_end_without_record and pdf_end_streamed may search: with a pool,
// the window in consecutive ranges of `range` bytes side by side. Whether
// some record may close an archive does not depend on which one is seen
// first (and a document ends at the first marker that ends it), and reading
// 50 MiB of an archive whose end never comes takes one thread about 10 ms
// while the carving waits for the answer. With `known`, it takes what earlier
// searches found in the window and reads only the rest (see zip_records.hpp).
struct SpreadSearch {
    PiecePool* pool = nullptr;
    std::uint64_t range = 4 << 20;
    ZipRecordCache* known = nullptr;
};

// What find_carved_file_end gives for a ZIP-family hit at `base` with a window
// of `limit` bytes when no end-of-central-directory record in those bytes
// closes this archive (none there, or only other archives' records): the walk
// then reads them all and reports the archive cut there.
// Found by reading the source in small pieces that are not kept, so that an
// archive whose end never comes costs neither the window's memory nor its
// copies. nullopt when a record there may close it (or is a ZIP64 one), or a
// read comes back short or meets unreadable sectors: only the walk itself can
// tell then. With a pool (see SpreadSearch above), the search runs in ranges
// side by side.
std::optional<CarveEnd> zip_end_without_record(const source::DeviceSource& source, std::uint64_t base,
                                               std::uint64_t limit, KindMask wanted, const SpreadSearch& spread = {});

// What find_carved_file_end gives for a PDF hit at `base` with a window of
// `limit` bytes, found the same way: the source is searched for end markers
// in small pieces that are not kept, so a document whose end lies far away
// (or never comes) costs neither the window's memory nor its copies. nullopt
// when a read comes back short or meets unreadable sectors. With a pool, the
// window is searched in ranges side by side, as for an archive.
std::optional<CarveEnd> pdf_end_streamed(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                                         KindMask wanted, const SpreadSearch& spread = {});

// What find_carved_file_end gives for an MP3 hit at `base` with a window of
// `limit` bytes (`limited`: the limit is an imposed maximum size), found by
// the same walk over the source read in small pieces that are not kept, so a
// long recording costs neither the window's memory nor its copies. nullopt
// when a read comes back short or meets unreadable sectors.
std::optional<CarveEnd> mp3_end_streamed(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                                         bool limited, KindMask wanted);

}  // namespace quarno::carve
