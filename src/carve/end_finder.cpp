#include "carve/end_finder.hpp"

namespace quarno::carve {

// Placeholder until the per-kind walks land: nothing is accepted.
CarveEnd find_carved_file_end(source::SourceWindow&, FileKind kind, KindMask) {
    return CarveEnd{0, kind, CarveStatus::Invalid};
}

}  // namespace quarno::carve
