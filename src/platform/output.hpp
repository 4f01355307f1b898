#pragma once
// Writing the program's own outputs (carved files, reports) and making
// folders. Never used on a source: sources only ever go through file.hpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/file.hpp"
#include "platform/output_target.hpp"

namespace quarno::platform {

// Judges a file about to be written from what the opened name really is
// (after links, at the moment of opening): an error refuses it, and the file
// is closed with its bytes untouched. Where the system allows, the folder the
// name is in is shown first (a Directory identity), before anything is made
// in it, and an existing name that is not a regular file is shown without
// being opened for writing.
using OutputVet = std::function<Status(const FileIdentity&)>;

namespace detail {
struct RawOutput;
struct RawOutputClose;
}  // namespace detail

// A file created (or truncated) for writing, with its own write buffer.
class OutputFile {
public:
    // With `no_follow`, a symbolic link standing at `path` is refused (an
    // error) rather than followed to whatever it names. With `vet`, the file
    // is opened without cutting it, shown to `vet`, and cut only once it is
    // accepted; its refusal is the error given back, unchanged (see OutputVet
    // for what it is shown).
    static Result<OutputFile> create(const std::string& path, std::size_t buffer_capacity, bool no_follow = false,
                                     const OutputVet* vet = nullptr);

    // Creates `path` only when nothing is there yet: an existing file, folder
    // or symbolic link (even a dangling one) is never opened, followed or
    // truncated, and gives nullopt instead. Other failures carry the system's
    // message.
    static Result<std::optional<OutputFile>> create_new(const std::string& path, std::size_t buffer_capacity);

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

    // Appends up to `length` bytes of `source` from `offset` on, copied by the
    // system without passing through the program where it can (two files on
    // Linux). Gives how many it copied: fewer, even 0, when the system cannot
    // or meets an error (an unreadable sector, a full disk); the caller then
    // carries on with reads and writes of its own, which report real errors.
    std::uint64_t copy_from(const FileHandle& source, std::uint64_t offset, std::uint64_t length);

private:
    struct Impl;
    explicit OutputFile(std::unique_ptr<Impl> impl);
    static OutputFile wrap(std::unique_ptr<detail::RawOutput, detail::RawOutputClose> file,
                           std::size_t buffer_capacity);
    std::unique_ptr<Impl> impl_;
};

// Creates `path` and every missing folder above it (an existing folder is fine).
Status create_dir_all(const std::string& path);

// Whether standard error is an interactive terminal (and, on Windows, one
// that understands ANSI escapes).
bool stderr_is_terminal();

}  // namespace quarno::platform
