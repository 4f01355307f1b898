// OutputFile's write buffer, shared by every backend: only opening, raw
// writing and closing differ between systems (output_raw.hpp).
#include <utility>

#include "platform/output.hpp"
#include "platform/output_raw.hpp"

namespace quarno::platform {

// The buffer never holds more than `capacity`: write() empties it before bytes that would not fit,
// so the space reserved in wrap() is not outgrown.
struct OutputFile::Impl {
    detail::RawOutputPtr file;
    std::vector<std::uint8_t> buffer;
    std::size_t capacity = 0;
};

OutputFile::OutputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr cannot destroy it from the header
// alone. A moved-from file has no Impl, so it may only be destroyed or assigned to.
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::wrap(detail::RawOutputPtr file, std::size_t buffer_capacity) {
    auto impl = std::make_unique<Impl>();
    impl->file = std::move(file);
    impl->capacity = buffer_capacity;
    impl->buffer.reserve(buffer_capacity);
    return OutputFile(std::move(impl));
}

Result<OutputFile> OutputFile::create(const std::string& path, std::size_t buffer_capacity, bool no_follow,
                                      const OutputVet* vet) {
    auto file = detail::open_raw_output(path, no_follow, vet);
    if (!file) return std::unexpected(std::move(file.error()));
    return wrap(std::move(*file), buffer_capacity);
}

Result<std::optional<OutputFile>> OutputFile::create_new(const std::string& path, std::size_t buffer_capacity) {
    auto file = detail::open_raw_output_new(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // A taken name is a success holding an empty optional, which keeps it apart from a system
    // error.
    if (!*file) return std::optional<OutputFile>();
    return std::optional<OutputFile>(wrap(std::move(**file), buffer_capacity));
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
    Impl& f = *impl_;
    // With a capacity of 4096 and 4000 bytes held, 200 more send the 4000 out and are then
    // buffered alone; 5000 more would follow the 4000 straight to the file. Flushing first keeps
    // the bytes in order.
    if (f.buffer.size() + bytes.size() > f.capacity) {
        if (auto s = flush(); !s) return s;
        if (bytes.size() >= f.capacity) return detail::write_raw_output(*f.file, bytes.data(), bytes.size());
    }
    f.buffer.insert(f.buffer.end(), bytes.begin(), bytes.end());
    return {};
}

Status OutputFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::uint64_t OutputFile::copy_from(const FileHandle& source, std::uint64_t offset, std::uint64_t length) {
    // The copy lands after what the buffer holds, so that goes out first.
    if (!flush()) return 0;
    return detail::copy_raw_output(*impl_->file, source, offset, length);
}

Status OutputFile::cut_to(std::uint64_t size) {
    // Buffered bytes are dropped, not written, since they belong after the point being cut.
    impl_->buffer.clear();
    return detail::truncate_raw_output(*impl_->file, size);
}

Status OutputFile::flush() {
    Impl& f = *impl_;
    if (f.buffer.empty()) return {};
    auto s = detail::write_raw_output(*f.file, f.buffer.data(), f.buffer.size());
    // Cleared even after a failure: part may already be on disk, and a later flush must not write
    // it twice. cut_to() can then restore a known end.
    f.buffer.clear();
    return s;
}

}  // namespace quarno::platform
