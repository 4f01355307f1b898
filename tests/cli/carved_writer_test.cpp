// Writing carved files beside the carving thread: outcomes come back in the
// order the writes were queued, whatever the number of writers, a failed
// write is reported in its place, every file holds exactly its bytes, a file
// that is the source itself is refused before a byte of it is cut, and a name
// that is not a regular file is refused without being opened.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "cli/carved_writer.hpp"

namespace quarno::cli {
namespace {

namespace stdfs = std::filesystem;

std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CarvedWriterTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        dir_ = stdfs::temp_directory_path() / ("quarno-writer-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(GetParam()));
        stdfs::create_directories(dir_ / "out");
        for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
        std::ofstream(dir_ / "image", std::ios::binary).write(image_.data(), static_cast<std::streamsize>(image_.size()));
        src_ = *source::open_source((dir_ / "image").string());
        guard_ = *OutputGuard::of(*src_);
    }
    void TearDown() override { stdfs::remove_all(dir_); }

    stdfs::path dir_;
    std::string image_ = std::string(3 << 20, '\0');
    source::SourcePtr src_;
    std::optional<OutputGuard> guard_;
};

TEST_P(CarvedWriterTest, OutcomesComeBackInQueueOrderWithEachFileWhole) {
    constexpr std::uint64_t kFiles = 120;
    constexpr std::uint64_t kBroken = 37;  // its folder does not exist
    auto where = [&](std::uint64_t i) { return (i * 24'593) % (2 << 20); };
    auto length = [&](std::uint64_t i) { return i % 5 == 0 ? (1 << 20) + i : 512 * (i % 9) + i + 1; };
    auto path = [&](std::uint64_t i) {
        return (dir_ / (i == kBroken ? "missing" : "out") / ("f" + std::to_string(i))).string();
    };
    std::vector<bool> ok;
    {
        CarvedWriter writer(*src_, *guard_, GetParam(), 4);
        auto collect = [&](bool wait) {
            while (auto s = writer.collect(wait)) ok.push_back(s->has_value());
        };
        for (std::uint64_t i = 0; i < kFiles; ++i) {
            writer.submit({nullptr, where(i), length(i), path(i), "f" + std::to_string(i)});
            collect(false);
        }
        collect(true);
        EXPECT_FALSE(writer.collect(true).has_value());
    }
    ASSERT_EQ(ok.size(), kFiles);
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ok[i], i != kBroken);
        if (i != kBroken) EXPECT_EQ(read_all(path(i)), image_.substr(where(i), length(i)));
    }
}

TEST_P(CarvedWriterTest, AChunkGivenWithTheWriteIsWhereItsFirstBytesComeFrom) {
    // A chunk that met unreadable sectors holds zeros where the source may
    // read otherwise now; the file must hold what the chunk holds.
    auto chunk = std::make_shared<CarveChunk>();
    chunk->offset = 4096;
    chunk->data.assign(8192, 0);
    chunk->unreadable_sectors = 1;
    const std::string out = (dir_ / "out" / "z").string();
    {
        CarvedWriter writer(*src_, *guard_, GetParam(), 2);
        writer.submit({chunk, 4096 + 100, 10'000, out, "z"});
        auto s = writer.collect(true);
        ASSERT_TRUE(s.has_value());
        EXPECT_TRUE(s->has_value());
    }
    const std::string got = read_all(out);
    ASSERT_EQ(got.size(), 10'000u);
    EXPECT_EQ(got.substr(0, 8092), std::string(8092, '\0'));
    EXPECT_EQ(got.substr(8092), image_.substr(4096 + 8192, 10'000 - 8092));
}

TEST_P(CarvedWriterTest, AFileThatIsTheSourceEndsItsWriteUntouched) {
    // A hard link of the source where a carved file goes, between two
    // ordinary files: its write fails with the guard's own message, the
    // others are written.
    const std::string linked = (dir_ / "out" / "b").string();
    stdfs::create_hard_link(dir_ / "image", linked);
    std::vector<Status> outcomes;
    {
        CarvedWriter writer(*src_, *guard_, GetParam(), 4);
        for (const char* name : {"a", "b", "c"})
            writer.submit({nullptr, 0, 4096, (dir_ / "out" / name).string(), name});
        while (auto s = writer.collect(true)) outcomes.push_back(std::move(*s));
    }
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].has_value());
    ASSERT_FALSE(outcomes[1].has_value());
    EXPECT_EQ(outcomes[1].error().message(), "O arquivo " + linked + " é a própria origem da leitura");
    EXPECT_TRUE(outcomes[1].error().causes().empty());
    EXPECT_TRUE(outcomes[2].has_value());
    EXPECT_EQ(read_all(dir_ / "image"), image_);
}

TEST_P(CarvedWriterTest, ANameThatIsNotARegularFileIsRefusedUnopened) {
    // Opened for writing, a pipe would hold the writer until a reader came.
    const stdfs::path pipe = dir_ / "out" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const stdfs::path socket_path = dir_ / "out" / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    std::vector<Status> outcomes;
    {
        CarvedWriter writer(*src_, *guard_, GetParam(), 2);
        for (const stdfs::path& p : {pipe, socket_path}) writer.submit({nullptr, 0, 4096, p.string(), "x"});
        while (auto s = writer.collect(true)) outcomes.push_back(std::move(*s));
    }
    ::close(sock);
    ASSERT_EQ(outcomes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_FALSE(outcomes[i].has_value());
        EXPECT_EQ(outcomes[i].error().message(),
                  "O arquivo " + (i == 0 ? pipe : socket_path).string() + " não é um arquivo comum; nada foi gravado ali");
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, CarvedWriterTest, ::testing::Values(0u, 1u, 4u));

}  // namespace
}  // namespace quarno::cli
