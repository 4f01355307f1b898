// XML and plain text: a run of text bytes, ended by the first control byte or
// by the end of the data.
#include <algorithm>

#include "carve/end_walk.hpp"
#include "carve/text_run.hpp"

namespace quarno::carve {

std::uint64_t text_run_end(const source::DeviceSource& source, std::uint64_t from) {
    std::vector<std::uint8_t> buffer(source::kWindowGrowStep);
    for (std::uint64_t at = from; at < source.size;) {
        const source::ReadInto r = source::read_at_into(source, at, buffer);
        const std::uint8_t* begin = buffer.data();
        const std::uint8_t* end = begin + r.bytes;
        const std::uint8_t* stop = std::find_if(begin, end, [](std::uint8_t b) { return !kTextByte[b]; });
        if (stop != end || r.bytes == 0) return at + static_cast<std::uint64_t>(stop - begin);
        at += r.bytes;
    }
    return std::max(from, source.size);
}

}  // namespace quarno::carve

namespace quarno::carve::walk {
namespace {

struct TextRun {
    std::uint64_t end;
    bool cut_by_cap;  // the run reached a maximum-size limit, not its own end
};

TextRun text_run(Walk& walk) {
    std::uint64_t p = 0;
    for (;;) {
        const std::uint8_t* d = walk.data();
        const std::uint64_t end = walk.available();
        while (p < end && kTextByte[d[p]]) ++p;
        if (p < end) return {p, false};
        if (!walk.grow()) return {walk.available(), walk.cut_by_cap()};
    }
}

CarveEnd outcome(const TextRun& run, std::uint64_t length, FileKind kind) {
    return run.cut_by_cap ? truncated(length, kind) : complete(length, kind);
}

}  // namespace

CarveEnd xml_end(Walk& walk) {
    const TextRun run = text_run(walk);
    // A document ends with its last tag: back off to just after the last '>'.
    std::uint64_t e = run.end;
    const std::uint8_t* d = walk.data();
    while (e > 0 && d[e - 1] != '>') --e;
    if (e == 0) return invalid(FileKind::Xml);
    if (e < walk.available() && d[e] == '\n') ++e;
    if (e < 16) return invalid(FileKind::Xml);
    return outcome(run, e, FileKind::Xml);
}

CarveEnd txt_end(Walk& walk) {
    const TextRun run = text_run(walk);
    if (run.end < 256) return invalid(FileKind::Txt);
    return outcome(run, run.end, FileKind::Txt);
}

}  // namespace quarno::carve::walk
