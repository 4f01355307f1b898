/*
 * Turns the text of the platform's disk query into records for display and for JSON. list_disks()
 * fetches the text and hands it to parse_disk_list(), which repairs its UTF-8, walks it line by
 * line, cuts lines at the bars and lets make_record() build ids, paths and labels. A failed query
 * and a reply without usable lines both end as an empty list, so callers cannot tell them apart.
 */
#include "source/disk_list.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/disks.hpp"

namespace quarno::source {
namespace {

std::vector<std::string_view> split_bars(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto bar = line.find('|', start);
        // Without a further bar, `bar - start` is a huge count that substr cuts to what is left,
        // so the last field needs no case of its own. "a||b" gives three fields, the middle one
        // empty, and an empty line gives one empty field.
        fields.push_back(line.substr(start, bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return fields;
}

DiskInfo make_record(std::string_view number, std::string_view name, std::string_view size,
                     std::string_view bus) {
    DiskInfo d;
    d.id = fmt::format("disk{}", number);
    d.device_path = fmt::format("\\\\.\\PhysicalDrive{}", number);
    d.external = ascii_lower(bus) == "usb";
    if (!name.empty())
        d.label = fmt::format("{} (Disk {})", name, number);
    else
        d.label = fmt::format("{} (PhysicalDrive{})", d.external ? "Disco Externo" : "Disco Interno", number);
    const auto bytes = parse_u64(size);
    // Decimal units: 500107862016 bytes become "500.1 GB". A size that is no number shows as "0.0
    // GB" and the disk stays listed.
    d.size_text = fmt::format("{:.1f} GB", bytes ? static_cast<double>(*bytes) / 1e9 : 0.0);
    return d;
}

}  // namespace

std::vector<DiskInfo> parse_disk_list(std::string_view raw) {
    // Owns the bytes that `rest`, `line` and the fields point into, so it must outlive the loop.
    const std::string text = utf8_lossy(raw);
    std::vector<DiskInfo> disks;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto fields = split_bars(trim(line));
        // Drops blank lines too; fields after the fourth are ignored.
        if (fields.size() < 4) continue;
        disks.push_back(make_record(trim(fields[0]), trim(fields[1]), trim(fields[2]), trim(fields[3])));
    }
    return disks;
}

std::vector<DiskInfo> list_disks() {
    const auto output = platform::query_disk_list_text();
    return output ? parse_disk_list(*output) : std::vector<DiskInfo>{};
}

nlohmann::ordered_json serialize_disk_info(const DiskInfo& d) {
    nlohmann::ordered_json j;
    j["id"] = d.id;
    j["device_path"] = d.device_path;
    j["label"] = d.label;
    j["size_text"] = d.size_text;
    j["external"] = d.external;
    return j;
}

}  // namespace quarno::source
