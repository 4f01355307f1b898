#pragma once
// Puts a fuzz input into a memfd and serves it as a DeviceSource, so that
// readers meet it through the real positioned-read path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "source/device_source.hpp"

inline std::optional<quarno::source::DeviceSource> fuzz_source(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("quarno-fuzz", MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    quarno::source::DeviceSource src;
    src.handle = quarno::platform::FileHandle(fd);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    src.size = size;
    src.sector_size = 512;
    return src;
}
