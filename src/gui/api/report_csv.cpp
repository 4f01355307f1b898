/*
 * Builds the CSV report in memory: build_report_csv starts from the header, passes over carving
 * finds and appends one report_csv_line per remaining entry, whose name, folder and extension go
 * through report_csv_field.
 */
#include "gui/api/report_csv.hpp"

#include <cstdio>

#include "fs/entry/entry_lists.hpp"

namespace quarno::gui {

std::string report_csv_field(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 1);
    // Only the first character decides: "=A1,B2" becomes "'=A1_B2", while "A=1" stays as it is.
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@')) out += '\'';
    for (const char c : value) out += (c == ',' || c == '\r' || c == '\n') ? '_' : c;
    return out;
}

std::string report_csv_line(const fs::RecoveredEntry& entry) {
    char offset[24];
    // Offset 4096 gives "0x1000"; the longest 64-bit value needs 19 bytes with its terminator, so
    // 24 are enough.
    std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(entry.offset));
    std::string line = std::to_string(entry.id);
    for (const std::string_view field : {std::string_view(entry.name), std::string_view(entry.folder),
                                         std::string_view(entry.ext)}) {
        line += ',';
        line += report_csv_field(field);
    }
    line += ',' + std::to_string(entry.size) + ',' + entry.source_layer + ',' + entry.status + ',' + offset + '\n';
    return line;
}

ReportCsv build_report_csv(fs::EntryView entries) {
    ReportCsv report;
    report.text = kReportHeader;
    for (const fs::RecoveredEntry& e : entries) {
        if (e.source_layer == fs::kCarvingLayer) continue;
        report.text += report_csv_line(e);
        ++report.lines;
    }
    return report;
}

}  // namespace quarno::gui
