#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/text.hpp"
#include "platform/memory.hpp"
#include "platform/posix/mount_table_posix.hpp"

namespace quarno::platform {

void advise_huge_pages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    // madvise wants a page-aligned start; the pages inside the range are enough.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
    if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

namespace {

// Small files of /proc and /sys, read whole; nothing when they cannot be.
std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool lists(std::string_view comma_separated, std::string_view item) {
    for (std::string_view part : split(comma_separated, ','))
        if (part == item) return true;
    return false;
}

// One control-group hierarchy: where it is mounted, and which of its groups
// the mount shows at that place (not "/" inside a container's namespace).
struct CgroupMount {
    std::string root;
    std::string point;
};

// The first mount of the v2 hierarchy (`v1_controller` empty) or of the v1
// hierarchy that holds that controller.
std::optional<CgroupMount> find_cgroup_mount(std::string_view mountinfo, std::string_view v1_controller) {
    for (std::string_view line : split(mountinfo, '\n')) {
        // id parent major:minor root point options [optional...] - type source super-options
        const std::vector<std::string_view> fields = split(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 3 >= fields.size()) continue;
        const std::string_view type = fields[dash + 1];
        const bool wanted = v1_controller.empty() ? type == "cgroup2"
                                                  : type == "cgroup" && lists(fields[dash + 3], v1_controller);
        if (wanted) return CgroupMount{posix::unescape_mount_field(fields[3]), posix::unescape_mount_field(fields[4])};
    }
    return std::nullopt;
}

// A limit file's value; nothing for "max" and for v1's "no limit", the
// largest value rounded down to a page.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
    const auto value = parse_u64(trim(text));
    constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;
    if (!value || *value >= kNoLimit) return std::nullopt;
    return value;
}

// The lowest limit in `file` of the group at `group` (as /proc/self/cgroup
// names it) and of every group above it, up to the mount's own.
std::optional<std::uint64_t> lowest_limit_up(const std::string& root, const CgroupMount& mount, std::string group,
                                             std::string_view file) {
    // A group outside what the mount shows (another namespace's) can only be
    // judged by the mount's own group.
    if (mount.root != "/") {
        const bool inside = group.starts_with(mount.root) &&
                            (group.size() == mount.root.size() || group[mount.root.size()] == '/');
        group.erase(0, inside ? mount.root.size() : std::string::npos);
    }
    const std::string base = (root == "/" ? std::string() : root) + mount.point;
    std::optional<std::uint64_t> lowest;
    for (;;) {
        while (!group.empty() && group.back() == '/') group.pop_back();
        if (const auto text = read_small_file(base + group + "/" + std::string(file)))
            if (const auto limit = parse_limit(*text); limit && (!lowest || *limit < *lowest)) lowest = limit;
        if (group.empty()) return lowest;
        const std::size_t slash = group.rfind('/');
        group.erase(slash == std::string::npos ? 0 : slash);
    }
}

std::optional<std::uint64_t> lower(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_kib_field(std::string_view status, std::string_view name) {
    for (std::string_view line : split(status, '\n')) {
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        std::string_view value = trim(line.substr(name.size() + 1));
        if (value.ends_with(" kB")) value.remove_suffix(3);
        if (const auto kib = parse_u64(trim(value))) return *kib * 1024;
    }
    return std::nullopt;
}

// The soft limit on `resource`; absent when there is none.
std::optional<std::uint64_t> soft_limit(int resource) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// What `limit` leaves once `used` is counted.
std::optional<std::uint64_t> left_under(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> used) {
    if (!limit) return std::nullopt;
    const std::uint64_t held = used.value_or(0);
    return *limit > held ? *limit - held : 0;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup, std::string_view mountinfo,
                                                 const std::string& root) {
    std::optional<std::uint64_t> lowest;
    for (std::string_view line : split(proc_cgroup, '\n')) {
        // hierarchy-id:controllers:group
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string group(line.substr(second + 1));
        if (group.empty() || group.front() != '/') continue;
        if (id == "0" && controllers.empty()) {
            const CgroupMount mount = find_cgroup_mount(mountinfo, "").value_or(CgroupMount{"/", "/sys/fs/cgroup"});
            lowest = lower(lowest, lowest_limit_up(root, mount, group, "memory.max"));
        } else if (lists(controllers, "memory")) {
            const CgroupMount mount =
                find_cgroup_mount(mountinfo, "memory").value_or(CgroupMount{"/", "/sys/fs/cgroup/memory"});
            lowest = lower(lowest, lowest_limit_up(root, mount, group, "memory.limit_in_bytes"));
        }
    }
    return lowest;
}

std::optional<std::uint64_t> group_memory_limit() {
    const auto groups = read_small_file("/proc/self/cgroup");
    if (!groups) return std::nullopt;
    return cgroup_memory_limit(*groups, read_small_file("/proc/self/mountinfo").value_or(""), "/");
}

std::optional<std::uint64_t> process_memory_left() {
    const auto address_space = soft_limit(RLIMIT_AS);
    const auto data = soft_limit(RLIMIT_DATA);
    // Most processes have neither, and are asked often.
    if (!address_space && !data) return std::nullopt;
    const std::string status = read_small_file("/proc/self/status").value_or("");
    return lower(left_under(address_space, status_kib_field(status, "VmSize")),
                 left_under(data, status_kib_field(status, "VmData")));
}

}  // namespace quarno::platform
