// The ZIP-family end finder on arbitrary bytes behind windows of every shape.
// One leading byte picks the kind asked for (zip, docx or xlsx) and which of
// the three are wanted, so the refinement and the wanted-kinds rule are both
// exercised.
#include "end_finder_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quarno::carve::FileKind;
    if (size < 1) return 0;
    const FileKind asked = static_cast<FileKind>(static_cast<unsigned>(FileKind::Zip) + data[0] % 3);
    auto wanted = static_cast<quarno::carve::KindMask>(((data[0] >> 2) & 7) << static_cast<unsigned>(FileKind::Zip));
    if (wanted == 0) wanted = quarno::carve::kAllKinds;
    return quarno::fuzzing::run_end_finder(data + 1, size - 1, asked, wanted);
}
