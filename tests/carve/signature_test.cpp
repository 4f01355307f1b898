/*
 * Exercises the recognition of a file's kind from its first bytes, along with the two routines
 * tested on their own here: the MPEG frame length and the plain-text test. Small helpers build
 * byte buffers, and tables of cases pass through run() and detect(), which hand the detector an
 * exact-size copy and a mask of wanted kinds. Expected answers are single bytes, either a kind's
 * number or kNoKind. The text rule is also written a second time as a slow reference, and both
 * forms must agree on thousands of generated buffers. Random input uses fixed seeds, so a failure
 * can be repeated.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "carve/signature.hpp"

namespace quarno::carve {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A literal passed here ends at its first NUL byte, so callers whose data holds one must build the
// string with an explicit length, as the RAR cases do.
Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& c) {
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

// `head` followed by zeros up to a sector (NUL bytes keep the text test out of it).
Bytes sector(const Bytes& head, std::size_t size = 512) {
    // A head longer than `size` is kept whole, as the function only pads and does not cut.
    Bytes out = head;
    if (out.size() < size) out.resize(size, 0);
    return out;
}

// English prose with line feeds, exactly n bytes.
Bytes prose(std::size_t n) {
    // The text is pure ASCII, so cutting it at any length leaves valid UTF-8. Each call starts
    // from the same first byte, which makes prose(508) a prefix of prose(509).
    static const std::string text =
        "It was a bright cold day in April, and the clocks were striking thirteen.\n"
        "Winston Smith, his chin nuzzled into his breast in an effort to escape the vile wind,\n"
        "slipped quickly through the glass doors of Victory Mansions, though not quickly enough\n"
        "to prevent a swirl of gritty dust from entering along with him.\n";
    std::string out;
    while (out.size() < n) out += text;
    out.resize(n);
    return b(out);
}

// Builds a mask holding just the listed kinds; an empty list gives 0, meaning nothing is wanted.
KindMask only(std::initializer_list<FileKind> kinds) {
    KindMask m = 0;
    for (auto k : kinds) m |= kind_bit(k);
    return m;
}

constexpr std::uint8_t kNone = kNoKind;
// The detector answers with a byte, so expected kinds are cast to the same form and can share a
// column with kNone.
std::uint8_t as_byte(FileKind k) { return static_cast<std::uint8_t>(k); }

// An empty input still allocates one byte, but the length passed on stays 0, so the detector has
// to decide from the length alone.
std::uint8_t detect(const Bytes& bytes, KindMask kinds = kAllKinds) {
    // An exact-size heap copy, so that a sanitizer build sees any read past the end.
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return detect_signature(copy.get(), bytes.size(), kinds);
}

// The first byte is the fixed part of the frame sync. b1 carries the rest of the sync, the
// version, the layer and the CRC bit; b2 carries the bitrate index, the sample-rate index and the
// padding bit.
Bytes mp3_header(std::uint8_t b1, std::uint8_t b2) { return {0xFF, b1, b2, 0x00}; }

// `count` whole MPEG frames of `len` bytes each with the given header.
Bytes mp3_frames(std::uint8_t b1, std::uint8_t b2, std::size_t len, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        Bytes frame = mp3_header(b1, b2);
        // The filler 0x55 cannot pass for a sync byte, so a header is found only at multiples of
        // `len`. `len` must be at least 4, or the resize would cut the header itself.
        frame.resize(len, 0x55);
        out = out + frame;
    }
    return out;
}

// Lays out the ten-byte tag header: the mark, the version at offset 3, the next byte at offset 4,
// a zero, then four size bytes at offsets 6 to 9.
Bytes id3(std::uint8_t version, std::uint8_t flags_or_fifth, std::array<std::uint8_t, 4> size) {
    return {'I', 'D', '3', version, flags_or_fifth, 0x00, size[0], size[1], size[2], size[3]};
}

// Writes the size big-endian in front of the type, so 32 becomes 00 00 00 20. The number is only
// stored; nothing here makes the buffer that long.
Bytes ftyp(std::uint32_t box_size, const std::string& brand) {
    Bytes out = {static_cast<std::uint8_t>(box_size >> 24), static_cast<std::uint8_t>(box_size >> 16),
                 static_cast<std::uint8_t>(box_size >> 8), static_cast<std::uint8_t>(box_size)};
    return out + b("ftyp") + b(brand);
}

// One table row: the input, the kinds the caller wants, and the byte the detector must answer. The
// name appears only in failure output.
struct SigCase {
    const char* name;
    Bytes bytes;
    KindMask kinds;
    std::uint8_t expected;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the others. The casts to int make
// failures print numbers instead of characters.
void run(const std::vector<SigCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(int(detect(c.bytes, c.kinds)), int(c.expected)) << c.name << " (" << c.bytes.size() << " bytes)";
}

TEST(DetectSignature, Pdf) {
    // A match takes six bytes: the five of "%PDF-" and then a digit. That is why the bare
    // five-byte mark gives none, and so does a letter in sixth place.
    run({
        {"%PDF-1.7", sector(b("%PDF-1.7\n")), kAllKinds, as_byte(FileKind::Pdf)},
        {"exactly six bytes", b("%PDF-1"), kAllKinds, as_byte(FileKind::Pdf)},
        {"exactly the five bytes", b("%PDF-"), kAllKinds, kNone},
        {"letter after the dash", sector(b("%PDF-A")), kAllKinds, kNone},
        {"four bytes", b("%PDF"), kAllKinds, kNone},
        {"lower case", sector(b("%pdf-1.4")), kAllKinds, kNone},
        {"not wanted", sector(b("%PDF-1.7")), only({FileKind::Jpg, FileKind::Xml}), kNone},
    });
}

TEST(DetectSignature, Xml) {
    // Five bytes are enough and case matters. Nothing after the mark is examined, since the bare
    // "<?xml" already matches.
    run({
        {"declaration", sector(b("<?xml version=\"1.0\"?>")), kAllKinds, as_byte(FileKind::Xml)},
        {"exactly five bytes", b("<?xml"), kAllKinds, as_byte(FileKind::Xml)},
        {"four bytes", b("<?xm"), kAllKinds, kNone},
        {"upper case", sector(b("<?XML version")), kAllKinds, kNone},
        {"html", sector(b("<html>")), kAllKinds, kNone},
        {"only xml wanted", sector(b("<?xml")), only({FileKind::Xml}), as_byte(FileKind::Xml)},
    });
}

TEST(DetectSignature, Id3) {
    // Accepts versions 2 to 4, a fifth byte other than 0xFF, and four size bytes that each stay
    // below 0x80. The size is not held against the buffer: 7F 7F 7F 7F passes in a 512-byte
    // sector.
    run({
        {"v2.3 tag", sector(id3(3, 0, {0, 0, 0x10, 0x7F})), kAllKinds, as_byte(FileKind::Mp3)},
        {"v2.2", sector(id3(2, 0, {0, 0, 0, 0})), kAllKinds, as_byte(FileKind::Mp3)},
        {"v2.4, fifth byte 0xFE", sector(id3(4, 0xFE, {0x7F, 0x7F, 0x7F, 0x7F})), kAllKinds, as_byte(FileKind::Mp3)},
        {"exactly ten bytes", id3(3, 0, {0, 0, 0, 1}), kAllKinds, as_byte(FileKind::Mp3)},
        {"nine bytes", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0}, kAllKinds, kNone},
        {"three bytes", b("ID3"), kAllKinds, kNone},
        {"version 1", sector(id3(1, 0, {0, 0, 0, 0})), kAllKinds, kNone},
        {"version 5", sector(id3(5, 0, {0, 0, 0, 0})), kAllKinds, kNone},
        {"fifth byte 0xFF", sector(id3(3, 0xFF, {0, 0, 0, 0})), kAllKinds, kNone},
        {"seventh byte 0x80", sector(id3(3, 0, {0x80, 0, 0, 0})), kAllKinds, kNone},
        {"eighth byte 0x80", sector(id3(3, 0, {0, 0x80, 0, 0})), kAllKinds, kNone},
        {"ninth byte 0x80", sector(id3(3, 0, {0, 0, 0x80, 0})), kAllKinds, kNone},
        {"tenth byte 0xFF", sector(id3(3, 0, {0, 0, 0, 0xFF})), kAllKinds, kNone},
        {"mp3 not wanted", sector(id3(3, 0, {0, 0, 0, 0})), only({FileKind::Txt, FileKind::Zip}), kNone},
    });
}

TEST(DetectSignature, ZipFamilyReturnsZipAtOnce) {
    // The literal ends at its NUL, giving five bytes, and sector() puts the zero back as padding.
    const Bytes pk = sector(b("PK\x03\x04\x14\x00"));
    // Wanting any one of Zip, Docx or Xlsx is enough, and the answer is Zip each time. A caller
    // asking only for Xlsx therefore receives a kind whose bit is not in its own mask and must
    // narrow it down afterwards.
    run({
        {"all kinds", pk, kAllKinds, as_byte(FileKind::Zip)},
        {"only xlsx wanted", pk, only({FileKind::Xlsx}), as_byte(FileKind::Zip)},
        {"only docx wanted", pk, only({FileKind::Docx}), as_byte(FileKind::Zip)},
        {"only zip wanted", pk, only({FileKind::Zip}), as_byte(FileKind::Zip)},
        {"exactly four bytes", b("PK\x03\x04"), only({FileKind::Zip}), as_byte(FileKind::Zip)},
        {"three bytes", b("PK\x03"), kAllKinds, kNone},
        {"no zip kind wanted", pk, only({FileKind::Jpg, FileKind::Txt, FileKind::Rar}), kNone},
        {"nothing wanted", pk, 0, kNone},
        {"end of central directory", sector(b("PK\x05\x06")), kAllKinds, kNone},
    });
}

TEST(DetectSignature, Rar) {
    // The seventh byte picks the form. A 0 completes the older seven-byte mark, while a 1 calls
    // for an eighth byte that must be 0. Hence seven bytes suffice for the older form but not for
    // RAR 5.
    run({
        {"RAR 5", sector(b(std::string("Rar!\x1A\x07\x01\x00", 8))), kAllKinds, as_byte(FileKind::Rar)},
        {"older RAR", sector(b(std::string("Rar!\x1A\x07\x00", 7))), kAllKinds, as_byte(FileKind::Rar)},
        {"older RAR, exactly seven bytes", b(std::string("Rar!\x1A\x07\x00", 7)), kAllKinds, as_byte(FileKind::Rar)},
        {"RAR 5 cut to seven bytes", b(std::string("Rar!\x1A\x07\x01", 7)), kAllKinds, kNone},
        {"RAR 5 with a bad eighth byte", sector(b(std::string("Rar!\x1A\x07\x01\x01", 8))), kAllKinds, kNone},
        {"unknown version byte", sector(b(std::string("Rar!\x1A\x07\x02", 7))), kAllKinds, kNone},
        {"six bytes", b("Rar!\x1A\x07"), kAllKinds, kNone},
        {"not wanted", sector(b(std::string("Rar!\x1A\x07\x00", 7))), only({FileKind::Zip}), kNone},
    });
}

TEST(DetectSignature, Png) {
    // All eight bytes count, so a buffer one byte short fails, as does one whose last byte
    // differs.
    const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    run({
        {"signature", sector(sig), kAllKinds, as_byte(FileKind::Png)},
        {"exactly eight bytes", sig, kAllKinds, as_byte(FileKind::Png)},
        {"seven bytes", Bytes(sig.begin(), sig.begin() + 7), kAllKinds, kNone},
        {"last byte wrong", sector(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}), kAllKinds, kNone},
        {"only text wanted", sector(sig), only({FileKind::Txt}), kNone},
    });
}

TEST(DetectSignature, Jpeg) {
    std::vector<SigCase> cases;
    // Tries all 256 values of the fourth byte, so a marker wrongly added to or dropped from the
    // accepted set shows up.
    for (int fourth = 0; fourth < 256; ++fourth) {
        // The accepted set has 36 values: sixteen from C0 to CF, then DA, DB and DD, sixteen from
        // E0 to EF, and FE. Neighbours such as D8, D9 and DC are refused.
        const bool ok = (fourth >= 0xC0 && fourth <= 0xCF) || fourth == 0xDA || fourth == 0xDB || fourth == 0xDD ||
                        (fourth >= 0xE0 && fourth <= 0xEF) || fourth == 0xFE;
        cases.push_back({"FF D8 FF xx", sector(Bytes{0xFF, 0xD8, 0xFF, static_cast<std::uint8_t>(fourth)}), kAllKinds,
                         ok ? as_byte(FileKind::Jpg) : kNone});
    }
    run(cases);
    run({
        {"EXIF start, exactly four bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE1}, kAllKinds, as_byte(FileKind::Jpg)},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, kAllKinds, kNone},
        {"FF D8 00 E0", sector(Bytes{0xFF, 0xD8, 0x00, 0xE0}), kAllKinds, kNone},
        {"not wanted", sector(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), only({FileKind::Png, FileKind::Txt}), kNone},
    });
}

// Each header's computed length tells where the next header must stand. For 417-byte frames the
// headers sit at 0, 417 and 834, so 838 bytes are enough and the third frame's body need not be
// present.
TEST(DetectSignature, Mp3NeedsThreeFramesInARow) {
    // 144000 × 128 ÷ 44100 is 417.96, and the fraction is dropped.
    const std::size_t L = 417;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding
    const Bytes three = mp3_frames(0xFB, 0x90, L, 3);
    const Bytes two = mp3_frames(0xFB, 0x90, L, 2);
    Bytes bad_second = three;
    // Offset 419 is the third byte of the second header, which starts at 417.
    bad_second[L + 2] = 0xF0;  // bitrate index 15
    Bytes bad_third = three;
    // Offset 836 is the third byte of the third header, so the first two frames stay valid and
    // only the last check can fail.
    bad_third[2 * L + 2] = 0x9C;  // sample-rate index 3
    // Frame lengths are 417, 418 and 384, which puts the headers at 0, 417 and 835. Later headers
    // may differ from the first, and a CRC-protected MPEG-1 header is accepted there although it
    // cannot begin the run.
    Bytes mixed = mp3_frames(0xFB, 0x90, L, 1) + mp3_frames(0xFB, 0x92, L + 1, 1) + mp3_frames(0xFA, 0x94, 384, 1);
    // In the wrong-length row the frames are 418 bytes long while their header says 417, so the
    // step lands on a filler byte just before the second header.
    run({
        {"three frames", three, kAllKinds, as_byte(FileKind::Mp3)},
        {"third frame only its header", two + mp3_header(0xFB, 0x90), kAllKinds, as_byte(FileKind::Mp3)},
        {"third header cut to three bytes", two + Bytes{0xFF, 0xFB, 0x90}, kAllKinds, kNone},
        {"two frames and nothing more", two, kAllKinds, kNone},
        {"one frame filling the buffer", mp3_frames(0xFB, 0x90, L, 1), kAllKinds, kNone},
        {"second frame runs past the end", two + Bytes{}, kAllKinds, kNone},
        {"bad second header", bad_second, kAllKinds, kNone},
        {"bad third header", bad_third, kAllKinds, kNone},
        {"padding, CRC and other rates inside", mixed, kAllKinds, as_byte(FileKind::Mp3)},
        {"MPEG-2 frames", mp3_frames(0xF3, 0x80, 208, 3), kAllKinds, as_byte(FileKind::Mp3)},
        {"MPEG-2 with CRC", mp3_frames(0xF2, 0x80, 208, 3), kAllKinds, as_byte(FileKind::Mp3)},
        {"MPEG-1 with CRC does not start one", mp3_frames(0xFA, 0x90, L, 3), kAllKinds, kNone},
        {"MPEG-2.5 does not start one", mp3_frames(0xE3, 0x84, 384, 3), kAllKinds, kNone},
        {"frames of the wrong length", mp3_frames(0xFB, 0x90, L + 1, 3), kAllKinds, kNone},
        {"not wanted", three, only({FileKind::Jpg, FileKind::Txt}), kNone},
    });
    // Removing one byte leaves 833. The second header at 417 is readable, but it points to a third
    // at 834, beyond the buffer.
    Bytes second_short = mp3_frames(0xFB, 0x90, L, 1) + mp3_frames(0xFB, 0x90, L, 1);
    second_short.pop_back();  // the second frame ends one byte past the buffer
    EXPECT_EQ(detect(second_short), kNone);
}

TEST(DetectSignature, Mp4FtypBoxSizeSixteenToTwoFiftySix) {
    // The whole 32-bit size is compared, not its low byte: 2^24 + 32 ends in 0x20 and is still
    // refused. Brand characters must lie between 0x20 and 0x7E. Twelve bytes are enough even when
    // the box claims 24, so the box need not fit in the buffer.
    run({
        {"size 32, isom", sector(ftyp(32, "isom")), kAllKinds, as_byte(FileKind::Mp4)},
        {"size 16", sector(ftyp(16, "mp42")), kAllKinds, as_byte(FileKind::Mp4)},
        {"size 256", sector(ftyp(256, "M4A ")), kAllKinds, as_byte(FileKind::Mp4)},
        {"size 15", sector(ftyp(15, "isom")), kAllKinds, kNone},
        {"size 257", sector(ftyp(257, "isom")), kAllKinds, kNone},
        {"size 300", sector(ftyp(300, "isom")), kAllKinds, kNone},
        {"size 0", sector(ftyp(0, "isom")), kAllKinds, kNone},
        {"size 2^24 + 32", sector(ftyp((1u << 24) + 32, "isom")), kAllKinds, kNone},
        {"brand of blanks and tildes", sector(ftyp(24, " ~ ~")), kAllKinds, as_byte(FileKind::Mp4)},
        {"brand with DEL", sector(ftyp(24, "iso\x7F")), kAllKinds, kNone},
        {"brand with a control byte", sector(ftyp(24, "\x1Fsom")), kAllKinds, kNone},
        {"brand with a high byte", sector(ftyp(24, "is\xC3\xA9")), kAllKinds, kNone},
        {"exactly twelve bytes", ftyp(24, "avc1"), kAllKinds, as_byte(FileKind::Mp4)},
        {"eleven bytes", ftyp(24, "avc"), kAllKinds, kNone},
        {"moov first", sector(Bytes{0, 0, 0, 32} + b("moovisom")), kAllKinds, kNone},
        {"not wanted", sector(ftyp(32, "isom")), only({FileKind::Mp3, FileKind::Txt}), kNone},
    });
}

TEST(DetectSignature, TextAndWhatItMayNotOverride) {
    // 600 bytes leaves room above the 509 that the text test needs, so rows that prepend a few
    // characters do not depend on the length limit.
    const Bytes text = prose(600);
    // Two outcomes must be kept apart. A mark that does not match fully lets the text test run, so
    // "%PDF-A " before prose gives Txt. A mark that matches but is not wanted ends the search, so
    // "%PDF-1.7 " before prose gives none even when Txt is the only wanted kind.
    run({
        {"600 bytes of prose", text, kAllKinds, as_byte(FileKind::Txt)},
        {"prose, only txt wanted", text, only({FileKind::Txt}), as_byte(FileKind::Txt)},
        {"prose, txt not wanted", text, static_cast<KindMask>(kAllKinds & ~kind_bit(FileKind::Txt)), kNone},
        {"508 bytes of prose", prose(508), kAllKinds, kNone},
        {"509 bytes of prose", prose(509), kAllKinds, as_byte(FileKind::Txt)},
        // Prose may begin with any of the signature bytes; a failed match still gets the text test.
        {"prose starting 'I'", b("It ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        {"prose starting '%'", b("% of ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        {"prose starting '<'", b("<html> ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        {"prose starting 'P'", b("PKZIP is ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        {"prose starting 'R'", b("Rar! ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        {"prose after a non-digit %PDF-", b("%PDF-A ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        {"prose after ID3 with a TAB for its version", b("ID3\t ") + prose(600), kAllKinds, as_byte(FileKind::Txt)},
        // A recognised kind that is not wanted gives none and never falls back to the text test.
        {"pdf header then prose, only txt", b("%PDF-1.7 ") + prose(600), only({FileKind::Txt}), kNone},
        {"xml header then prose, only txt", b("<?xml version ") + prose(600), only({FileKind::Txt}), kNone},
        {"xml header then prose, all", b("<?xml version ") + prose(600), kAllKinds, as_byte(FileKind::Xml)},
        {"empty", Bytes{}, kAllKinds, kNone},
        {"one byte", b("a"), kAllKinds, kNone},
        {"a sector of zeros", Bytes(512, 0), kAllKinds, kNone},
    });
}

// Every first byte with every short length: no test may look past the end
// (a sanitizer build checks the reads; here the answers must be none).
TEST(DetectSignature, ShortBuffersNeverMatchPastTheirEnd) {
    // With 0xFF as filler, each first byte is tried at lengths 1 to 4, so any signature test that
    // starts on that byte meets a buffer too short for it or bytes that do not match.
    for (int first = 0; first < 256; ++first) {
        for (std::size_t len = 1; len <= 4; ++len) {
            Bytes bytes(len, 0xFF);
            bytes[0] = static_cast<std::uint8_t>(first);
            const auto got = detect(bytes);
            if (len == 4 && first == 0xFF) continue;  // FF FF FF FF is not a JPEG either, checked below
            EXPECT_EQ(got, kNone) << first << "/" << len;
        }
    }
    EXPECT_EQ(detect(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), kNone);
    // The fixed seed gives the same noise on each run.
    std::mt19937 rng(1234);
    Bytes noise(4096);
    for (auto& x : noise) x = static_cast<std::uint8_t>(rng());
    // Tries each suffix of the noise, from 4096 bytes down to one. The answer is discarded because
    // random bytes may match a signature by chance; what matters is where the detector reads.
    for (std::size_t off = 0; off < noise.size(); ++off)
        (void)detect(Bytes(noise.begin() + static_cast<std::ptrdiff_t>(off), noise.end()));
}

// ---------------------------------------------------------------------------

TEST(MpegFrameLen, LengthsComputedByHand) {
    // Holds the two variable header bytes and the expected frame length in bytes, header included.
    struct Case {
        std::uint8_t b1, b2;
        std::size_t len;
    };
    // The quotient is rounded down before padding adds its one byte: 417.96 gives 417, then 418
    // with padding. In the third byte the high four bits are the bitrate index, the next two the
    // sample-rate index, then come padding and the private bit, so 0x92 is index 9, rate 0,
    // padded.
    const std::vector<Case> cases = {
        // MPEG-1: 144000 × kbit/s ÷ Hz
        {0xFB, 0x90, 417},   // 128, 44100: 417.96
        {0xFB, 0x92, 418},   // + padding
        {0xFB, 0x91, 417},   // private bit ignored
        {0xFA, 0x90, 417},   // CRC-protected
        {0xFB, 0x94, 384},   // 128, 48000
        {0xFB, 0x98, 576},   // 128, 32000
        {0xFB, 0xE0, 1044},  // 320, 44100: 1044.89
        {0xFB, 0xE4, 960},   // 320, 48000
        {0xFB, 0x10, 104},   // 32, 44100: 104.49
        {0xFB, 0x1A, 145},   // 32, 32000 + padding
        {0xFB, 0x50, 208},   // index 5 = 64, 44100: 208.98
        {0xFB, 0xD4, 768},   // index 13 = 256, 48000
        // MPEG-2: 72000 × kbit/s ÷ Hz, rates halved
        {0xF3, 0x80, 208},   // 64, 22050: 208.98
        {0xF3, 0x84, 192},   // 64, 24000
        {0xF3, 0x88, 288},   // 64, 16000
        {0xF3, 0xE0, 522},   // 160, 22050: 522.4
        {0xF3, 0x10, 26},    // 8, 22050: 26.1
        {0xF3, 0x12, 27},    // + padding
        {0xF2, 0x90, 261},   // index 9 = 80, 22050: 261.2
        // MPEG-2.5: rates quartered
        {0xE3, 0x18, 72},    // 8, 8000
        {0xE3, 0xE0, 1044},  // 160, 11025: 1044.89
        {0xE3, 0x84, 384},   // 64, 12000
        {0xE3, 0x86, 385},   // + padding
        {0xE2, 0x14, 48},    // 8, 12000, CRC-protected
    };
    for (const auto& c : cases) {
        const Bytes h = mp3_header(c.b1, c.b2);
        const auto got = mpeg_frame_len(h.data(), h.size());
        // Ends the test when no length comes back, since the next line dereferences the result.
        ASSERT_TRUE(got.has_value()) << std::hex << int(c.b1) << " " << int(c.b2);
        EXPECT_EQ(*got, c.len) << std::hex << int(c.b1) << " " << int(c.b2);
    }
}

TEST(MpegFrameLen, RejectsBadHeaders) {
    // Apart from the two short rows at the end, each row spoils one field of the accepted header
    // FF FB 90 00, so a failure points to a single check. The empty row needs the length tested
    // before any byte is read.
    const std::vector<Bytes> bad = {
        {0xFF, 0xFB, 0x00, 0x00},  // free format
        {0xFF, 0xFB, 0xF0, 0x00},  // bitrate index 15
        {0xFF, 0xFB, 0x9C, 0x00},  // sample-rate index 3
        {0xFF, 0xEB, 0x90, 0x00},  // version 1 is reserved
        {0xFF, 0xFD, 0x90, 0x00},  // Layer II
        {0xFF, 0xFF, 0x90, 0x00},  // Layer I
        {0xFF, 0xF9, 0x90, 0x00},  // layer 0 is reserved
        {0xFE, 0xFB, 0x90, 0x00},  // first byte not 0xFF
        {0xFF, 0xDB, 0x90, 0x00},  // sync bits incomplete
        {0xFF, 0xFB, 0x90},        // three bytes only
        {},
    };
    for (const auto& h : bad) {
        const auto copy = h;
        EXPECT_FALSE(mpeg_frame_len(copy.data(), copy.size()).has_value()) << testing::PrintToString(h);
    }
}

// ---------------------------------------------------------------------------

bool text(const Bytes& bytes) {
    // Calls the text rule directly, with no mask or signature check in front of it. The extra byte
    // is not counted in the length passed on.
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return looks_like_text(copy.get(), bytes.size());
}

// Works on its own copy, so one prose buffer can serve many cases. `at` must be below the size,
// because a byte is overwritten and none is added.
Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// `spaces` blanks, `letters` letters and `punct` full stops, in that order.
Bytes mix(std::size_t spaces, std::size_t letters, std::size_t punct) {
    // Callers pick counts that add up to the examined length, for instance 8 + 349 + 152 = 509, so
    // each byte weighs in the ratio.
    return Bytes(spaces, ' ') + Bytes(letters, 'a') + Bytes(punct, '.');
}

TEST(LooksLikeText, ProseAndItsLength) {
    // The byte order mark is skipped and not counted towards the minimum: 3 + 508 = 511 bytes
    // fail, while 3 + 509 = 512 pass.
    const Bytes bom = {0xEF, 0xBB, 0xBF};
    EXPECT_TRUE(text(prose(600)));
    EXPECT_TRUE(text(prose(509)));
    EXPECT_FALSE(text(prose(508)));
    EXPECT_TRUE(text(bom + prose(509)));
    EXPECT_FALSE(text(bom + prose(508)));
    EXPECT_FALSE(text(Bytes{}));
    EXPECT_FALSE(text(b("ab")));
    EXPECT_FALSE(text(Bytes{0xEF, 0xBB}));
    EXPECT_FALSE(text(bom));
}

TEST(LooksLikeText, ControlBytesInsideTheFirst509AreFatal) {
    const Bytes p = prose(600);
    EXPECT_FALSE(text(with(p, 0, 0x00)));
    EXPECT_FALSE(text(with(p, 100, 0x00)));
    // Index 508 is the last of the 509 examined bytes. Behind a byte order mark the window shifts
    // by three, so the same prose index then stands at offset 511.
    EXPECT_FALSE(text(with(p, 508, 0x00)));
    EXPECT_TRUE(text(with(p, 509, 0x00)));  // beyond the examined bytes
    EXPECT_FALSE(text(Bytes{0xEF, 0xBB, 0xBF} + with(prose(600), 508, 0x00)));
    EXPECT_TRUE(text(Bytes{0xEF, 0xBB, 0xBF} + with(prose(600), 509, 0x00)));
    // Tab, line feed and carriage return are the only control bytes allowed; form feed and
    // vertical tab are as fatal as NUL.
    for (std::uint8_t c : {0x01, 0x07, 0x08, 0x0B, 0x0C, 0x1B, 0x1F, 0x7F})
        EXPECT_FALSE(text(with(p, 200, c))) << int(c);
    for (std::uint8_t c : {'\t', '\r', '\n', ' ', '!', '~'}) EXPECT_TRUE(text(with(p, 200, c))) << int(c);
}

TEST(LooksLikeText, Utf8RulesAndTheCutAtByte509) {
    // Single bad bytes overwrite a letter at offset 100, well inside the window, so the cut at its
    // end cannot excuse them.
    const Bytes p = prose(600);
    EXPECT_FALSE(text(with(p, 100, 0x80)));  // lone continuation
    EXPECT_FALSE(text(with(with(p, 100, 0xC0), 101, 0x80)));  // overlong
    EXPECT_FALSE(text(with(p, 100, 0xFF)));
    EXPECT_FALSE(text(prose(100) + Bytes{0xED, 0xA0, 0x80} + prose(500)));  // encoded surrogate
    // Inserts a two-, a three- and a four-byte character in mid-text, where each is complete and
    // must pass.
    EXPECT_TRUE(text(prose(100) + b("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + prose(500)));

    // A sequence cut by the end of the examined bytes: only the valid prefix counts.
    EXPECT_TRUE(text(prose(508) + b("\xC3\xA9") + prose(50)));
    // E2 82 fall on offsets 507 and 508 and the last byte lies outside the window, so 507 bytes
    // count.
    EXPECT_TRUE(text(prose(507) + b("\xE2\x82\xAC") + prose(50)));
    // Three of the four bytes fit, at offsets 506 to 508, which leaves 506 bytes to count.
    EXPECT_TRUE(text(prose(506) + b("\xF0\x9F\x98\x80") + prose(50)));
    EXPECT_TRUE(text(prose(508) + b("\xC3")));  // the buffer itself ends inside the sequence
    // ...but a sequence broken before the cut is invalid.
    EXPECT_FALSE(text(prose(507) + b("\xE2" "A") + prose(50)));
    // A continuation byte with no lead before it is invalid even as the last examined byte,
    // because it is not the start of a cut sequence.
    EXPECT_FALSE(text(prose(508) + b("\x80") + prose(50)));
    // A sequence that completes inside the 509 bytes is examined whole.
    EXPECT_TRUE(text(prose(507) + b("\xC3\xA9") + prose(50)));
}

TEST(LooksLikeText, SeparatorsAndTheSeventyPercentRule) {
    // More than 7 separators (blanks and line feeds; tabs are not separators).
    EXPECT_FALSE(text(mix(7, 502, 0)));
    // Eight blanks are the smallest number that passes, as the rule asks for more than seven.
    EXPECT_TRUE(text(mix(8, 501, 0)));
    EXPECT_TRUE(text(Bytes(4, ' ') + Bytes(4, '\n') + Bytes(501, 'x')));
    EXPECT_FALSE(text(Bytes(7, ' ') + Bytes(100, '\t') + Bytes(402, 'x')));
    // 70 % of 509 is 356.3: 357 good bytes pass, 356 do not. Punctuation is
    // neither good nor fatal.
    EXPECT_TRUE(text(mix(8, 349, 152)));
    // The ratio works out in whole numbers: 356 × 100 = 35600 falls short of 509 × 70 = 35630,
    // while 357 gives 35700.
    EXPECT_FALSE(text(mix(8, 348, 153)));
    // Bytes of 0x80 and above are good.
    EXPECT_TRUE(text(Bytes(8, ' ') + [] {
        // 250 two-byte characters make 500 bytes; with the eight blanks and the final letter that
        // is exactly 509, so no character is cut.
        Bytes e;
        for (int i = 0; i < 250; ++i) e = e + Bytes{0xC3, 0xA9};
        return e;
    }() + b("z")));
    // A cut sequence shortens what the ratio is taken over: 356 good of 508 passes.
    EXPECT_TRUE(text(mix(8, 348, 152) + b("\xC3\xA9")));
    // Over 508 counted bytes the bar is 508 × 70 = 35560. With 8 + 348 good bytes the sum is 35600
    // and passes; one fewer gives 35500.
    EXPECT_FALSE(text(mix(8, 347, 153) + b("\xC3\xA9")));
}

// The rule written out plainly, byte by byte, to hold the fast scan to.
bool reference_looks_like_text(const Bytes& all) {
    // Also guards the next line, which reads the first three bytes.
    if (all.size() <= 2) return false;
    std::size_t start = all[0] == 0xEF && all[1] == 0xBB && all[2] == 0xBF ? 3 : 0;
    if (all.size() - start < 509) return false;
    // Copies just the examined window, so bytes after it cannot influence the answer.
    const Bytes p(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(start + 509));
    // The valid UTF-8 prefix; a sequence cut by the end is tolerated.
    std::size_t valid = 0;
    // Advances one whole character at a time, so `valid` stands at the start of a character
    // whenever the loop tests it.
    while (valid < p.size()) {
        const std::uint8_t b = p[valid];
        std::size_t n = 0;
        // These bounds apply to the second byte only; later ones use 80 to BF. E0 needs at least
        // A0 and F0 at least 90, which rules out overlong forms. ED stops at 9F to keep surrogates
        // out, and F4 stops at 8F to stay within U+10FFFF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b < 0x80) n = 1;
        else if (b >= 0xC2 && b <= 0xDF) n = 2;
        else if (b >= 0xE0 && b <= 0xEF) n = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) n = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        else return false;
        bool cut = false;
        for (std::size_t k = 1; k < n; ++k) {
            // The end is tested before each read, after the earlier continuation bytes have been
            // checked. At the end of the window E2 82 therefore counts as cut, while E2 41 is
            // rejected as broken.
            if (valid + k >= p.size()) {
                cut = true;
                break;
            }
            const std::uint8_t c = p[valid + k];
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        // Leaves `valid` at the start of the cut character, so none of its bytes enter the counts
        // below.
        if (cut) break;
        valid += n;
    }
    if (valid == 0) return false;
    // `good` feeds the 70 percent rule and `seps` the separator minimum. Punctuation raises
    // neither, yet it still weighs in the ratio through `valid`.
    std::size_t good = 0, seps = 0;
    for (std::size_t i = 0; i < valid; ++i) {
        const std::uint8_t b = p[i];
        // Tab and carriage return are good bytes but not separators, so a text broken up only by
        // tabs fails.
        if (b == '\t' || b == '\r') ++good;
        else if (b == '\n' || b == ' ') ++good, ++seps;
        else if (b >= 0x21 && b <= 0x7E) good += std::isalnum(b) ? 1 : 0;
        else if (b >= 0x80) ++good;
        else return false;
    }
    // Multiplying both sides keeps the comparison in integers, with no rounding at the 70 percent
    // limit.
    return seps > 7 && good * 100 >= valid * 70;
}

TEST(LooksLikeText, AgreesWithThePlainRuleOnGeneratedBuffers) {
    std::mt19937 rng(99);
    // Gives a number from 0 to n - 1; n must not be 0.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Ordinary words, line ends, punctuation and characters of two to four bytes, so most buffers
    // stay valid UTF-8 and the result turns on length, separators and ratio.
    const std::vector<std::string> pieces = {
        "the ", "quick ", "Brown ", "fox\n", "42 ", "\t", "\r\n", ", ", "... ", "(x) ", "\xC3\xA9", "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87", "--", "#", "@", "~",
    };
    // Mixes forbidden control bytes, bytes that cannot occur in UTF-8, and lead or continuation
    // bytes that are valid only in the right company.
    const std::vector<std::uint8_t> rare = {0x00, 0x01, 0x0B, 0x0C, 0x1B, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF,
                                            0xC3, 0xE2, 0xF0, 0xED, 0xF4};
    int yes = 0, no = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes buf;
        if (pick(8) == 0) buf = {0xEF, 0xBB, 0xBF};
        // Sizes run from 480 to 559, on both sides of the 509 limit. Without a byte order mark,
        // 480 to 508 fail on length alone.
        const std::size_t target = 480 + pick(80);
        // Chosen once per buffer: 0 adds no extra punctuation and 3 adds it in about half the
        // steps, which spreads the share of good bytes around 70 percent.
        const std::size_t punct_bias = pick(4);
        while (buf.size() < target) {
            // At one chance in 400 per step, many buffers hold no rare byte at all, so they are
            // not all rejected for the same reason.
            if (pick(400) == 0) buf.push_back(rare[pick(rare.size())]);
            else if (punct_bias && pick(6) < punct_bias) buf.push_back(static_cast<std::uint8_t>("!,.;:-_/()[]{}*"[pick(15)]));
            else buf = buf + b(pieces[pick(pieces.size())]);
        }
        // The last piece may overshoot the target. Cutting it back can split a character, which
        // also puts broken endings into the sample.
        buf.resize(target);
        const bool want = reference_looks_like_text(buf);
        // Stops at the first disagreement and prints the round and the bytes, enough to turn the
        // buffer into a case of its own.
        ASSERT_EQ(text(buf), want) << "round " << round << ": " << testing::PrintToString(buf);
        (want ? yes : no)++;
    }
    // Both answers must be well represented, or the comparison says little.
    EXPECT_GT(yes, 3000);
    EXPECT_GT(no, 3000);
}

}  // namespace
}  // namespace quarno::carve
