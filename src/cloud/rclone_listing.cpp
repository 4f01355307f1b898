/*
 * Runs rclone to list a remote folder, and keeps track of the temporary names that uploads use
 * there. Calls go through run_rclone, which adds the folder's config and root id and gives an
 * error only when run_process does; a failing exit code comes back as ordinary output for the
 * caller to judge. TemporaryName holds its name in a process-wide set, guarded by a mutex, for as
 * long as it lives, and clear_leftovers consults that set before it deletes old files with such a
 * name.
 */
#include "cloud/rclone_listing.hpp"

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "cloud/names.hpp"
#include "cloud/upload_runs.hpp"
#include "core/text.hpp"

namespace quarno::cloud {
namespace {

// rclone's documented exit codes that matter here.
constexpr int kDirectoryNotFound = 3;
constexpr int kUsageError = 1;
constexpr int kFatalError = 7;

constexpr int kListAttempts = 3;
constexpr auto kLeftoverAge = std::chrono::hours(1);

constexpr std::string_view kTemporaryPrefix = ".quarno-parcial-";
constexpr std::size_t kTemporaryRandomBytes = 8;

// Temporary names that uploads of this process hold.
struct NamesInUse {
    std::mutex lock;
    std::set<std::string> names;
};

NamesInUse& names_in_use() {
    static auto* in_use = new NamesInUse;  // never destroyed: an upload may still run at exit
    return *in_use;
}

bool in_use(const std::string& name) {
    std::lock_guard guard(names_in_use().lock);
    return names_in_use().names.contains(name);
}

// Lower-cased so that hashes can be compared as text; a missing or non-string hash gives an empty
// string.
std::string hash_of(const nlohmann::json& item, const char* kind) {
    const auto hashes = item.find("Hashes");
    if (hashes == item.end() || !hashes->is_object()) return {};
    const auto value = hashes->find(kind);
    return value != hashes->end() && value->is_string() ? ascii_lower(value->get<std::string>()) : std::string();
}

// The files of an lsjson answer, or nothing when it is not a list.
std::optional<std::vector<RcloneFile>> parse_listing(const std::string& text) {
    const auto listing = nlohmann::json::parse(text, nullptr, false);
    if (!listing.is_array()) return std::nullopt;
    std::vector<RcloneFile> files;
    for (const auto& item : listing) {
        if (!item.is_object()) continue;
        const auto name = item.find("Name");
        if (name == item.end() || !name->is_string()) continue;
        const auto size = item.find("Size");
        const auto modified = item.find("ModTime");
        // A negative Size such as -1 is not unsigned and becomes kUnknownDriveSize. A missing or
        // unreadable ModTime leaves `modified` empty, and clear_leftovers then keeps the file.
        files.push_back(RcloneFile{
            name->get<std::string>(),
            size != item.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : kUnknownDriveSize,
            hash_of(item, "md5"), hash_of(item, "sha1"),
            modified != item.end() && modified->is_string() ? parse_rfc3339(modified->get<std::string>()) : std::nullopt});
    }
    return files;
}

}  // namespace

std::string RcloneFolder::listing_path() const { return remote + ":" + subfolder.value_or(""); }

// Remote "gd" with subfolder "a/b" and name "x.txt" gives "gd:a/b/x.txt"; without a subfolder it
// is "gd:x.txt".
std::string RcloneFolder::file_path(std::string_view name) const {
    return subfolder ? remote + ":" + *subfolder + "/" + std::string(name) : remote + ":" + std::string(name);
}

std::vector<std::string> RcloneFolder::command(std::vector<std::string> args) const {
    args.push_back("--config");
    args.push_back(config);
    if (!root_id.empty()) {
        args.push_back("--drive-root-folder-id");
        args.push_back(root_id);
    }
    return args;
}

std::string rclone_program() {
    for (const char* path : {"/opt/local/bin/rclone", "/opt/homebrew/bin/rclone", "/usr/local/bin/rclone"}) {
        std::error_code ec;
        // The error_code overload keeps a path that cannot be examined from throwing; the search
        // just moves on.
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return "rclone";
}

std::string rclone_reason(const platform::ProcessOutput& out) {
    const std::string said(trim(utf8_lossy(out.err)));
    return said.empty() ? "código de saída " + std::to_string(out.exit_code) : said;
}

Error rclone_start_error(Error error) {
    // System error 2 is ENOENT, so the program was not found. The test reads the message text and
    // thus depends on how run_process words its errors.
    if (error.message().ends_with("(os error 2)")) return Error(kRcloneMissing);
    return error;
}

Result<platform::ProcessOutput> run_rclone(const RcloneFolder& folder, std::vector<std::string> args) {
    auto out = platform::run_process({rclone_program(), folder.command(std::move(args)), {}, {}});
    if (!out) return std::unexpected(rclone_start_error(std::move(out.error())));
    return out;
}

Result<std::vector<RcloneFile>> list_rclone_files(const RcloneFolder& folder, const std::string& path) {
    std::string reason;
    for (int attempt = 1;; ++attempt) {
        auto out = run_rclone(folder, {"lsjson", "--files-only", "--hash-type", "md5", "--hash-type", "sha1", path});
        if (!out) return std::unexpected(std::move(out.error()));
        // A folder that does not exist counts as an empty listing, not as a failure.
        if (out->exit_code == kDirectoryNotFound) return std::vector<RcloneFile>{};
        if (out->exit_code == 0) {
            if (auto files = parse_listing(out->out)) return std::move(*files);
            reason = "a resposta não é uma lista legível";
        } else {
            reason = rclone_reason(*out);
        }
        // An unreadable answer with exit code 0 is not lasting, so it is asked for again.
        const bool lasting = out->exit_code == kUsageError || out->exit_code == kFatalError;
        // The order matters: the third attempt breaks before pausing, so the waits are 1 s and 2
        // s. A pause that returns false also ends the loop, and the latest reason is reported.
        if (lasting || attempt == kListAttempts || !upload_runs().pause(std::chrono::seconds(attempt))) break;
    }
    return fail("rclone lsjson falhou: " + reason);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        if (at + digits > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Two digits found at 17 prove at least 19 characters, so the separators can be indexed once
    // the numbers are known to be there.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';) ++at;
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
        const auto oh = number(at + 1, 2), om = number(at + 4, 2);
        if (!oh || !om) return std::nullopt;
        // "-03:00" gives -10800; subtracting it in the result adds the three hours back to reach
        // UTC.
        offset = (text[at] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
        at += 6;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Text left over after the zone refuses the whole value, as does a date such as 30 February.
    if (at != text.size() || !date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // "1970-01-02T00:00:00+01:00" gives 1 * 86400 - 3600 = 82800. A fraction of a second was
    // skipped above and does not count.
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

TemporaryName::TemporaryName() {
    if (sodium_init() < 0) std::abort();
    unsigned char raw[kTemporaryRandomBytes];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    // 8 random bytes make 16 lower-case hex digits, the shape is_temporary_name tests for; the two
    // must change together.
    name_ = std::string(kTemporaryPrefix) + hex;
    // Registered before the constructor returns, so clear_leftovers in this process cannot take
    // the new upload's file for a leftover.
    std::lock_guard guard(names_in_use().lock);
    names_in_use().names.insert(name_);
}

TemporaryName::~TemporaryName() {
    std::lock_guard guard(names_in_use().lock);
    names_in_use().names.erase(name_);
}

bool is_temporary_name(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || name.size() != kTemporaryPrefix.size() + 2 * kTemporaryRandomBytes)
        return false;
    name.remove_prefix(kTemporaryPrefix.size());
    return name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void remove_rclone_file(const RcloneFolder& folder, std::string_view name) {
    // One try: a file that is not there (a stopped upload that stored
    // nothing) is no reason to ask again.
    static_cast<void>(run_rclone(folder, {"deletefile", "--retries", "1", folder.file_path(name)}));
}

// Age is the only guard for another process's uploads, whose names are not in this set. A file
// exactly 3600 s old stays, as does one dated in the future, whose age is negative.
void clear_leftovers(const RcloneFolder& folder, const std::vector<RcloneFile>& files) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(kLeftoverAge).count();
    for (const auto& file : files)
        if (is_temporary_name(file.name) && !in_use(file.name) && file.modified && now - *file.modified > age)
            remove_rclone_file(folder, file.name);
}

}  // namespace quarno::cloud
