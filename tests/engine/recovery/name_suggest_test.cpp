// Names for numbered PDF and XML finds, taken from their content.
#include <gtest/gtest.h>

#include "engine/recovery/name_suggest.hpp"
#include "engine/extract_fixtures.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::make_entry;
using enginefiles_test::TempDir;
using fs::ByteRun;

// An image with each content at its own 64 KiB slot, opened as a source.
class ContentImage {
public:
    // Unused bytes are spaces, which hold no tag, key or parenthesis, so a title left open in its
    // slot stays open. The extra 4096 bytes give the source some readable space after the last
    // slot.
    explicit ContentImage(const std::vector<std::string>& contents) {
        std::vector<std::uint8_t> bytes(contents.size() * kSlot + 4096, ' ');
        for (std::size_t i = 0; i < contents.size(); ++i)
            std::copy(contents[i].begin(), contents[i].end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * kSlot));
        enginefiles_test::write_bytes(dir_ / "img", bytes);
        auto src = source::open_source((dir_ / "img").string());
        // A gtest ASSERT cannot be used in a constructor, and source() would dereference an empty
        // pointer if the test went on.
        if (!src) std::abort();
        src_ = *src;
    }
    // A content must fit in its slot, or it runs into the next one. The longest here is a little
    // over 9000 bytes.
    static constexpr std::uint64_t kSlot = 1 << 16;
    const source::DeviceSource& source() const { return *src_; }

private:
    // Declared before src_, so it is destroyed after it: the source goes before the directory its
    // image lies in.
    TempDir dir_;
    source::SourcePtr src_;
};

// One row of the rename table. The expected name equals the original where the rule must not act;
// status and size come last so that most rows can leave them out.
struct SuggestCase {
    const char* what;
    std::string name;
    std::string content;  // at the entry's offset
    std::string expected;
    std::string status = "deleted";
    // Larger than the 8192 bytes searched and smaller than a slot, so the default size neither
    // hides a title nor reaches the next content.
    std::uint64_t size = 20000;
};

// A new name is the title's slug, an underscore, the last six characters of the stem and the
// suffix: 00012345.pdf gives 012345 after the slug. A stem of six characters or fewer is kept
// whole, and an empty one drops the underscore too. FOTO.pdf has a good title and still keeps its
// name.
TEST(SuggestNameFromContent, RenamesNumberedPdfAndXmlFindsFromTheirTitles) {
    // Puts /Title at byte 9004, past the search limit but well inside the 20000-byte entry, so the
    // limit alone hides it.
    const std::string long_title(9000, 'x');
    const std::vector<SuggestCase> cases = {
        {"pdf title", "00012345.pdf", "%PDF-1.4\n1 0 obj\n<< /Title (Relatório Anual 2023) >>",
         "Relatório_Anual_2023_012345.pdf"},
        {"stem with letters", "FOTO.pdf", "%PDF-1.4 /Title (Relatório Anual 2023)", "FOTO.pdf"},
        {"xNome first", "0001.xml", "<nfe><xNome>Empresa Exemplo Ltda</xNome><title>Outra</title>",
         "Empresa_Exemplo_Ltda_0001.xml"},
        {"two-byte xNome, then title", "0002.xml", "<xNome>AB</xNome><title>Nota Fiscal</title>",
         "Nota_Fiscal_0002.xml"},
        {"blank title, then Title", "0003.xml", "<title>   </title><Title>Outro Titulo</Title>",
         "Outro_Titulo_0003.xml"},
        {"tags are case-sensitive", "0004.xml", "<TITLE>Nada Aqui</TITLE>", "0004.xml"},
        {"digits-only title", "0005.pdf", "%PDF /Title (2023)", "0005.pdf"},
        {"long title cut to 36 characters", "0006.pdf",
         "%PDF /Title (Relatorio de Atividades do Segundo Semestre de 2023)",
         "Relatorio_de_Atividades_do_Segundo_S_0006.pdf"},
        {"hex title: the next parenthesis anywhere", "0007.pdf",
         "%PDF /Title <FEFF0041> /Author (Fulano de Tal)", "Fulano_de_Tal_0007.pdf"},
        {"no /Title", "0008.pdf", "%PDF /Author (Fulano de Tal)", "0008.pdf"},
        {"no closing parenthesis", "0009.pdf", "%PDF /Title (Sem fim", "0009.pdf"},
        {"title beyond the first 8192 bytes", "0010.pdf", "%PDF" + long_title + "/Title (Tarde Demais)", "0010.pdf"},
        {"overwritten entries are left alone", "0011.pdf", "%PDF /Title (Sobrescrito)", "0011.pdf", "overwritten"},
        {"empty files are left alone", "0012.pdf", "%PDF /Title (Vazio)", "0012.pdf", "active", 0},
        {"other kinds are left alone", "0013.txt", "/Title (Texto)", "0013.txt"},
        {"short stem kept whole", "7.pdf", "%PDF /Title (Contrato)", "Contrato_7.pdf"},
        {"no stem, no suffix", ".pdf", "%PDF /Title (Contrato)", "Contrato.pdf"},
        {"stem without a dot", "123456789", "%PDF /Title (Contrato)", "Contrato_456789.pdf"},
        {"non-ASCII stem counts characters", "çãõ€.pdf", "%PDF /Title (Contrato)", "Contrato_çãõ€.pdf"},
        {"bad UTF-8 splits words", "0014.pdf", "%PDF /Title (Nota\xff\xfe" "Final)", "Nota_Final_0014.pdf"},
        {"punctuation becomes separators", "0015.xml", "<title>Relatório: vendas/2023 (final)</title>",
         "Relatório_vendas_2023_final_0015.xml"},
    };
    std::vector<std::string> contents;
    for (const auto& c : cases) contents.push_back(c.content);
    const ContentImage image(contents);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SuggestCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // The empty run list leaves the offset as the entry's one guide to its content, so row i
        // must point at slot i.
        auto e = make_entry(c.name, "/docs", c.size, i * ContentImage::kSlot, {}, c.status);
        if (c.name == "123456789") e.ext = "pdf";  // a reader would say "bin"; the rule looks at ext only
        // Copied after ext is adjusted, so that adjustment does not count as a change in the
        // comparison below.
        const auto before = e;
        suggest_name_from_content(image.source(), e);
        EXPECT_EQ(e.name, c.expected);
        // With the old name put back, comparing whole entries catches a change to any other
        // compared field.
        e.name = before.name;
        EXPECT_EQ(e, before) << "only the name may change";
    }
}

// Reading on from the entry's offset, or taking the runs in disk order, would meet the tail of the
// title before its key and leave the name unchanged.
TEST(SuggestNameFromContent, ReadsTheTitleThroughTheRunsInFileOrder) {
    // The title is split across two runs that lie on disk in reverse order.
    const ContentImage image({"ório Trimestral) >>", "%PDF /Title (Relat"});
    // The first two lengths are in bytes: 18 ends exactly after "Relat", as a longer run would put
    // fill spaces inside the word, and 19 reaches past the closing parenthesis, with ó taking two
    // bytes. The third run lies in the image's spare tail.
    auto e = make_entry("00000042.pdf", "/", 30000, 0,
                        {ByteRun{ContentImage::kSlot, 18}, ByteRun{0, 19}, ByteRun{2 * ContentImage::kSlot, 4000}});
    suggest_name_from_content(image.source(), e);
    EXPECT_EQ(e.name, "Relatório_Trimestral_000042.pdf");
}

// The entry starts 512 bytes past the end of the source. The good title at offset 0 must not be
// picked up in its place.
TEST(SuggestNameFromContent, NothingReadableLeavesTheNameAlone) {
    const ContentImage image({"%PDF /Title (Contrato)"});
    auto e = make_entry("0001.pdf", "/", 1000, image.source().size + 512);
    suggest_name_from_content(image.source(), e);
    EXPECT_EQ(e.name, "0001.pdf");
}

// Runs of separators shrink to one underscore and vanish at the ends. The cut to 36 characters
// comes before the check for an ASCII letter, so a letter beyond the cut does not count.
TEST(TitleSlug, KeepsLettersAndDigitsOfAnyScriptAndNeedsAnAsciiLetter) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Relatório Anual 2023", "Relatório_Anual_2023"},
        {"  espaços   demais  ", "espaços_demais"},
        {"2023", std::nullopt},
        {"2023 - 2024", std::nullopt},  // "-" is kept, but no ASCII letter
        {"", std::nullopt},
        {"!!! ???", std::nullopt},
        {"日本語 report", "日本語_report"},
        {"日本語", std::nullopt},
        {"hello-world_x", "hello-world_x"},
        {"a/b\\c:d*e", "a_b_c_d_e"},
        {"x² Ⅻ", "x²_Ⅻ"},
        {"tab\tand\nnewline", "tab_and_newline"},
        // 36 characters, not bytes: 35 two-byte letters then one more.
        {std::string("a") + [] { std::string s; for (int i = 0; i < 40; ++i) s += "é"; return s; }(),
         std::string("a") + [] { std::string s; for (int i = 0; i < 35; ++i) s += "é"; return s; }()},
        // A cut that leaves only non-ASCII letters gives nothing.
        {[] { std::string s; for (int i = 0; i < 36; ++i) s += "é"; return s; }() + "abc", std::nullopt},
    };
    for (const auto& [title, slug] : cases) {
        SCOPED_TRACE(title);
        EXPECT_EQ(title_slug(title), slug);
    }
}

// The text needs at least three bytes, counted after trimming; inner spaces count, so "a b"
// passes. This minimum is what lets a two-byte xNome give way to the title in the rename table.
TEST(TextBetweenTags, TakesTheTrimmedTextAfterTheFirstOpeningTag) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"<title>abc</title>", "abc"},
        {"<title>ab</title>", std::nullopt},
        {"<title> \n ab \t</title>", std::nullopt},
        {"<title>  a b </title>", "a b"},
        {"<title>é</title>", std::nullopt},     // two bytes
        {"<title>éa</title>", "éa"},            // three bytes
        {"</title><title>abc</title>", "abc"},  // closing tag searched after the opening one
        {"<title>abc", std::nullopt},
        {"<title>one</title><title>two</title>", "one"},
        {"<Title>abc</Title>", std::nullopt},
    };
    for (const auto& [text, inner] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text_between_tags(text, "<title>", "</title>"), inner);
    }
}

// The result is already a slug. In the escaped case the text ends at the first closing
// parenthesis, leaving a and a backslash, and the backslash is dropped as a trailing separator.
TEST(PdfTitle, TakesTheFirstParenthesisedTextAfterTheKey) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/Title(Contrato)", "Contrato"},
        {"/Title <FEFF00410042> /Producer (Gerador)", "Gerador"},
        {"/Title (a\\) b)", "a"},  // escapes are not decoded
        {"(Antes) /Title", std::nullopt},
        {"/Title (sem fim", std::nullopt},
        {"/Title", std::nullopt},
    };
    for (const auto& [text, slug] : cases) {
        SCOPED_TRACE(text);
        // The second argument is where the key starts, so a parenthesis before it is ignored. Each
        // row contains /Title, so find succeeds.
        EXPECT_EQ(pdf_title(text, text.find("/Title")), slug);
    }
    // A text shorter than the key and a position past the end must both give nothing instead of
    // reading out of bounds.
    EXPECT_EQ(pdf_title("/Tit", 0), std::nullopt);
    EXPECT_EQ(pdf_title("abc", 10), std::nullopt);
}

// Replaced characters become spaces, not the underscores seen in slugs, and there is no demand for
// an ASCII letter here. A byte that is not valid UTF-8 is replaced as well.
TEST(SanitizeNameSpaces, ReplacesEverythingButLettersDigitsSpaceDashUnderscore) {
    EXPECT_EQ(sanitize_name_spaces("a.b,c!d-e_f g"), "a b c d-e_f g");
    EXPECT_EQ(sanitize_name_spaces("ação/日本\t٣"), "ação 日本 ٣");
    EXPECT_EQ(sanitize_name_spaces("x\xffy"), "x y");
}

}  // namespace
}  // namespace quarno::engine
