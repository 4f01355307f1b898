#pragma once
// The CSV report the desktop exports: a header, then one line per found file
// that is not a "Carving" find, in the job's order.
//
// Names, folders and extensions come from the disk, and the report is opened
// in spreadsheets: a comma, carriage return or line feed in them becomes '_'
// (a name must neither add a column nor split a row), and a value that begins
// with '=', '+', '-' or '@' gets a leading "'" so that no spreadsheet runs it
// as a formula. Nothing else is quoted.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fs/entry/entry_list.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::gui {

inline constexpr std::string_view kReportHeader = "id,nome,pasta,extensao,tamanho_bytes,camada,status,offset_hex\n";

// A text value of the report, made safe as described above.
std::string report_csv_field(std::string_view value);

// One line of the report, ending with a line feed.
std::string report_csv_line(const fs::RecoveredEntry& entry);

struct ReportCsv {
    std::string text;         // the header and every line
    std::uint64_t lines = 0;  // lines after the header
};

ReportCsv build_report_csv(fs::EntryView entries);

}  // namespace quarno::gui
