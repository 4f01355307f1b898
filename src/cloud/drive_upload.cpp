/*
 * Feeds one file's or one archive's bytes into curl's standard input and decides, from what curl
 * reports, whether to stop, retry or first look on Drive. upload_drive_file measures the entry,
 * resolves the folder, loads its listing, claims a name and hands a DriveContent to
 * send_drive_content, whose loop runs a multipart or a resumable attempt. Both end in
 * run_streamed, which describes the outcome as an Attempt. Folder ids, listings and claimed names
 * are shared through DriveUploadCache under its locks. A listing has to be loaded before a name is
 * claimed there, because the claimed names are seeded from it once.
 */
#include "cloud/drive_upload.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/content_digest.hpp"
#include "cloud/google_settings.hpp"
#include "cloud/names.hpp"
#include "cloud/upload_runs.hpp"
#include "core/text.hpp"
#include "engine/recovery/extract.hpp"

namespace quarno::cloud {
namespace {

// A boundary nobody can predict, so no file content can end its part early.
std::string random_boundary() {
    // sodium_init may be called repeatedly and returns 1 when the library is already set up, so
    // only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    // 16 random bytes give 32 hex digits plus the terminating zero, 33 characters in all; with the
    // prefix the boundary is 42 characters long.
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return std::string("quarno_mp_") + hex;
}

// The parent is named only when a file is created: Drive does not take `parents` in the body of an
// update.
std::string metadata(const std::string& name, const std::string& parent, bool create) {
    nlohmann::ordered_json meta = {{"name", name}};
    if (create) meta["parents"] = nlohmann::ordered_json::array({parent});
    // A recovered name may hold bytes that are not valid UTF-8. The replace handler puts U+FFFD in
    // their place, where the default handler would throw.
    return meta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `length` must equal the number of bytes later written to the pipe, framing included. The empty
// "Expect:" removes the header with which curl would wait for a 100 Continue before a large body.
// Since --upload-file alone means PUT, callers name their method with -X.
std::vector<std::string> streamed_body_args(const std::string& content_type, std::uint64_t length) {
    // "Transfer-Encoding:" keeps curl from chunking a body read from a pipe:
    // with the length announced the server sees a plain, complete upload.
    return {"-w", outside::kReplyWriteOut, "-H", "Content-Type: " + content_type, "-H", "Expect:", "-H",
            "Transfer-Encoding:", "-H", "Content-Length: " + std::to_string(length), "--upload-file", "-"};
}

// Failures of the content itself, which no new attempt would mend.
bool is_content_failure(const Error& error) {
    // The test is on the start of the message, so text put in front of either constant would turn
    // a final failure into one that is retried.
    return error.message().starts_with(kShortSourceRead) || error.message().starts_with(kUploadStopped);
}

// What one attempt came to once curl had run. A curl that could not be started or waited for is
// the error of the surrounding Result instead, and ends the upload without a retry.
struct Attempt {
    outside::CurlReply answer;
    std::optional<Error> content_error;  // the source failed or the program closes: no retry
    bool delivered = false;              // the whole body went into curl
    std::string refused;                 // this attempt's own reason, in place of the answer's
    bool refused_retry = false;          // whether that reason may change on a new attempt
};

// Runs one streamed curl: writes head, content and tail into its input and
// forms the attempt's answer from what it printed.
Result<Attempt> run_streamed(const std::vector<std::string>& args, const std::vector<outside::CurlOption>& secrets,
                             const std::string& head, const ContentWriter& content, const std::string& tail) {
    // Standard input is taken by the body, so the secrets' config text travels through an extra
    // input of its own, added only when there are secrets.
    platform::ProcessRun run{outside::kCurlProgram, outside::curl_arguments({args, secrets, {}}), {}, {}};
    if (!secrets.empty()) run.extra_inputs.push_back(outside::curl_config_text(secrets));
    auto child = platform::StreamingProcess::start(run);
    if (!child) return std::unexpected(std::move(child.error()));

    Attempt attempt;
    Status written = (*child)->write(head.data(), head.size());
    if (written) {
        written = content(**child);
        // Only a short read or a program that is closing is kept as content_error. A failed pipe
        // write is not, because it usually means that curl ended first, which a new attempt may
        // mend.
        if (!written && is_content_failure(written.error())) attempt.content_error = written.error();
    }
    if (written) written = (*child)->write(tail.data(), tail.size());
    // A body cut short must never reach the server as a whole upload: end
    // curl before its input closes.
    if (!written) (*child)->kill();
    // Called after a kill too, so that the child is waited for and whatever it printed can still
    // be read.
    auto out = (*child)->finish();
    if (!out) return std::unexpected(std::move(out.error()));
    attempt.answer = outside::read_curl_reply(*out);
    // True only when head, content and tail all went in. send_drive_content needs this to tell a
    // lost answer from an upload that cannot have been complete.
    attempt.delivered = written.has_value();
    if (!written) {
        // Status 0 marks the attempt as unanswered, whatever curl had printed before the write
        // failed. Curl's own error text is preferred, and the write's error fills in when there is
        // none.
        attempt.answer.status = 0;
        if (attempt.answer.curl_error.empty()) attempt.answer.curl_error = written.error().message();
    }
    return attempt;
}

// One request carries both parts, the JSON metadata and then the bytes. The token is passed among
// the secrets, not in `args`.
Result<Attempt> multipart_attempt(const DriveToken& token, const std::string& base, const std::string& method,
                                  const std::string& meta, const DriveContent& content) {
    const auto settings = google_settings();
    const auto boundary = random_boundary();
    const std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta +
                             "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    auto args = settings.curl_limits();
    for (auto& a : std::vector<std::string>{"-X", method}) args.push_back(a);
    // The announced length covers the framing as well. The fixed text and three boundaries take
    // 235 bytes, so a 1000-byte file with 60 bytes of metadata is announced as 1295.
    for (auto& a : streamed_body_args("multipart/related; boundary=" + boundary,
                                      head.size() + content.length + tail.size()))
        args.push_back(a);
    args.push_back(base + "?uploadType=multipart&supportsAllDrives=true&fields=id");
    return run_streamed(args, {{"header", "Authorization: Bearer " + token.value()}}, head, content.write, tail);
}

// Whether a session's upload address is an https address on the upload host
// (anything else is not followed).
bool on_upload_host(const std::string& location, const GoogleSettings& settings) {
    // The slash after the host is part of the test: without it a longer host name that merely
    // begins with upload_host would match.
    return location.starts_with("https://" + settings.upload_host + "/");
}

// An empty secret has to return early, since find would match it at every position and the loop
// would not end.
void scrub(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "(endereço da sessão)");
}

// Takes two requests: the first sends the metadata and receives the session's address, the second
// PUTs the bytes there without the token. An interrupted transfer is not continued; the next
// attempt opens a new session.
Result<Attempt> resumable_attempt(const DriveToken& token, const std::string& base, const std::string& method,
                                  const std::string& meta, const DriveContent& content) {
    const auto settings = google_settings();
    auto args = settings.curl_limits();
    for (auto& a : std::vector<std::string>{"-X", method, "-H", "Content-Type: application/json; charset=UTF-8", "-d",
                                            meta, base + "?uploadType=resumable&supportsAllDrives=true&fields=id"})
        args.push_back(a);
    auto session = outside::run_curl_reply({args, {{"header", "Authorization: Bearer " + token.value()}}, {}});
    if (!session) return std::unexpected(std::move(session.error()));
    // The session's address is itself a credential: it is followed, never
    // kept in a text that could reach the log or the page.
    const std::string location = std::move(session->location);
    // A moved-from string has no specified content, so it is cleared before the reply goes into
    // the attempt.
    session->location.clear();
    Attempt attempt{std::move(*session), std::nullopt, false, {}, false};
    // `delivered` stays false on this and the next two returns: no content has been sent, so no
    // look-up on Drive is needed before a retry.
    if (!answered_ok(attempt.answer)) return attempt;
    if (location.empty()) {
        attempt.refused = "o Google Drive não deu o endereço da sessão de envio (HTTP " +
                          std::to_string(attempt.answer.status) + " sem Location)";
        // A success without an address may be different next time, so it is retried. An address on
        // another host, below, keeps refused_retry false and ends the upload at once.
        attempt.refused_retry = true;
        return attempt;
    }
    if (!on_upload_host(location, settings)) {
        attempt.refused = "endereço da sessão de envio recusado: não pertence a " + settings.upload_host;
        return attempt;
    }

    // Through the config pipe, like the token.
    auto put = settings.curl_limits();
    for (auto& a : std::vector<std::string>{"-X", "PUT"}) put.push_back(a);
    for (auto& a : streamed_body_args("application/octet-stream", content.length)) put.push_back(a);
    auto sent = run_streamed(put, {{"url", location}}, {}, content.write, {});
    if (sent) {
        // Curl's error or the server's answer can quote the address, and both may end up in
        // last_text.
        scrub(sent->answer.body, location);
        scrub(sent->answer.curl_error, location);
        sent->answer.location.clear();
    }
    return sent;
}

// After an attempt whose bytes went out and whose answer was lost: the id of
// the file Drive stored from it (same name, same size, and the same checksum
// when Drive lists one), if any.
Result<std::optional<std::string>> already_stored(DriveToken token, const std::string& target,
                                                  const std::string& name, const DriveContent& content) {
    // A failed look-up is an error and not "not found": sending again without knowing could leave
    // two files, as Drive allows equal names in one folder.
    auto items = find_drive_items(token, target, name);
    if (!items)
        return fail("a resposta do envio se perdeu e não foi possível ver se o arquivo chegou ao Google Drive: " +
                    items.error().message());
    for (const auto& item : *items) {
        // Size is compared first, so the content is read for its checksum only when an item of the
        // same size also lists one.
        if (item.size != content.length) continue;
        if (!item.md5) return item.id;
        auto md5 = content.md5();
        if (!md5) return std::unexpected(std::move(md5.error()));
        if (*item.md5 == *md5) return item.id;
    }
    return std::optional<std::string>();
}

}  // namespace

// Returns a Result error when no retry would help, and an outcome with ok false when Drive's
// answers decided the failure. The metadata is built once for every attempt, while boundaries and
// sessions are new each time.
Result<SendOutcome> send_drive_content(DriveToken token, const std::string& target_id, const std::string& name,
                                       const std::optional<std::string>& update_id, const DriveContent& content) {
    const auto settings = google_settings();
    // With an id the item's own address is patched; without one a new file is posted.
    const std::string base = update_id ? settings.upload_url() + "/" + *update_id : settings.upload_url();
    const std::string method = update_id ? "PATCH" : "POST";
    const auto meta = metadata(name, target_id, !update_id);
    SendOutcome outcome;
    // Stays true once set: a later attempt that plainly failed says nothing about whether an
    // earlier one was stored.
    bool maybe_stored = false;
    for (int attempt = 1;; ++attempt) {
        // An update needs no look-up, because sending the same content to the same id again makes
        // no second file.
        if (maybe_stored && !update_id) {
            auto found = already_stored(token, target_id, name, content);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found) {
                outcome.ok = true;
                outcome.id = std::move(*found);
                return outcome;
            }
        }
        // Exactly 5242880 bytes still go as multipart; 5242881 open a session.
        auto ran = content.length <= kMultipartLimit ? multipart_attempt(token, base, method, meta, content)
                                                     : resumable_attempt(token, base, method, meta, content);
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (ran->content_error) return std::unexpected(std::move(*ran->content_error));
        const auto& answer = ran->answer;
        if (ran->refused.empty()) {
            if (answered_ok(answer)) {
                outcome.ok = true;
                outcome.id = answer.id;
                return outcome;
            }
            // A refused token is renewed once and the upload sent again.
            if (answer.status == 401 && token.renew()) {
                // Cancels the loop's increment, so a renewal costs no attempt: 2 becomes 1 here
                // and 2 again at the top. The loop therefore depends on renew() returning false
                // once the renewal is used up.
                --attempt;
                continue;
            }
        }
        outcome.last_text = ran->refused.empty() ? reply_text(answer) : ran->refused;
        const bool again = ran->refused.empty() ? worth_retrying(answer) : ran->refused_retry;
        if (!again || attempt >= kDriveAttempts) return outcome;
        // Sent whole and no answer, or a server error after it: Drive may
        // have stored it, and the next attempt first looks.
        maybe_stored = maybe_stored || (ran->delivered && (answer.status == 0 || answer.status >= 500));
        // A false result means the program is closing, and is reported with the same text as a
        // stop in the middle of the content.
        if (!wait_before_attempt(settings, attempt + 1, answer)) return fail(kUploadStopped);
    }
}

// Each folder is looked up or created at most once per cache, and its id or its failure is
// remembered for every later caller.
Result<std::string> resolve_drive_target(DriveToken token, const std::optional<std::string>& root_id,
                                         const std::optional<std::string>& subfolder, DriveUploadCache& cache) {
    // An empty optional means that nobody has tried this key yet; a Result holding an error is a
    // remembered failure, returned without asking Drive again.
    const auto known = [&](const std::string& key) -> std::optional<Result<std::string>> {
        std::lock_guard lock(cache.folder_ids_lock);
        if (const auto it = cache.folder_ids.find(key); it != cache.folder_ids.end()) return it->second;
        if (const auto it = cache.folder_failures.find(key); it != cache.folder_failures.end()) return fail(it->second);
        return std::nullopt;
    };
    const auto find_or_create = [&](const std::string& key, const std::string& name,
                                    const std::optional<std::string>& parent) -> Result<std::string> {
        if (auto id = known(key)) return *id;
        // Held across the request to Drive, so two workers cannot both miss a folder and create it
        // twice. The check is repeated under it because another worker may have finished while
        // this one waited. Workers whose folder is already known never take this lock.
        std::lock_guard create(cache.create_lock);
        if (auto id = known(key)) return *id;
        auto id = ensure_drive_folder(token, name, parent);
        // Taken only now because known() locks the same mutex, and so that lookups of other
        // folders are not held up by the request.
        std::lock_guard lock(cache.folder_ids_lock);
        if (id) cache.folder_ids.emplace(key, *id);
        else cache.folder_failures.emplace(key, id.error().message());
        return id;
    };

    std::string root;
    // A root id of blanks counts as none, and the program's own folder is used.
    if (root_id && !trim(*root_id).empty()) {
        root = std::string(trim(*root_id));
    } else {
        auto id = find_or_create(kRootFolderKey, kRootFolderName, std::nullopt);
        if (!id) return id;
        root = *id;
    }
    if (!subfolder) return root;
    // Upper-casing makes "jpg" and "JPG" share one folder. The key does not include the root, so
    // one cache must serve a single root.
    const auto key = ascii_upper(*subfolder);
    return find_or_create(key, key, root);
}

// Counts only what the source can supply, so the result may be below the entry's size;
// upload_drive_file uses whole_entry_length, which fails in that case.
std::uint64_t entry_stream_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    return engine::entry_length(source, entry).readable;
}

Status pipe_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                        platform::StreamingProcess& pipe) {
    return read_entry_pieces(source, entry, length,
                             [&](std::span<const std::uint8_t> piece) { return pipe.write(piece.data(), piece.size()); });
}

// Without a listing nothing is recorded: a new one holding just this name would pass for the
// folder's whole content.
void remember_upload(DriveUploadCache& cache, const std::string& target, const std::string& name, std::string id,
                     std::uint64_t size, std::optional<std::string> md5) {
    std::lock_guard lock(cache.listings_lock);
    const auto it = cache.listings.find(target);
    if (it != cache.listings.end()) it->second[name] = DriveFileRef{std::move(id), size, std::move(md5)};
}

std::optional<DriveFileRef> listed_file(DriveUploadCache& cache, const std::string& target, const std::string& name) {
    std::lock_guard lock(cache.listings_lock);
    const auto folder = cache.listings.find(target);
    if (folder == cache.listings.end()) return std::nullopt;
    const auto it = folder->second.find(name);
    if (it == folder->second.end()) return std::nullopt;
    // Returned as a copy, so the caller keeps no reference into the map once the lock is released.
    return it->second;
}

// Works in two locked steps with the checksum between them. Another worker may claim names in the
// gap, but the final claim tests and takes the name under one lock, so no name is given out twice.
Result<FolderNames::Pick> claim_drive_name(DriveUploadCache& cache, const std::string& target,
                                           const std::string& name, std::uint64_t size,
                                           const std::function<Result<std::string>()>& md5) {
    // Under the listings lock.
    const auto names_of = [&]() -> FolderNames& {
        auto [names, fresh] = cache.names.try_emplace(target);
        // The seeding happens on the first use of a target only. Names uploaded later need no copy
        // here, since claim has already marked them as taken.
        if (fresh) {
            if (const auto listing = cache.listings.find(target); listing != cache.listings.end())
                for (const auto& [item, ref] : listing->second) names->second.add_existing(item, ref.size, ref.md5);
        }
        return names->second;
    };
    bool same_size_there = false;
    {
        std::lock_guard lock(cache.listings_lock);
        same_size_there = names_of().holds_size(size);
    }
    // Read outside the lock: a checksum of a large file takes a while.
    std::optional<std::string> sum;
    // With no item of this size `sum` stays empty, and claim then treats no existing item as this
    // file.
    if (same_size_there) {
        auto got = md5();
        if (!got) return std::unexpected(std::move(got.error()));
        sum = std::move(*got);
    }
    std::lock_guard lock(cache.listings_lock);
    return names_of().claim(name, size, sum);
}

Status upload_drive_file(const source::SourcePtr& source, const fs::RecoveredEntry& entry, DriveToken token,
                         const std::optional<std::string>& root_id, bool by_ext, DriveUploadCache& cache) {
    // A part of a file would count as the file, and every later run would
    // add another part beside it.
    const auto length = engine::whole_entry_length(*source, entry);
    if (!length) return std::unexpected(length.error());
    auto target = resolve_drive_target(token, root_id, by_ext ? std::optional(entry.ext) : std::nullopt, cache);
    if (!target) return std::unexpected(std::move(target.error()));
    // Must come before the claim, which would otherwise seed its names from a missing listing and
    // take every name as free.
    if (auto listed = list_drive_folder_files(token, *target, cache); !listed) return listed;

    EntryDigests digests(*source, entry, *length);
    // Serves both the claim and the look-up after a lost answer. It captures locals by reference,
    // which holds because the upload ends before this function returns.
    const auto content_md5 = [&] { return digests.of(DigestKind::md5); };
    const auto pick = claim_drive_name(cache, *target, upload_name(entry.name), *length, content_md5);
    if (!pick) return std::unexpected(pick.error());
    // The folder already has this very content under the name, which counts as success with
    // nothing sent.
    if (pick->already_there) return {};
    const DriveContent content{
        *length, [&](platform::StreamingProcess& pipe) { return pipe_entry_bytes(*source, entry, *length, pipe); },
        content_md5};
    auto sent = send_drive_content(token, *target, pick->name, std::nullopt, content);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (!sent->ok) return fail("Upload Google Drive falhou: " + sent->last_text);
    // An upload whose answer carried no id is recorded with an empty one, so readers of the
    // listing cannot count on an id.
    remember_upload(cache, *target, pick->name, sent->id.value_or(""), *length, digests.known(DigestKind::md5));
    return {};
}

}  // namespace quarno::cloud
