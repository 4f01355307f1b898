/*
 * Turns the first bytes of a found file into the body shown for it. An extension picks a row with
 * the form, the read cap and the content type, and preview_body then sends the bytes on unchanged
 * or passes them to the text, package or hex builder. The builders keep no state and work only on
 * the span they get, so a file cut off by the cap is handled like a short one. The size they print
 * is the caller's figure, not the span's length.
 */
#include "gui/api/preview.hpp"

#include <algorithm>
#include <array>

#include "core/endian.hpp"
#include "core/text.hpp"
#include "gui/api/protocol.hpp"

namespace quarno::gui {
namespace {

struct KindRow {
    std::string_view ext;
    PreviewKind kind;
};

// Extensions stand here in lower case because preview_kind lowers its argument before comparing.
// The array size must match the rows: a larger one would leave blank entries at the end, and a
// file without an extension would match one and get a raw kind with a cap of 0.
constexpr std::array<KindRow, 19> kKinds = {{
    {"jpg", {PreviewForm::raw, kPreviewCap, "image/jpeg"}},
    {"jpeg", {PreviewForm::raw, kPreviewCap, "image/jpeg"}},
    {"png", {PreviewForm::raw, kPreviewCap, "image/png"}},
    {"gif", {PreviewForm::raw, kPreviewCap, "image/gif"}},
    {"webp", {PreviewForm::raw, kPreviewCap, "image/webp"}},
    {"pdf", {PreviewForm::raw, kLargePreviewCap, "application/pdf"}},
    {"mp4", {PreviewForm::raw, kLargePreviewCap, "video/mp4"}},
    {"mp3", {PreviewForm::raw, kLargePreviewCap, "audio/mpeg"}},
    {"txt", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"xml", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"csv", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"log", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"ini", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"json", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"html", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},  // shown as text, never rendered
    {"md", {PreviewForm::text, kTextPreviewCap, kTypeTextUtf8}},
    {"zip", {PreviewForm::package, kPreviewCap, kTypeTextUtf8}},
    {"docx", {PreviewForm::package, kPreviewCap, kTypeTextUtf8}},
    {"xlsx", {PreviewForm::package, kPreviewCap, kTypeTextUtf8}},
}};
constexpr PreviewKind kHex = {PreviewForm::hex, kPreviewCap, kTypeTextUtf8};

// UTF-16 units to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_units_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each surrogate gives 10 bits. D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600, and the extra step of `i` keeps the second unit from being read again as
            // unpaired.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
        }
    }
    return out;
}

bool only_white_space(std::string_view s) { return trim(s).empty(); }

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, std::uint8_t b) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
}

}  // namespace

PreviewKind preview_kind(std::string_view ext) {
    const std::string lower = ascii_lower(ext);
    for (const KindRow& row : kKinds)
        if (row.ext == lower) return row.kind;
    return kHex;
}

std::u16string utf16be_decode(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // The test on `i + 1` drops a trailing odd byte; 5 bytes give 2 units.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
    return units;
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
        if (b == 0x7F) continue;
        // U+0080..U+009F are "C2 80".."C2 9F" in UTF-8.
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // Skips the second byte along with C2; left behind, it would be a stray continuation
            // byte and make the output invalid UTF-8.
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string decode_text_preview(std::span<const std::uint8_t> bytes) {
    // all_of is true for an empty span, so a file of no bytes gets this notice too.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
        return std::string(kEmptyFileText);
    std::string text;
    // The mark is left out of the decoded span, so it does not show up as a character in the
    // preview.
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        text = utf16_units_to_utf8(utf16be_decode(bytes.subspan(2)));
    } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        text = utf16le_lossy(ByteView(bytes.subspan(2)));
    } else {
        text = utf8_lossy(ByteView(bytes));
    }
    // Stripping comes before the white-space test, so a text made only of control characters also
    // ends in the no-text notice.
    text = strip_control_chars(text);
    if (only_white_space(text)) return std::string(kNoReadableText);
    return text;
}

std::string describe_zip_preview(std::span<const std::uint8_t> bytes, std::string_view ext_lower,
                                 std::string_view name, std::uint64_t size) {
    const std::string file = std::string(name) + " (" + std::to_string(size) + " bytes)";
    const auto local_header_at = [&](std::size_t n) {
        return bytes[n] == 0x50 && bytes[n + 1] == 0x4B && bytes[n + 2] == 0x03 && bytes[n + 3] == 0x04;
    };
    if (bytes.size() < 4 || !local_header_at(0))
        return file + "\nAviso: cabeçalho ZIP/Office não encontrado no início do arquivo.";

    const std::string_view label = ext_lower == "docx"   ? "Documento Word (.docx) íntegro"
                                   : ext_lower == "xlsx" ? "Planilha Excel (.xlsx) íntegra"
                                                         : "Arquivo ZIP íntegro";
    std::vector<std::string> names;
    std::size_t n = 0;
    // A local header has 30 fixed bytes before the name. Requiring them all keeps the signature
    // test and the length reads at offsets 26 and 28 inside the span.
    while (n + 30 <= bytes.size() && names.size() < kMaxZipNames) {
        if (!local_header_at(n)) {
            ++n;
            continue;
        }
        // With a name of 8 bytes and no extra field, a header at 0 has its name in bytes 30 to 37,
        // and the walk resumes at 38.
        const std::size_t name_len = le16(bytes.data() + n + 26);
        const std::size_t extra_len = le16(bytes.data() + n + 28);
        // A name that runs past the bytes read is left out rather than shown cut short.
        if (name_len != 0 && n + 30 + name_len <= bytes.size()) {
            std::string member = utf8_lossy(ByteView(bytes.subspan(n + 30, name_len)));
            if (!member.empty()) names.push_back(std::move(member));
        }
        // The member's data is not skipped: its size may be unknown here
        // (a data descriptor follows it), so the walk goes on byte by byte.
        n += 30 + name_len + extra_len;
    }
    std::string out = std::string(label) + "\nArquivo: " + file;
    if (names.empty()) return out;
    out += "\n\nConteúdo interno:\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += '\n';
        out += "• ";
        out += names[i];
    }
    return out;
}

std::string hex_dump_preview(std::span<const std::uint8_t> bytes, std::string_view name, std::uint64_t size) {
    std::string out = "Arquivo: " + std::string(name) + " (" + std::to_string(size) + " bytes)\n\n";
    const std::size_t shown = std::min(bytes.size(), kHexDumpBytes);
    for (std::size_t line = 0; line < shown; line += 16) {
        out.push_back('0');
        out.push_back('0');
        // One byte is enough for the offset: `shown` is at most 256, so the last line starts at
        // 240 and reads "00f0". A higher kHexDumpBytes would make the offsets wrap.
        append_hex_byte(out, static_cast<std::uint8_t>(line));
        out += ": ";
        for (std::size_t i = line; i < std::min(shown, line + 16); ++i) {
            append_hex_byte(out, bytes[i]);
            out.push_back(' ');
        }
        out.push_back('\n');
    }
    return out;
}

std::string preview_body(const PreviewKind& kind, std::span<const std::uint8_t> bytes, std::string_view ext_lower,
                         std::string_view name, std::uint64_t size) {
    switch (kind.form) {
        case PreviewForm::raw: return std::string(bytes.begin(), bytes.end());
        case PreviewForm::text: return decode_text_preview(bytes);
        case PreviewForm::package: return describe_zip_preview(bytes, ext_lower, name, size);
        // Leaves the switch for the dump below, which is also the answer for any form without a
        // case.
        case PreviewForm::hex: break;
    }
    return hex_dump_preview(bytes, name, size);
}

std::string disk_not_connected_text(std::string_view device_path) {
    return "O disco deste scan não está conectado (" + std::string(device_path) +
           "): conecte-o para ver e recuperar os arquivos.";
}

}  // namespace quarno::gui
