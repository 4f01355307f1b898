/*
 * Builds the names of carved files, their paths inside the output folder and their report lines,
 * all from the same kind names.
 */
#include "cli/report_csv.hpp"

#include <fmt/format.h>

namespace quarno::cli {

std::string carved_file_name(std::uint64_t number, std::uint64_t offset, bool partial, carve::FileKind kind) {
    // The width of 12 includes the "0x", so 0x100000 is padded to "0x0000100000"; longer numbers
    // widen the name instead of being cut.
    return fmt::format("recovered_{:08}_{:#012x}{}.{}", number, offset, partial ? "_partial" : "",
                       carve::file_kind_name(kind));
}

std::string carved_relative_path(carve::FileKind kind, const std::string& file_name) {
    return fmt::format("{}/{}", carve::file_kind_name(kind), file_name);
}

std::string report_row(std::uint64_t number, carve::FileKind kind, std::uint64_t offset, std::uint64_t length,
                       bool partial, const std::string& relative_path) {
    // The field order must match kReportHeader; the offset is written twice, as 4096 and 0x1000
    // for example.
    return fmt::format("{},{},{},{:#x},{},{},{}\n", number, carve::file_kind_name(kind), offset, offset, length,
                       partial ? "parcial" : "ok", relative_path);
}

}  // namespace quarno::cli
