#pragma once
// Measuring a carved file: each kind's structural walk over a fresh window that
// starts at the signature, giving the file's length, its (possibly refined)
// kind and whether its end was found.
#include <cstdint>

#include "carve/file_kind.hpp"
#include "source/source_window.hpp"

namespace quarno::carve {

enum class CarveStatus : std::uint8_t { Truncated = 0, Complete = 1, Invalid = 2 };

struct CarveEnd {
    std::uint64_t length = 0;  // bytes from the window's base; meaningless when invalid
    FileKind kind = FileKind::Jpg;
    CarveStatus status = CarveStatus::Invalid;
};

// Walks the file of `kind` at the window's base. A ZIP archive may come back
// as docx or xlsx; an outcome whose final kind is not in `wanted` is invalid.
// Never fails: unreadable sectors are zeros here, counted in the window.
CarveEnd find_carved_file_end(source::SourceWindow& window, FileKind kind, KindMask wanted);

}  // namespace quarno::carve
