#pragma once
// Previews of found files: which bytes to read for a kind and the answer the
// web view gets for them. Raw kinds (pictures, PDF, video, audio) are sent as
// they are; text kinds as cleaned-up text; ZIP and Office packages as a list
// of their members; everything else as a hexadecimal dump.
//
// A preview never runs script in the program's origin: no kind is ever sent
// as HTML, XHTML or SVG. An .html or .svg file is shown as text or a dump,
// and a file that only claims to be a picture is sent with the picture's type.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarno::gui {

inline constexpr std::uint64_t kTextPreviewCap = 256 * 1024;
inline constexpr std::uint64_t kPreviewCap = 3 * 1024 * 1024;
inline constexpr std::uint64_t kLargePreviewCap = 6 * 1024 * 1024;
inline constexpr std::size_t kHexDumpBytes = 256;
inline constexpr std::size_t kMaxZipNames = 25;

inline constexpr std::string_view kPreviewNotFound = "Nao encontrado";
inline constexpr std::string_view kEmptyFileText = "(Arquivo vazio ou setores sobrescritos no disco)";
inline constexpr std::string_view kNoReadableText = "(Sem texto legível — setores podem estar sobrescritos)";

// A saved scan whose disk is not connected has nothing to read its files
// from: what the preview and the recovery say then, naming the disk. The
// preview answers it with status 400 as {"error": …}.
std::string disk_not_connected_text(std::string_view device_path);

enum class PreviewForm { raw, text, package, hex };

struct PreviewKind {
    PreviewForm form;
    std::uint64_t cap;              // bytes read at most
    std::string_view content_type;  // of the answer
};

// The kind of preview for an extension (ASCII case ignored).
PreviewKind preview_kind(std::string_view ext);

// The preview text of a text file's first bytes: the empty-file notice when
// every byte is 0; UTF-16 after a byte-order mark (FE FF or FF FE), UTF-8
// otherwise (invalid sequences as U+FFFD); control characters stripped; the
// no-text notice when only white space is left.
std::string decode_text_preview(std::span<const std::uint8_t> bytes);

// 16-bit units read two bytes at a time, high byte first; a trailing odd
// byte is ignored.
std::u16string utf16be_decode(std::span<const std::uint8_t> bytes);

// The text without characters U+0000..U+001F and U+007F..U+009F, except tab,
// line feed and carriage return.
std::string strip_control_chars(std::string_view text);

// The member list of a ZIP, docx or xlsx from its first bytes: a label, the
// file's name and size, then up to 25 member names from the local headers
// met walking the bytes; a warning when the bytes do not start with a local
// header.
std::string describe_zip_preview(std::span<const std::uint8_t> bytes, std::string_view ext_lower,
                                 std::string_view name, std::uint64_t size);

// "Arquivo: <name> (<size> bytes)", a blank line, then the first 256 bytes,
// 16 per line, each line "oooo: " and "hh " per byte.
std::string hex_dump_preview(std::span<const std::uint8_t> bytes, std::string_view name, std::uint64_t size);

// The answer's body for the bytes read for a kind.
std::string preview_body(const PreviewKind& kind, std::span<const std::uint8_t> bytes, std::string_view ext_lower,
                         std::string_view name, std::uint64_t size);

}  // namespace quarno::gui
