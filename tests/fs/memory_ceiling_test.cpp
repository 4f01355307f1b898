// How much memory a scan's entries may take: the machine's memory, the memory
// limit of the process's control group (read from a tree laid out like
// /sys/fs/cgroup), and the room the process's own limits leave, asked while
// entries are taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fs/entry/walk_control.hpp"
#include "platform/memory.hpp"

namespace quarno::fs {
namespace {

namespace stdfs = std::filesystem;
constexpr std::uint64_t kMiB = 1 << 20;
// The shift is done in int before the conversion. 1 << 30 still fits; larger units need a 64-bit
// operand.
constexpr std::uint64_t kGiB = 1 << 30;

// Owns a fresh temporary directory that takes the place of the file system root, and deletes it
// with its contents when it goes out of scope. Code under test receives root() and looks up the
// absolute paths below it, so the real /sys/fs/cgroup plays no part.
class TempTree {
public:
    TempTree() {
        std::string tmpl = (stdfs::temp_directory_path() / "quarno-cgroup-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's writable
        // buffer and not a constant.
        root_ = ::mkdtemp(tmpl.data());
    }
    ~TempTree() {
        // The error_code overload reports a failed removal without throwing, which matters because
        // an exception leaving a destructor ends the program.
        std::error_code ec;
        stdfs::remove_all(root_, ec);
    }
    // Writes `text` at `path` (absolute, as on the running system) under the root.
    void put(const std::string& path, const std::string& text) const {
        // The leading slash has to go: joining a path with an absolute one discards the left side,
        // and the file would be written to the real location.
        const stdfs::path file = root_ / path.substr(1);
        stdfs::create_directories(file.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the limit is read.
        std::ofstream(file) << text;
    }
    std::string root() const { return root_.string(); }

private:
    stdfs::path root_;
};

// A line of /proc/self/mountinfo. The fourth field is the group shown at the mount point, the
// fifth is the mount point, and the file system type follows the lone dash.
const std::string kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// A layout with both hierarchies: each v1 controller has its own mount, named in the options at
// the end of its line, and v2 sits under "unified". Optional fields such as shared:9 come before
// the dash on some lines, so the type cannot be found by counting fields from the left.
const std::string kV1Mounts =
    "31 25 0:27 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:28 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw shared:12 - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
// This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4096-byte page.
constexpr const char* kV1NoLimit = "9223372036854771712\n";

struct File {
    std::string path, text;
};

// `proc_cgroup` is text in the form of /proc/self/cgroup, one "id:controllers:path" per line with
// the controllers empty for v2. A `want` of nullopt means that no limit was found.
struct LimitCase {
    const char* what;
    std::string proc_cgroup, mountinfo;
    std::vector<File> files;
    std::optional<std::uint64_t> want;
};

TEST(CgroupMemoryLimit, TheLowestLimitOfTheGroupAndTheGroupsAboveIt) {
    // Where the mount shows a group below the hierarchy's root, that part is removed from the
    // process's path: /docker/abc/inner under a mount of /docker/abc at /run/cg becomes
    // /run/cg/inner, and the search climbs to /run/cg. Two cases hold a decoy file with the value
    // 1. /run/cgd would be reached by cutting /docker/abc off /docker/abcd as plain text, and the
    // top memory.max by taking a malformed line for the root group.
    const std::vector<LimitCase> cases = {
        {"v2: the group's own limit", "0::/user.slice/app\n", kV2Mount,
         {{"/sys/fs/cgroup/user.slice/app/memory.max", "536870912\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
         512 * kMiB},
        {"v2: a parent's lower limit wins", "0::/user.slice/user-1000.slice/session.scope\n", kV2Mount,
         {{"/sys/fs/cgroup/user.slice/user-1000.slice/session.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/user-1000.slice/memory.max", "2147483648\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "4294967296\n"}},
         2 * kGiB},
        {"v2: a parent whose file cannot be read is passed over", "0::/a/b\n", kV2Mount,
         {{"/sys/fs/cgroup/a/b/memory.max", "1073741824\n"}},
         kGiB},
        {"v2: no limit anywhere", "0::/a\n", kV2Mount, {{"/sys/fs/cgroup/a/memory.max", "max\n"}}, std::nullopt},
        {"v2 inside a container: the group is the mount's own", "0::/\n", kV2Mount,
         {{"/sys/fs/cgroup/memory.max", "805306368\n"}},
         768 * kMiB},
        {"v2 mounted elsewhere, showing a group below the hierarchy's root", "0::/docker/abc/inner\n",
         "40 30 0:40 /docker/abc /run/cg rw - cgroup2 cgroup2 rw\n",
         {{"/run/cg/inner/memory.max", "max\n"}, {"/run/cg/memory.max", "300000000\n"}},
         300000000},
        {"v1: memory controller's group and parents", "4:memory:/process_api/one\n3:cpuset:/\n0::/\n", kV1Mounts,
         {{"/sys/fs/cgroup/memory/process_api/one/memory.limit_in_bytes", kV1NoLimit},
          {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "1073741824\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1NoLimit}},
         kGiB},
        {"v1: no limit is the largest value rounded to a page", "4:memory:/a\n", kV1Mounts,
         {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", kV1NoLimit}},
         std::nullopt},
        {"v1: the memory controller mounted with others", "6:cpu,memory:/job\n",
         "50 31 0:50 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cpu,memory/job/memory.limit_in_bytes", "123456789\n"}},
         123456789},
        {"v1 and v2 both limit: the lower", "4:memory:/a\n0::/b\n", kV1Mounts,
         {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "900000000\n"},
          {"/sys/fs/cgroup/unified/b/memory.max", "700000000\n"}},
         700000000},
        {"no mount table: the usual places", "0::/s\n", "",
         {{"/sys/fs/cgroup/s/memory.max", "999999\n"}},
         999999},
        {"a group name that only begins like the mount's", "0::/docker/abcd\n",
         "40 30 0:40 /docker/abc /run/cg rw - cgroup2 cgroup2 rw\n",
         {{"/run/cgd/memory.max", "1\n"}, {"/run/cg/memory.max", "5000000\n"}},
         5000000},
        {"nothing readable", "0::/x\n", kV2Mount, {}, std::nullopt},
        {"malformed lines", "garbage\n0:/x\n::\n", kV2Mount, {{"/sys/fs/cgroup/memory.max", "1\n"}}, std::nullopt},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case keeps the limit files of one case from being found by the next.
        const TempTree tree;
        for (const File& f : c.files) tree.put(f.path, f.text);
        EXPECT_EQ(platform::cgroup_memory_limit(c.proc_cgroup, c.mountinfo, tree.root()), c.want);
    }
}

TEST(EntryMemoryCeiling, HalfTheMachineAndAThirdOfTheGroupsLimit) {
    // The result is the lower of half the machine's memory and a third of the group's limit: 16
    // GiB with a 3 GiB group gives min(8, 1) = 1 GiB. Half of 256 MiB would be 128 MiB and is
    // raised to 256, but the 100 MiB from a 300 MiB group stays as it is.
    struct Case {
        std::uint64_t physical;
        std::optional<std::uint64_t> group;
        std::uint64_t want;
    } cases[] = {
        {16 * kGiB, std::nullopt, 8 * kGiB},
        {16 * kGiB, 3 * kGiB, kGiB},
        {16 * kGiB, 64 * kGiB, 8 * kGiB},  // a group above the machine changes nothing
        {0, std::nullopt, 2 * kGiB},       // the machine cannot be told
        {0, 600 * kMiB, 200 * kMiB},
        {256 * kMiB, std::nullopt, 256 * kMiB},  // the floor holds for the machine
        {16 * kGiB, 300 * kMiB, 100 * kMiB},     // but not under a group's limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry_memory_ceiling(c.physical, c.group), c.want)
            << c.physical << " bytes, group " << c.group.value_or(0);
}

TEST(EntryBudget, StopsWhileTheProcessLimitsStillLeaveTheReserve) {
    std::optional<std::uint64_t> left = 4 * EntryBudget::kHeadroomReserve;
    int asked = 0;
    // The ceiling is set very high so that the refusal below comes from the callback. The lambda
    // captures by reference, so a later change to `left` shows up the next time the budget asks.
    EntryBudget budget(100 * kGiB, [&] {
        ++asked;
        return left;
    });
    // With an eighth of the interval per entry, the first call and the seven in the loop add up to
    // exactly kHeadroomEvery. The ninth entry is therefore the one that asks again, and finds one
    // byte less than the reserve.
    const std::uint64_t entry = EntryBudget::kHeadroomEvery / 8;
    EXPECT_TRUE(budget.take(entry));
    EXPECT_EQ(asked, 1) << "the first entry asks";
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(budget.take(entry));
    EXPECT_EQ(asked, 1) << "asked again only after kHeadroomEvery bytes";
    left = EntryBudget::kHeadroomReserve - 1;
    EXPECT_FALSE(budget.take(entry));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(budget.take(1)) << "once refused, every later entry is";
    // The ninth entry and the one-byte entry after it were refused; the eight accepted ones do not
    // count.
    EXPECT_EQ(budget.dropped(), 2u);

    // No limits at all: only the ceiling counts.
    EntryBudget unlimited(EntryBudget::kHeadroomEvery * 4, [] { return std::optional<std::uint64_t>(); });
    // The four entries fill the ceiling exactly and are accepted, so the ceiling itself may be
    // reached; one more byte goes over it.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(unlimited.take(EntryBudget::kHeadroomEvery));
    EXPECT_FALSE(unlimited.take(1));
}

}  // namespace
}  // namespace quarno::fs
