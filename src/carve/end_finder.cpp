#include "carve/end_finder.hpp"

#include "carve/end_walk.hpp"

namespace quarno::carve {

CarveEnd find_carved_file_end(source::SourceWindow& window, FileKind kind, KindMask wanted) {
    walk::Walk w(window);
    CarveEnd end;
    switch (kind) {
    case FileKind::Jpg: end = walk::jpg_end(w); break;
    case FileKind::Png: end = walk::png_end(w); break;
    case FileKind::Pdf: end = walk::pdf_end(w); break;
    // The signature test cannot tell the three apart; the central directory can.
    case FileKind::Zip:
    case FileKind::Docx:
    case FileKind::Xlsx: end = walk::zip_end(w); break;
    case FileKind::Xml: end = walk::xml_end(w); break;
    case FileKind::Mp4: end = walk::mp4_end(w); break;
    case FileKind::Mp3: end = walk::mp3_end(w); break;
    case FileKind::Rar: end = walk::rar_end(w); break;
    case FileKind::Txt: end = walk::txt_end(w); break;
    default: return walk::invalid(kind);
    }
    // A zip that proves to be a docx is dropped when only zip is wanted, and
    // the reverse: the kind that counts is the one found, not the one asked.
    if (end.status != CarveStatus::Invalid && !mask_has(wanted, end.kind)) end.status = CarveStatus::Invalid;
    return end;
}

}  // namespace quarno::carve
