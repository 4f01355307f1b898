/*
 * Builds a file name from a title found inside a PDF or XML file. suggest_name_from_content
 * filters the entry, reads the head of the file and hands its text to xml_slug or pdf_title, which
 * cut out the raw title and pass it to title_slug. A step that finds nothing gives an empty
 * optional, which travels back up and leaves the name as it was.
 */
#include "engine/recovery/name_suggest.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/recovery/extract.hpp"
#include "core/unicode_alnum.hpp"

namespace quarno::engine {
namespace {

// Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z'. No byte of a multi-byte UTF-8 character lands in
// that range, so accented letters do not count.
bool has_ascii_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

std::optional<std::string> xml_slug(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
        {"<xNome>", "</xNome>"}, {"<title>", "</title>"}, {"<Title>", "</Title>"}};
    // The order of the tags is their priority. The first one that yields text decides: if
    // title_slug rejects that text, the later tags are not tried.
    for (const auto& [open_tag, close_tag] : kTags)
        if (auto title = text_between_tags(text, open_tag, close_tag)) return title_slug(*title);
    return std::nullopt;
}

}  // namespace

std::string sanitize_name_spaces(std::string_view text) {
    std::u32string chars = utf8_to_scalars(text);
    for (char32_t& c : chars)
        if (!is_unicode_alphanumeric(c) && c != U' ' && c != U'-' && c != U'_') c = U' ';
    return scalars_to_utf8(chars);
}

std::optional<std::string> title_slug(std::string_view title) {
    const std::u32string clean = utf8_to_scalars(sanitize_name_spaces(title));
    // Only ' ' is white space once the text is sanitized.
    std::u32string joined;
    // "Q3 report: final" arrives here as "Q3 report  final" and leaves as "Q3_report_final", since
    // a run of spaces adds a single underscore.
    for (std::size_t i = 0; i < clean.size();) {
        const std::size_t start = clean.find_first_not_of(U' ', i);
        if (start == std::u32string::npos) break;
        std::size_t end = clean.find(U' ', start);
        if (end == std::u32string::npos) end = clean.size();
        if (!joined.empty()) joined += U'_';
        joined.append(clean, start, end - start);
        i = end;
    }
    if (joined.empty()) return std::nullopt;
    // The limit counts whole characters, underscores included, so no UTF-8 sequence is split. The
    // letter test follows the cut: a title whose first ASCII letter lies beyond it gives nothing.
    if (joined.size() > kSlugMaxChars) joined.resize(kSlugMaxChars);
    std::string slug = scalars_to_utf8(joined);
    if (!has_ascii_letter(slug)) return std::nullopt;
    return slug;
}

std::optional<std::string> pdf_title(std::string_view text, std::size_t title_pos) {
    constexpr std::size_t kKeyLength = 6;  // "/Title"
    // Testing the position first keeps the subtraction from wrapping.
    if (title_pos > text.size() || text.size() - title_pos < kKeyLength) return std::nullopt;
    const std::size_t open = text.find('(', title_pos + kKeyLength);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return title_slug(text.substr(open + 1, close - open - 1));
}

std::optional<std::string> text_between_tags(std::string_view text, std::string_view open_tag,
                                             std::string_view close_tag) {
    const std::size_t open = text.find(open_tag);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t start = open + open_tag.size();
    const std::size_t close = text.find(close_tag, start);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = trim(text.substr(start, close - start));
    if (inner.size() <= 2) return std::nullopt;
    return std::string(inner);
}

void suggest_name_from_content(const source::DeviceSource& source, fs::RecoveredEntry& entry) {
    if (entry.ext != "pdf" && entry.ext != "xml") return;
    if (entry.status == "overwritten" || entry.size == 0) return;
    const std::size_t dot = entry.name.rfind('.');
    const std::string_view stem = std::string_view(entry.name).substr(0, dot);
    // A renamed entry carries the slug's letters in its stem, so a second call stops here.
    if (has_ascii_letter(stem)) return;

    const std::vector<std::uint8_t> head = read_entry_bytes(source, entry, kNameProbeBytes);
    if (head.empty()) return;
    const std::string text = utf8_lossy(ByteView(head));

    std::optional<std::string> slug;
    if (entry.ext == "xml") {
        slug = xml_slug(text);
    } else if (const std::size_t at = text.find("/Title"); at != std::string::npos) {
        slug = pdf_title(text, at);
    }
    if (!slug) return;

    const std::u32string stem_chars = utf8_to_scalars(stem);
    // With the title "Annual Report", "00012345.pdf" becomes "Annual_Report_012345.pdf". A name
    // like ".pdf" has an empty stem and gets no suffix.
    const std::size_t keep = std::min<std::size_t>(6, stem_chars.size());
    const std::string suffix = scalars_to_utf8(std::u32string_view(stem_chars).substr(stem_chars.size() - keep));
    entry.name = suffix.empty() ? fmt::format("{}.{}", *slug, entry.ext)
                                : fmt::format("{}_{}.{}", *slug, suffix, entry.ext);
}

}  // namespace quarno::engine
