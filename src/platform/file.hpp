#pragma once
// Read-only access to files and raw disks. This is the only place (with its
// two backends) that opens anything for the recovery core, and it has no way
// to write: handles are opened for reading only, with full sharing on Windows.
//
// A FileHandle may be read from several threads at once: every read is
// positioned and carries its own offset, so no cursor is shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quarno::platform {

class FileHandle {
public:
    using Native = std::intptr_t;  // a file descriptor, or a Windows HANDLE
    static constexpr Native kInvalid = -1;

    FileHandle() = default;
    explicit FileHandle(Native native) : native_(native) {}
    FileHandle(FileHandle&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    Native native() const { return native_; }
    bool valid() const { return native_ != kInvalid; }

private:
    Native native_ = kInvalid;
};

struct FileInfo {
    std::uint64_t size = 0;
    // The device's logical sector size for block devices; 0 for plain files.
    std::uint64_t sector_size = 0;
    bool is_block_device = false;
};

// Why a path that exists is not read: only a disk or a file holds what the
// program reads. (Opening a FIFO with no writer would wait for ever, and a
// character device such as /dev/zero has no size and no end.)
inline constexpr std::string_view kRefusedPipe = "é um pipe (FIFO), não um disco nem um arquivo de imagem";
inline constexpr std::string_view kRefusedCharacterDevice =
    "é um dispositivo de caracteres, não um disco nem um arquivo de imagem";
inline constexpr std::string_view kRefusedSocket = "é um socket, não um disco nem um arquivo de imagem";
inline constexpr std::string_view kRefusedOther = "não é um disco nem um arquivo de imagem";

// Opens `path` (UTF-8) for reading only, without ever waiting: a disk (a
// block device, or a raw disk on Windows) or a regular file. A directory is
// refused with the system's message, as it is on Windows, rather than read
// as an empty file; a FIFO, a character device, a socket or anything else
// with the texts above.
Result<FileHandle> open_read_only(const std::string& path);

// Size of a plain file, or size and logical sector size of a block device.
Result<FileInfo> file_info(const FileHandle& handle);

// One positioned read of up to `len` bytes at `offset`. Gives the number of
// bytes read; 0 means the end of the file (the system's end-of-file errors are
// folded into 0). Interrupted reads are retried.
Result<std::size_t> read_some_at(const FileHandle& handle, void* buffer, std::size_t len,
                                 std::uint64_t offset);

}  // namespace quarno::platform
