// The rclone road when things go wrong, with real rclone over an alias remote
// onto a local folder. Where a fault is wanted on cue, a stand-in first on
// PATH fails the chosen `lsjson` calls and hands every other call to the real
// program. What the remote folder holds at the end is checked by name and
// bytes, hidden names included: nothing already there may be replaced,
// nothing cut short may be kept, and nothing may be left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "cloud/rclone_upload.hpp"
#include "cloud/upload_runs.hpp"
#include "source/source_fixtures.hpp"
#include "upload_fixture.hpp"

namespace quarno::cloud {
namespace {

using testing::image_bytes;
using testing::upload_entry;
using testing::UploadImage;
namespace stdfs = std::filesystem;
constexpr std::uint64_t MiB = 1 << 20;
const char* const kRealRclone = "/usr/bin/rclone";

using Folder = std::map<std::string, std::string>;  // path inside the remote -> bytes

Folder folder_contents(const stdfs::path& dir) {
    Folder out;
    for (const auto& f : stdfs::recursive_directory_iterator(dir))
        if (f.is_regular_file()) out[stdfs::relative(f.path(), dir).string()] = testing::read_text(f.path());
    return out;
}

// Names and sizes, for a failure message that can be read.
std::string describe(const Folder& folder) {
    std::string out;
    for (const auto& [name, bytes] : folder) out += name + " (" + std::to_string(bytes.size()) + ") ";
    return out.empty() ? "nothing" : out;
}

#define EXPECT_FOLDER(got, want)                                                              \
    do {                                                                                      \
        const Folder got_ = (got), want_ = (want);                                            \
        EXPECT_TRUE(got_ == want_) << "holds " << describe(got_) << "; wanted " << describe(want_); \
    } while (0)

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A remote "gdrive" onto <dir>/dest, and a folder of programs put first on
// PATH: the stand-in rclone, which logs each command it is given and plays
// the fault written in <dir>/fault on `lsjson`.
class Remote {
public:
    Remote() {
        stdfs::create_directories(dest());
        stdfs::create_directories(bin());
        testing::write_text(config(), "[gdrive]\ntype = alias\nremote = " + dest().string() + "\n");
        const std::string d = dir_.path().string();
        testing::write_text(bin() / "rclone", "#!/bin/sh\n"
                                              "echo \"$1\" >> '" + d + "/calls'\n"
                                              "case \"$1:$(cat '" + d + "/fault' 2>/dev/null)\" in\n"
                                              "lsjson:exit5) echo 'Failed to lsjson: googleapi: Error 403: Rate Limit Exceeded' >&2; exit 5 ;;\n"
                                              "lsjson:exit2) echo 'Failed to lsjson: couldn'\\''t list directory: unexpected EOF' >&2; exit 2 ;;\n"
                                              "lsjson:garbage) echo '[{\"Name\":\"FOTO.JPG\",\"Size\":10'; exit 0 ;;\n"
                                              "lsjson:late) " + std::string(kRealRclone) + " \"$@\"; code=$?\n"
                                              "  printf late-user-file > '" + dest().string() + "/LATE.JPG'; exit $code ;;\n"
                                              "esac\n"
                                              "exec " + kRealRclone + " \"$@\"\n");
        stdfs::permissions(bin() / "rclone", stdfs::perms::owner_all);
        stdfs::create_directories(dir_.path() / "empty-bin");
    }
    stdfs::path dest() const { return dir_.path() / "dest"; }
    stdfs::path bin() const { return dir_.path() / "bin"; }
    std::string config() const { return (dir_.path() / "rclone.conf").string(); }
    void set_fault(const std::string& fault) { testing::write_text(dir_.path() / "fault", fault); }
    // The commands the stand-in was given since the last call.
    std::string take_calls() {
        const auto text = testing::read_text(dir_.path() / "calls");
        stdfs::remove(dir_.path() / "calls");
        return text;
    }
    // PATH with the stand-in first, or with no rclone anywhere.
    std::string path_with_rclone() const { return bin().string() + ":/usr/bin:/bin"; }
    std::string path_without_rclone() const { return (dir_.path() / "empty-bin").string(); }
    const stdfs::path& dir() const { return dir_.path(); }

private:
    testing::TempDir dir_;
};

// What the folder holds before every case: a photo of the user's, a text of
// the same size as a found one but other bytes, and a found file already sent.
Folder initial_folder() {
    return {{"FOTO.JPG", std::string(1000, 'u')}, {"DOC.TXT", std::string(300, 'd')}, {"SAME.JPG", image_bytes(20000, 1500)}};
}

struct FaultCase {
    const char* what;
    const char* fault;  // the stand-in's fault; "missing": no rclone on PATH
    bool by_ext;
    std::vector<fs::RecoveredEntry> entries;
    std::vector<std::string> errors;  // per entry: empty when it must succeed, else its exact error
    Folder lands;                     // what the folder holds beside the initial files
    bool only_listed = false;         // rclone was only asked to list, a few times, and nothing else
};

TEST(RcloneFaults, NothingThereIsReplacedAndNothingPartialIsKept) {
    if (!stdfs::exists(kRealRclone)) GTEST_SKIP() << "rclone is not installed";
    for (const char* place : {"/opt/local/bin/rclone", "/opt/homebrew/bin/rclone", "/usr/local/bin/rclone"})
        if (stdfs::exists(place)) GTEST_SKIP() << "an rclone at " << place << " would be used instead of the stand-in";
    UploadImage img(64 * 1024);
    const auto foto = upload_entry(1, "FOTO.JPG", 0, 1000);
    const auto fresh = upload_entry(2, "NEW.JPG", 4000, 2000);
    const std::vector<FaultCase> cases = {
        {"a listing refused for a rate limit", "exit5", false, {foto, fresh},
         {"rclone lsjson falhou: Failed to lsjson: googleapi: Error 403: Rate Limit Exceeded",
          "rclone lsjson falhou: Failed to lsjson: googleapi: Error 403: Rate Limit Exceeded"},
         {}, true},
        {"a listing that fails otherwise", "exit2", false, {foto, fresh},
         {"rclone lsjson falhou: Failed to lsjson: couldn't list directory: unexpected EOF",
          "rclone lsjson falhou: Failed to lsjson: couldn't list directory: unexpected EOF"},
         {}, true},
        {"a listing that cannot be read", "garbage", false, {foto, fresh},
         {"rclone lsjson falhou: a resposta não é uma lista legível", "rclone lsjson falhou: a resposta não é uma lista legível"},
         {}, true},
        {"a folder that does not exist yet", "", true, {upload_entry(3, "VIDEO.MP4", 100, 5000)}, {""},
         {{"MP4/VIDEO.MP4", image_bytes(100, 5000)}}},
        {"same name and size, other bytes", "", false, {upload_entry(4, "DOC.TXT", 10000, 300)}, {""},
         {{"DOC (2).TXT", image_bytes(10000, 300)}}},
        {"same name, size and bytes", "", false, {upload_entry(5, "SAME.JPG", 20000, 1500)}, {""}, {}},
        {"a file the source holds only in part", "", false, {upload_entry(6, "CLIP.MP4", 60000, 10000)},
         {"Arquivo incompleto na origem: só 5536 de 10000 bytes puderam ser lidos"}, {}},
        {"a file that appears after the listing", "late", false, {upload_entry(7, "LATE.JPG", 30000, 1200)}, {""},
         {{"LATE.JPG", "late-user-file"}, {"LATE (2).JPG", image_bytes(30000, 1200)}}},
        {"rclone not installed", "missing", false, {foto},
         {"rclone não está instalado (instale o pacote rclone: apt install rclone)"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Remote remote;
        for (const auto& [name, bytes] : initial_folder()) testing::write_text(remote.dest() / name, bytes);
        remote.set_fault(c.fault);
        testing::ScopedEnv path("PATH", std::string(c.fault) == "missing" ? remote.path_without_rclone()
                                                                          : remote.path_with_rclone());
        Folder want = initial_folder();
        want.insert(c.lands.begin(), c.lands.end());
        // A second run finds what the first one left and adds nothing.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            RcloneNames names;
            for (std::size_t i = 0; i < c.entries.size(); ++i) {
                const auto done = drive_upload_rclone(img.source(), c.entries[i], "gdrive:", "", remote.config(), c.by_ext,
                                                      names);
                EXPECT_EQ(done ? "" : done.error().message(), c.errors[i]) << c.entries[i].name;
            }
            EXPECT_FOLDER(folder_contents(remote.dest()), want);
            const auto calls = remote.take_calls();
            if (c.only_listed) {
                EXPECT_EQ(calls, "lsjson\nlsjson\nlsjson\n");
            }
        }
    }
}

// A 60 MB found file, sent into the folder of its extension. In a child
// process (in_child) its source is slowed, so that the upload is still under
// way when the test stops or kills it.
struct BigUpload {
    Remote remote;
    UploadImage img{61 * MiB};
    fs::RecoveredEntry entry = upload_entry(1, "BIGSIXTY.MP4", 4096, 60 * MiB);

    Status run() {
        RcloneNames names;
        return drive_upload_rclone(img.source(), entry, "gdrive", "", remote.config(), true, names);
    }
    // Some bytes of the upload have reached the remote, under whatever name.
    bool under_way() const {
        for (const auto& f : stdfs::recursive_directory_iterator(remote.dest()))
            if (f.is_regular_file() && f.file_size() >= MiB) return true;
        return false;
    }
    // rclone is still running for this remote.
    bool rclone_running() const {
        std::error_code ec;
        for (stdfs::directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
            std::string cmdline = testing::read_text(p->path() / "cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline.find(remote.config()) != std::string::npos) return true;
        }
        return false;
    }
};

// Runs `body` in a child process, whose exit status is returned: stopping
// uploads is for good, and only that child may see it.
int in_child(const std::function<int()>& body, const std::function<void(pid_t)>& meanwhile = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::pread_hook::PreadHook hook;
        hook.slow_range(0, 61 * MiB, 150);  // about nine seconds for the whole file
        ::_exit(body());
    }
    if (meanwhile) meanwhile(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(RcloneFaults, StoppingMidStreamLeavesNothingOnTheRemote) {
    if (!stdfs::exists(kRealRclone)) GTEST_SKIP() << "rclone is not installed";
    BigUpload up;
    const auto result = up.remote.dir() / "result";
    const int status = in_child([&] {
        Status done;
        std::thread upload([&] { done = up.run(); });
        const bool started = wait_until([&] { return up.under_way(); });
        upload_runs().stop_all();
        upload.join();
        testing::write_text(result, started ? (done ? "sent" : done.error().message()) : "never started");
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::read_text(result), kUploadStopped);
    EXPECT_FOLDER(folder_contents(up.remote.dest()), Folder{});
}

TEST(RcloneFaults, AProgramKilledOutrightLeavesOnlyATemporaryNameThatALaterRunClears) {
    if (!stdfs::exists(kRealRclone)) GTEST_SKIP() << "rclone is not installed";
    BigUpload up;
    const int status = in_child([&] { return up.run() ? 0 : 1; },
                                [&](pid_t child) {
                                    EXPECT_TRUE(wait_until([&] { return up.under_way(); }));
                                    ::kill(child, SIGKILL);
                                });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(wait_until([&] { return !up.rclone_running(); }));
    const auto left = folder_contents(up.remote.dest());
    // rcat was writing through to the local folder: the bytes it had are there.
    EXPECT_EQ(left.size(), 1u) << describe(left);
    EXPECT_FALSE(left.contains("MP4/BIGSIXTY.MP4"));
    for (const auto& [name, bytes] : left) EXPECT_EQ(stdfs::path(name).filename().string().front(), '.') << name;

    // A later run sends the whole file; a leftover as young as an upload
    // under way elsewhere is left alone, an old one is cleared.
    const Folder whole = {{"MP4/BIGSIXTY.MP4", image_bytes(4096, 60 * MiB)}};
    ASSERT_TRUE(up.run());
    Folder want = left;
    want.insert(whole.begin(), whole.end());
    EXPECT_FOLDER(folder_contents(up.remote.dest()), want);
    for (const auto& [name, bytes] : left)
        stdfs::last_write_time(up.remote.dest() / name, stdfs::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_TRUE(up.run());
    EXPECT_FOLDER(folder_contents(up.remote.dest()), whole);
}

}  // namespace
}  // namespace quarno::cloud
