// Every end finder on arbitrary bytes split by about 1 MiB of zeros, so that
// their structures straddle the window's growth step. One leading byte picks
// the kind and, for the ZIP family, which of zip, docx and xlsx are wanted.
#include "end_finder_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quarno::carve::FileKind;
    if (size < 1) return 0;
    const auto kind = static_cast<FileKind>(data[0] % quarno::carve::kKindCount);
    auto wanted = quarno::carve::kAllKinds;
    if ((data[0] & 0x80) && quarno::fuzzing::zip_family(kind))
        wanted = static_cast<quarno::carve::KindMask>(quarno::carve::kind_bit(kind));
    return quarno::fuzzing::run_end_finder(data + 1, size - 1, kind, wanted, quarno::fuzzing::Gap::Inserted);
}
