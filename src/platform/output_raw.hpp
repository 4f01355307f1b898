#pragma once
// The part of OutputFile that each backend supplies: creating, writing and
// closing a file with the system's own calls. The write buffer above it is the
// same on every system and lives once, in output_buffer.cpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/file.hpp"
#include "platform/output.hpp"

namespace quarno::platform::detail {

struct RawOutput;  // the backend's open file

struct RawOutputClose {
    void operator()(RawOutput* f) const noexcept;  // closes without reporting
};
using RawOutputPtr = std::unique_ptr<RawOutput, RawOutputClose>;

// Creates (or truncates) `path` for writing; with `no_follow` a symbolic link
// in its last component is refused instead of followed. With `vet`, the file
// is opened as it is, judged by its identity, and only then truncated.
Result<RawOutputPtr> open_raw_output(const std::string& path, bool no_follow, const OutputVet* vet);

// Cuts the file to `size` bytes and goes on writing from there.
Status truncate_raw_output(RawOutput& f, std::uint64_t size);

// Creates `path` only when no file, folder or link of that name exists, never
// following a link; nullopt when the name is taken.
Result<std::optional<RawOutputPtr>> open_raw_output_new(const std::string& path);

// Writes all `n` bytes, or fails with the system's error.
Status write_raw_output(RawOutput& f, const std::uint8_t* p, std::size_t n);

// Copies up to `n` bytes of `source` from `offset` to the end of `f` inside the
// system; gives how many were copied (0 where the system offers no such copy).
std::uint64_t copy_raw_output(RawOutput& f, const FileHandle& source, std::uint64_t offset, std::uint64_t n);

}  // namespace quarno::platform::detail
