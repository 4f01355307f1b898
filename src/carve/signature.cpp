#include "carve/signature.hpp"

#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarno::carve {
namespace {

constexpr std::uint16_t kBitrateMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::uint16_t kBitrateMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::uint32_t kSampleRate[3] = {44100, 48000, 32000};

bool has_prefix(const std::uint8_t* d, std::size_t len, const char* magic, std::size_t n) {
    return len >= n && std::memcmp(d, magic, n) == 0;
}

// A valid frame of at least 5 bytes at d, or 0.
std::size_t usable_frame(const std::uint8_t* d, std::size_t len) {
    const auto l = mpeg_frame_len(d, len);
    return (l && *l >= 5) ? *l : 0;
}

// Three MPEG audio frames in a row; the third may run past the buffer.
bool three_mpeg_frames(const std::uint8_t* d, std::size_t len) {
    const std::size_t a = usable_frame(d, len);
    if (a == 0 || a > len) return false;
    const std::size_t b = usable_frame(d + a, len - a);
    if (b == 0 || b > len - a) return false;
    return usable_frame(d + a + b, len - a - b) != 0;
}

bool jpeg_fourth_byte(std::uint8_t b) {
    return (b >= 0xC0 && b <= 0xCF) || b == 0xDA || b == 0xDB || b == 0xDD || (b >= 0xE0 && b <= 0xEF) ||
           b == 0xFE;
}

bool mp4_ftyp(const std::uint8_t* d, std::size_t len) {
    if (len < 12 || std::memcmp(d + 4, "ftyp", 4) != 0) return false;
    const std::uint32_t size = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) |
                               (std::uint32_t(d[2]) << 8) | d[3];
    if (size < 16 || size > 256) return false;
    for (int i = 8; i < 12; ++i)
        if (d[i] < 0x20 || d[i] > 0x7E) return false;
    return true;
}

// Outcome of the first-byte dispatch.
enum class Dispatch { Found, NoMatch, TooShort };

struct FirstByte {
    Dispatch how;
    FileKind kind;
};

FirstByte dispatch_first_byte(const std::uint8_t* d, std::size_t len, KindMask kinds) {
    constexpr FirstByte no{Dispatch::NoMatch, FileKind::Jpg};
    constexpr FirstByte short_{Dispatch::TooShort, FileKind::Jpg};
    switch (d[0]) {
    case 0x25:
        if (len < 5) return short_;
        if (len >= 6 && std::memcmp(d, "%PDF-", 5) == 0 && d[5] >= '0' && d[5] <= '9')
            return {Dispatch::Found, FileKind::Pdf};
        return no;
    case 0x3C:
        if (len < 5) return short_;
        return std::memcmp(d, "<?xml", 5) == 0 ? FirstByte{Dispatch::Found, FileKind::Xml} : no;
    case 0x49:
        if (len < 3) return short_;
        if (std::memcmp(d, "ID3", 3) != 0) return no;
        if (len < 10) return short_;
        if (d[3] >= 2 && d[3] <= 4 && d[4] != 0xFF && d[6] < 0x80 && d[7] < 0x80 && d[8] < 0x80 && d[9] < 0x80)
            return {Dispatch::Found, FileKind::Mp3};
        return no;
    case 0x50:
        if (len < 4) return short_;
        if ((kinds & (kind_bit(FileKind::Zip) | kind_bit(FileKind::Docx) | kind_bit(FileKind::Xlsx))) &&
            std::memcmp(d, "PK\x03\x04", 4) == 0)
            return {Dispatch::Found, FileKind::Zip};
        return no;
    case 0x52:
        if (len < 7) return short_;
        if (has_prefix(d, len, "Rar!\x1A\x07\x01\x00", 8) || has_prefix(d, len, "Rar!\x1A\x07\x00", 7))
            return {Dispatch::Found, FileKind::Rar};
        return no;
    case 0x89:
        if (len < 8) return short_;
        return std::memcmp(d, "\x89PNG\r\n\x1A\n", 8) == 0 ? FirstByte{Dispatch::Found, FileKind::Png} : no;
    case 0xFF:
        if (len < 3) return short_;
        if (d[1] == 0xD8 && d[2] == 0xFF && len >= 4 && jpeg_fourth_byte(d[3]))
            return {Dispatch::Found, FileKind::Jpg};
        if ((d[1] == 0xF2 || d[1] == 0xF3 || d[1] == 0xFB) && three_mpeg_frames(d, len))
            return {Dispatch::Found, FileKind::Mp3};
        return no;
    default:
        return no;
    }
}

}  // namespace

std::optional<std::size_t> mpeg_frame_len(const std::uint8_t* d, std::size_t len) {
    if (len < 4 || d[0] != 0xFF || d[1] < 0xE0) return std::nullopt;
    const unsigned layer = (d[1] >> 1) & 3;
    const unsigned version = (d[1] >> 3) & 3;
    const unsigned bitrate_index = d[2] >> 4;
    const unsigned rate_index = (d[2] >> 2) & 3;
    if (layer != 1 || version == 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    std::uint32_t rate = kSampleRate[rate_index];
    if (version == 2) rate /= 2;
    if (version == 0) rate /= 4;
    const std::uint32_t kbps = mpeg1 ? kBitrateMpeg1[bitrate_index] : kBitrateMpeg2[bitrate_index];
    const std::uint32_t factor = mpeg1 ? 144000 : 72000;
    return std::size_t(factor * kbps / rate + ((d[2] >> 1) & 1));
}

namespace {

// Byte-parallel tests on eight ASCII bytes at once (every byte below 0x80, so
// no sum below carries into the next byte): each gives 0x80 in the bytes that
// pass and 0 elsewhere.
constexpr std::uint64_t rep(std::uint8_t b) { return 0x0101010101010101ull * b; }
constexpr std::uint64_t kHighBits = rep(0x80);

constexpr std::uint64_t in_range(std::uint64_t w, std::uint8_t lo, std::uint8_t hi) {
    return (w + rep(static_cast<std::uint8_t>(0x80 - lo))) & ~(w + rep(static_cast<std::uint8_t>(0x7F - hi))) &
           kHighBits;
}

// The number of bytes flagged in a result of in_range (no popcount
// instruction on the baseline target; this is three operations).
constexpr std::size_t count_flags(std::uint64_t flags) { return ((flags >> 7) * rep(1)) >> 56; }

struct AsciiWord {
    std::uint64_t good, separators;
    bool fatal;
};

// `lanes` keeps the high bits of the bytes that count (all eight, or one).
AsciiWord classify_ascii(std::uint64_t w, std::uint64_t lanes) {
    const std::uint64_t alnum = in_range(w | rep(0x20), 'a', 'z') | in_range(w, '0', '9');
    const std::uint64_t separators = (in_range(w, ' ', ' ') | in_range(w, '\n', '\n')) & lanes;
    const std::uint64_t tab_cr = in_range(w, '\t', '\t') | in_range(w, '\r', '\r');
    const std::uint64_t control = ~(w + rep(0x60)) & kHighBits;  // below 0x20
    const std::uint64_t fatal = ((control & ~(separators | tab_cr)) | in_range(w, 0x7F, 0x7F)) & lanes;
    return {(alnum | separators | tab_cr) & lanes, separators, fatal != 0};
}

#if defined(__SSE2__)
// The same classes over sixteen bytes at once, for a run of ASCII: adds the
// counts of good bytes and separators among the blocks from `i` on, while a
// whole block fits before `end` and holds ASCII only. Gives where it stopped,
// or nullopt at a fatal byte.
std::optional<std::size_t> classify_ascii_blocks(const std::uint8_t* d, std::size_t i, std::size_t end,
                                                 std::size_t& good, std::size_t& separators) {
    const auto byte = [](char c) { return _mm_set1_epi8(c); };
    const __m128i zero = _mm_setzero_si128();
    // Each block takes one off a lane of these per byte that passes; 509
    // bytes are at most 32 blocks, so no lane wraps.
    __m128i good_count = zero, separator_count = zero;
    for (; i + 16 <= end; i += 16) {
        __m128i v;
        std::memcpy(&v, d + i, sizeof v);
        if (_mm_movemask_epi8(v) != 0) break;  // a byte from 0x80 on: the caller's UTF-8 path
        // Every byte is below 0x80 here, so signed comparisons order them.
        const __m128i lower = _mm_or_si128(v, byte(0x20));
        const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lower, byte('a' - 1)), _mm_cmplt_epi8(lower, byte('z' + 1)));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, byte('0' - 1)), _mm_cmplt_epi8(v, byte('9' + 1)));
        const __m128i sep = _mm_or_si128(_mm_cmpeq_epi8(v, byte(' ')), _mm_cmpeq_epi8(v, byte('\n')));
        const __m128i tab_cr = _mm_or_si128(_mm_cmpeq_epi8(v, byte('\t')), _mm_cmpeq_epi8(v, byte('\r')));
        const __m128i control = _mm_cmplt_epi8(v, byte(0x20));
        const __m128i fatal = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(sep, tab_cr), control), _mm_cmpeq_epi8(v, byte(0x7F)));
        if (_mm_movemask_epi8(fatal) != 0) return std::nullopt;
        good_count = _mm_sub_epi8(good_count, _mm_or_si128(_mm_or_si128(alpha, digit), _mm_or_si128(sep, tab_cr)));
        separator_count = _mm_sub_epi8(separator_count, sep);
    }
    const auto sum = [&](__m128i counts) {
        const __m128i halves = _mm_sad_epu8(counts, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    };
    good += sum(good_count);
    separators += sum(separator_count);
    return i;
}
#endif

}  // namespace

bool looks_like_text(const std::uint8_t* d, std::size_t len) {
    if (len <= 2) return false;
    if (d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
        d += 3;
        len -= 3;
    }
    constexpr std::size_t kExamined = 509;
    if (len < kExamined) return false;
    // Most sectors that reach this test are not text and show it at once.
    if (d[0] == 0 || d[0] == 0xFF) return false;

    // One pass: validity and the byte classes together; either kind of
    // failure gives false, so the order of the checks does not matter. This
    // runs at every sector that begins like prose, so ASCII goes sixteen
    // bytes at a time where the processor allows, else eight.
    std::size_t good = 0, separators = 0, i = 0;
    while (i < kExamined) {
#if defined(__SSE2__)
        const auto blocks_end = classify_ascii_blocks(d, i, kExamined, good, separators);
        if (!blocks_end) return false;
        i = *blocks_end;
#endif
        while (i + 8 <= kExamined) {
            std::uint64_t word;
            std::memcpy(&word, d + i, 8);
            if (word & kHighBits) break;
            const AsciiWord c = classify_ascii(word, kHighBits);
            if (c.fatal) return false;
            good += count_flags(c.good);
            separators += count_flags(c.separators);
            i += 8;
        }
        if (i >= kExamined) break;
        const std::uint8_t b = d[i];
        if (b < 0x80) {
            const AsciiWord c = classify_ascii(b, 0x80);
            if (c.fatal) return false;
            good += c.good != 0;
            separators += c.separators != 0;
            ++i;
            continue;
        }
        std::size_t need;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        std::size_t k = 1;
        for (; k < need && i + k < kExamined; ++k) {
            if (d[i + k] < lo || d[i + k] > hi) return false;
            lo = 0x80;
            hi = 0xBF;
        }
        if (k < need) break;  // cut off by the 509th byte: examine the valid prefix only
        good += need;
        i += need;
    }
    const std::size_t examined = i;
    if (examined == 0) return false;
    return separators > 7 && good * 100 >= examined * 70;
}

std::uint8_t detect_signature(const std::uint8_t* d, std::size_t len, KindMask kinds) {
    if (len == 0) return kNoKind;
    const FirstByte first = dispatch_first_byte(d, len, kinds);
    std::uint8_t found = kNoKind;
    if (first.how == Dispatch::Found) {
        if (first.kind == FileKind::Zip) return static_cast<std::uint8_t>(FileKind::Zip);
        found = static_cast<std::uint8_t>(first.kind);
    } else if (first.how == Dispatch::NoMatch && mp4_ftyp(d, len)) {
        found = static_cast<std::uint8_t>(FileKind::Mp4);
    } else if (mask_has(kinds, FileKind::Txt) && looks_like_text(d, len)) {
        found = static_cast<std::uint8_t>(FileKind::Txt);
    }
    if (found == kNoKind || !mask_has(kinds, static_cast<FileKind>(found))) return kNoKind;
    return found;
}

}  // namespace quarno::carve
