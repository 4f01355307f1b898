#include "cloud/drive_upload.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/content_digest.hpp"
#include "cloud/google_settings.hpp"
#include "cloud/names.hpp"
#include "core/text.hpp"

namespace quarno::cloud {
namespace {

constexpr int kMaxAttempts = 4;

bool retryable(std::uint16_t status) {
    return status == 0 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// A boundary nobody can predict, so no file content can end its part early.
std::string random_boundary() {
    if (sodium_init() < 0) std::abort();
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return std::string("quarno_mp_") + hex;
}

std::string metadata(const std::string& name, const std::string& parent, bool create) {
    nlohmann::ordered_json meta = {{"name", name}};
    if (create) meta["parents"] = nlohmann::ordered_json::array({parent});
    return meta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> streamed_body_args(const std::string& content_type, std::uint64_t length) {
    // "Transfer-Encoding:" keeps curl from chunking a body read from a pipe:
    // with the length announced the server sees a plain, complete upload.
    return {"-w", "\n%{http_code}", "-H", "Content-Type: " + content_type, "-H", "Expect:", "-H", "Transfer-Encoding:",
            "-H", "Content-Length: " + std::to_string(length), "--upload-file", "-"};
}

struct Attempt {
    outside::CurlStatus answer;
    std::optional<Error> content_error;  // the source failed: not worth another attempt
};

// Runs one streamed curl: writes head, content and tail into its input and
// forms the attempt's answer from what it printed.
Result<Attempt> run_streamed(const std::vector<std::string>& args, const std::vector<outside::CurlOption>& secrets,
                             const std::string& head, const ContentWriter& content, const std::string& tail) {
    platform::ProcessRun run{outside::kCurlProgram, outside::curl_arguments({args, secrets, {}}), {}, {}};
    if (!secrets.empty()) run.extra_inputs.push_back(outside::curl_config_text(secrets));
    auto child = platform::StreamingProcess::start(run);
    if (!child) return std::unexpected(std::move(child.error()));

    Attempt attempt;
    Status written = (*child)->write(head.data(), head.size());
    if (written) {
        written = content(**child);
        if (!written && written.error().message().starts_with(kShortSourceRead)) attempt.content_error = written.error();
    }
    if (written) written = (*child)->write(tail.data(), tail.size());
    // A body cut short must never reach the server as a whole upload: end
    // curl before its input closes.
    if (!written) (*child)->kill();
    auto out = (*child)->finish();
    if (!out) return std::unexpected(std::move(out.error()));
    if (!written) {
        attempt.answer.status = 0;
        attempt.answer.body = written.error().message() + "; " + utf8_lossy(out->err);
    } else if (out->exit_code == 0 || !out->out.empty()) {
        attempt.answer = outside::split_curl_status(out->out);
    } else {
        attempt.answer.body = utf8_lossy(out->err);
    }
    return attempt;
}

Result<Attempt> multipart_attempt(const std::string& token, const std::string& base, const std::string& method,
                                  const std::string& meta, std::uint64_t length, const ContentWriter& content) {
    const auto settings = google_settings();
    const auto boundary = random_boundary();
    const std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta +
                             "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    auto args = settings.curl_limits();
    for (auto& a : std::vector<std::string>{"-X", method}) args.push_back(a);
    for (auto& a : streamed_body_args("multipart/related; boundary=" + boundary, head.size() + length + tail.size()))
        args.push_back(a);
    args.push_back(base + "?uploadType=multipart&supportsAllDrives=true&fields=id");
    return run_streamed(args, {{"header", "Authorization: Bearer " + token}}, head, content, tail);
}

// The session's upload address from the answer headers, when it is an https
// address on the upload host (anything else is not followed).
std::optional<std::string> session_location(const std::string& headers, const GoogleSettings& settings) {
    std::size_t start = 0;
    while (start <= headers.size()) {
        auto end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string_view line(headers.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 9 && ascii_lower(line.substr(0, 9)) == "location:") {
            const std::string loc(trim(line.substr(9)));
            if (loc.starts_with("https://" + settings.upload_host + "/")) return loc;
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::nullopt;
}

Result<Attempt> resumable_attempt(const std::string& token, const std::string& base, const std::string& method,
                                  const std::string& meta, std::uint64_t length, const ContentWriter& content) {
    const auto settings = google_settings();
    auto args = settings.curl_limits();
    for (auto& a : std::vector<std::string>{"-D", "-", "-o", "/dev/null", "-X", method, "-H",
                                            "Content-Type: application/json; charset=UTF-8", "-d", meta,
                                            base + "?uploadType=resumable&supportsAllDrives=true&fields=id"})
        args.push_back(a);
    auto session = outside::run_curl({args, {{"header", "Authorization: Bearer " + token}}, {}});
    if (!session) return std::unexpected(std::move(session.error()));
    const auto headers = utf8_lossy(session->out);
    const auto location = session_location(headers, settings);
    if (!location) return Attempt{{std::nullopt, 503, headers}, std::nullopt};

    // The session address is itself a credential: it goes through the
    // config pipe like the token.
    auto put = settings.curl_limits();
    for (auto& a : std::vector<std::string>{"-X", "PUT"}) put.push_back(a);
    for (auto& a : streamed_body_args("application/octet-stream", length)) put.push_back(a);
    return run_streamed(put, {{"url", *location}}, {}, content, {});
}

}  // namespace

Result<SendOutcome> send_drive_content(const std::string& token, const std::string& target_id,
                                       const std::string& name, const std::optional<std::string>& update_id,
                                       std::uint64_t size, std::uint64_t length, const ContentWriter& content) {
    const auto settings = google_settings();
    const std::string base = update_id ? settings.upload_url() + "/" + *update_id : settings.upload_url();
    const std::string method = update_id ? "PATCH" : "POST";
    const auto meta = metadata(name, target_id, !update_id);
    SendOutcome outcome;
    for (int attempt = 1;; ++attempt) {
        auto ran = size <= kMultipartLimit ? multipart_attempt(token, base, method, meta, length, content)
                                           : resumable_attempt(token, base, method, meta, length, content);
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (ran->content_error) return std::unexpected(std::move(*ran->content_error));
        outcome.last = std::move(ran->answer);
        if (outcome.last.status == 200 || outcome.last.status == 201) {
            outcome.ok = true;
            return outcome;
        }
        outcome.last_text = "HTTP " + std::to_string(outcome.last.status) + " " + outcome.last.body;
        if (!retryable(outcome.last.status) || attempt >= kMaxAttempts) return outcome;
        std::this_thread::sleep_for(std::chrono::seconds(1 << (attempt - 1)));
    }
}

Result<std::string> resolve_drive_target(const std::string& token, const std::optional<std::string>& root_id,
                                         const std::optional<std::string>& subfolder, DriveUploadCache& cache) {
    const auto cached = [&](const std::string& key) -> std::optional<std::string> {
        std::lock_guard lock(cache.folder_ids_lock);
        const auto it = cache.folder_ids.find(key);
        return it == cache.folder_ids.end() ? std::nullopt : std::optional(it->second);
    };
    const auto find_or_create = [&](const std::string& key, const std::string& name,
                                    const std::optional<std::string>& parent) -> Result<std::string> {
        if (auto id = cached(key)) return *id;
        std::lock_guard create(cache.create_lock);
        if (auto id = cached(key)) return *id;
        auto id = ensure_drive_folder(token, name, parent);
        if (!id) return id;
        std::lock_guard lock(cache.folder_ids_lock);
        cache.folder_ids.emplace(key, *id);
        return id;
    };

    std::string root;
    if (root_id && !trim(*root_id).empty()) {
        root = std::string(trim(*root_id));
    } else {
        auto id = find_or_create(kRootFolderKey, kRootFolderName, std::nullopt);
        if (!id) return id;
        root = *id;
    }
    if (!subfolder) return root;
    const auto key = ascii_upper(*subfolder);
    return find_or_create(key, key, root);
}

std::uint64_t entry_stream_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    const auto clip = [&](std::uint64_t start, std::uint64_t len) {
        return start >= source.size ? 0 : std::min(len, source.size - start);
    };
    if (entry.runs.empty()) return clip(entry.offset, entry.size);
    std::uint64_t total = 0;
    for (const auto& run : entry.runs) total += clip(run.offset, run.length);
    return total;
}

Status pipe_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                        platform::StreamingProcess& pipe) {
    return read_entry_pieces(source, entry, length,
                             [&](std::span<const std::uint8_t> piece) { return pipe.write(piece.data(), piece.size()); });
}

void remember_upload(DriveUploadCache& cache, const std::string& target, const std::string& name, std::string id,
                     std::uint64_t size) {
    std::lock_guard lock(cache.listings_lock);
    const auto it = cache.listings.find(target);
    if (it != cache.listings.end()) it->second[name] = DriveFileRef{std::move(id), size};
}

std::optional<DriveFileRef> listed_file(DriveUploadCache& cache, const std::string& target, const std::string& name) {
    std::lock_guard lock(cache.listings_lock);
    const auto folder = cache.listings.find(target);
    if (folder == cache.listings.end()) return std::nullopt;
    const auto it = folder->second.find(name);
    if (it == folder->second.end()) return std::nullopt;
    return it->second;
}

FolderNames::Pick claim_drive_name(DriveUploadCache& cache, const std::string& target, const std::string& name,
                                   std::uint64_t size) {
    std::lock_guard lock(cache.listings_lock);
    auto [names, fresh] = cache.names.try_emplace(target);
    if (fresh) {
        if (const auto listing = cache.listings.find(target); listing != cache.listings.end())
            for (const auto& [item, ref] : listing->second) names->second.add_existing(item, ref.size);
    }
    return names->second.claim(name, size);
}

Status upload_drive_file(const source::SourcePtr& source, const fs::RecoveredEntry& entry, const std::string& token,
                         const std::optional<std::string>& root_id, bool by_ext, DriveUploadCache& cache) {
    auto target = resolve_drive_target(token, root_id, by_ext ? std::optional(entry.ext) : std::nullopt, cache);
    if (!target) return std::unexpected(std::move(target.error()));
    list_drive_folder_files(token, *target, cache);

    const auto pick = claim_drive_name(cache, *target, upload_name(entry.name), entry.size);
    if (pick.already_there) return {};
    const auto length = entry_stream_length(*source, entry);
    auto sent = send_drive_content(token, *target, pick.name, std::nullopt, entry.size, length,
                                   [&](platform::StreamingProcess& pipe) {
                                       return pipe_entry_bytes(*source, entry, length, pipe);
                                   });
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (!sent->ok) return fail("Upload Google Drive falhou: " + sent->last_text);
    remember_upload(cache, *target, pick.name, sent->last.id.value_or(""), length);
    return {};
}

}  // namespace quarno::cloud
