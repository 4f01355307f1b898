#pragma once
// Names of carved files and the rows of report.csv.
#include <cstdint>
#include <string>

#include "carve/file_kind.hpp"

namespace quarno::cli {

inline constexpr const char* kReportHeader = "id,tipo,offset,offset_hex,tamanho,status,arquivo\n";

// "recovered_00000003_0x0000100000.pdf", with "_partial" before the dot for a
// file whose end was not found.
std::string carved_file_name(std::uint64_t number, std::uint64_t offset, bool partial, carve::FileKind kind);

// "{kind}/{file name}", relative to the output folder.
std::string carved_relative_path(carve::FileKind kind, const std::string& file_name);

std::string report_row(std::uint64_t number, carve::FileKind kind, std::uint64_t offset, std::uint64_t length,
                       bool partial, const std::string& relative_path);

}  // namespace quarno::cli
