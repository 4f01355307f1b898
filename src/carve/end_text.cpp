// XML and plain text: a run of text bytes, ended by the first control byte or
// by the end of the data.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "carve/end_walk.hpp"
#include "carve/text_run.hpp"

namespace quarno::carve {

const std::uint8_t* find_non_text(const std::uint8_t* begin, const std::uint8_t* end) {
    const std::uint8_t* p = begin;
#if defined(__SSE2__)
    // A byte is not text when it is DEL, or below 0x20 and none of TAB, LF
    // and CR. Bytes compare signed, so both sides are moved by 0x80 to
    // compare them as unsigned.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i space = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end - p >= 16; p += 16) {
        __m128i v;
        std::memcpy(&v, p, sizeof v);
        const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(v, flip), space);
        const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
        const __m128i bad = _mm_or_si128(_mm_andnot_si128(allowed, control), _mm_cmpeq_epi8(v, del));
        if (const int mask = _mm_movemask_epi8(bad); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p < end && kTextByte[*p]) ++p;
    return p;
}

std::uint64_t text_run_end(const source::DeviceSource& source, std::uint64_t from) {
    std::vector<std::uint8_t> buffer(source::kWindowGrowStep);
    for (std::uint64_t at = from; at < source.size;) {
        const source::ReadInto r = source::read_at_into(source, at, buffer);
        const std::uint8_t* begin = buffer.data();
        const std::uint8_t* end = begin + r.bytes;
        const std::uint8_t* stop = find_non_text(begin, end);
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
        p = static_cast<std::uint64_t>(find_non_text(d + p, d + end) - d);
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
