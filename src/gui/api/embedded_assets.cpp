#include "gui/api/embedded_assets.hpp"

// The build passes the two files' paths; the assembler copies their bytes
// into read-only data. (A source file holding .incbin is never served from
// the compiler cache, so a changed page is always rebuilt.)
#ifndef QUARNO_PAGE_FILE
#error "QUARNO_PAGE_FILE must name the page to embed"
#endif
#ifndef QUARNO_FONT_FILE
#error "QUARNO_FONT_FILE must name the font to embed"
#endif

#define QUARNO_EMBED(name, file)                     \
    asm(".section .rodata\n"                         \
        ".balign 16\n"                               \
        ".global " #name "_begin\n" #name "_begin:\n" \
        ".incbin \"" file "\"\n"                     \
        ".global " #name "_end\n" #name "_end:\n"     \
        ".byte 0\n"                                  \
        ".previous\n");

QUARNO_EMBED(quarno_page, QUARNO_PAGE_FILE)
QUARNO_EMBED(quarno_font, QUARNO_FONT_FILE)

extern "C" const char quarno_page_begin[], quarno_page_end[];
extern "C" const char quarno_font_begin[], quarno_font_end[];

namespace quarno::gui {

std::string_view embedded_page() {
    return {quarno_page_begin, static_cast<std::size_t>(quarno_page_end - quarno_page_begin)};
}

std::string_view embedded_font() {
    return {quarno_font_begin, static_cast<std::size_t>(quarno_font_end - quarno_font_begin)};
}

}  // namespace quarno::gui
