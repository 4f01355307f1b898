// The whole carving run in one process: its threads (the reader and its pool,
// the measuring workers, which take hits queued from the reader's thread, and
// the writers) give exactly what the fully sequential run gives. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "carve/end_fixtures.hpp"
#include "cli/carve_run.hpp"

namespace quarno::cli {
namespace {

namespace stdfs = std::filesystem;
using carve::testing::Bytes;
using carve::testing::MiB;

std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> folder_contents(const stdfs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[stdfs::relative(e.path(), dir).string()] = read_all(e.path());
    return files;
}

// A medium full of files: back to back, between noise, cut short, one that
// outgrows what a worker may hold (6 MiB) and one whose end never comes, and
// a text run across chunk boundaries. Every partial file is one of the cap's
// size, so the whole output stays small.
Bytes dense_medium() {
    using namespace carve::testing;
    Bytes image;
    const auto place = [&](const Bytes& b) {
        put(image, b);
        image.resize((image.size() + 511) / 512 * 512, 0);
    };
    const auto noise = [&](std::size_t n) { put(image, scan_data(n, static_cast<std::uint32_t>(image.size()))); };
    Bytes pdf = pdf_body(300 << 10);
    put(pdf, "%%EOF\n");
    Bytes long_pdf = pdf_body(7 * MiB);
    put(long_pdf, "%%EOF\n");
    Bytes cut_zip = zip({{"a.bin", scan_data(400 << 10)}});
    cut_zip.resize(200 << 10);
    Bytes long_text;
    while (long_text.size() < 2 * MiB) put(long_text, "a line of plain text that goes on and on, file after file\n");
    place(jpeg(scan_data(200 << 10)));
    place(png(60 << 10));
    place(pdf);
    place(zip({{"word/document.xml", text("<w:document/>")}, {"media/x.bin", scan_data(300 << 10)}}));
    noise(70000);
    place(mp3_frames(16000));  // 6.4 MiB of frames
    place(long_pdf);
    place(cut_zip);
    place(rar5(100 << 10));
    place(long_text);
    place(jpeg(scan_data(1 << 20)));
    noise(1 << 20);
    place(zip({{"b.txt", text("another archive")}}));
    place(pdf_body(2 * MiB));  // a document whose end never comes
    return image;
}

class CarveRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = stdfs::temp_directory_path() / ("quarno-run-" + std::to_string(::getpid()));
        stdfs::create_directories(dir_);
        const Bytes image = dense_medium();
        std::ofstream(dir_ / "medium.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    void TearDown() override {
        unsetenv("QUARNO_CARVE_THREADS");
        stdfs::remove_all(dir_);
    }

    CliScanSummary run(const char* threads, const std::string& out, bool dry_run) {
        if (threads != nullptr) setenv("QUARNO_CARVE_THREADS", threads, 1);
        else unsetenv("QUARNO_CARVE_THREADS");
        CliScanOptions options;
        options.output_dir = (dir_ / out).string();
        options.max_file_size = 8 * MiB;
        options.dry_run = dry_run;
        auto src = source::open_source((dir_ / "medium.img").string());
        EXPECT_TRUE(src.has_value());
        auto summary = scan_carve_to_folder(*src, options, [](std::uint64_t) {});
        EXPECT_TRUE(summary.has_value()) << summary.error().report();
        return summary ? *summary : CliScanSummary{};
    }

    stdfs::path dir_;
};

TEST_F(CarveRunTest, ThreadsGiveWhatTheSequentialRunGives) {
    for (const bool dry_run : {false, true}) {
        SCOPED_TRACE(dry_run ? "dry run" : "files written");
        const std::string tag = dry_run ? "dry" : "full";
        const CliScanSummary alone = run("0", "alone-" + tag, dry_run);
        const CliScanSummary threaded = run(nullptr, "threaded-" + tag, dry_run);
        const auto expected = folder_contents(dir_ / ("alone-" + tag));
        EXPECT_EQ(folder_contents(dir_ / ("threaded-" + tag)), expected);
        EXPECT_EQ(threaded.files, alone.files);
        EXPECT_EQ(threaded.partial, alone.partial);
        EXPECT_EQ(threaded.bytes_recovered, alone.bytes_recovered);
        EXPECT_EQ(threaded.per_kind, alone.per_kind);
        // Every kind placed, some cut by the cap, and the files themselves.
        EXPECT_GE(alone.per_kind.size(), 7u);
        EXPECT_GT(alone.partial, 0u);
        EXPECT_GT(expected.size(), dry_run ? 0u : 10u);
    }
}

}  // namespace
}  // namespace quarno::cli
