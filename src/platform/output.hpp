#pragma once
// Writing the program's own outputs (carved files, reports) and making
// folders. Never used on a source: sources only ever go through file.hpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quarno::platform {

// A file created (or truncated) for writing, with its own write buffer.
class OutputFile {
public:
    // With `no_follow`, a symbolic link standing at `path` is refused (an
    // error) rather than followed to whatever it names.
    static Result<OutputFile> create(const std::string& path, std::size_t buffer_capacity, bool no_follow = false);

    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) noexcept;
    ~OutputFile();  // closes without reporting; call flush() first to see errors

    Status write(std::span<const std::uint8_t> bytes);
    Status write(std::string_view text);
    Status flush();
    // Drops what is buffered and cuts the file back to `size` bytes (what
    // was on disk before a write that failed part way), so the file ends at
    // a place its writer chose.
    Status cut_to(std::uint64_t size);

private:
    struct Impl;
    explicit OutputFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Creates `path` and every missing folder above it (an existing folder is fine).
Status create_dir_all(const std::string& path);

// Whether standard error is an interactive terminal (and, on Windows, one
// that understands ANSI escapes).
bool stderr_is_terminal();

}  // namespace quarno::platform
