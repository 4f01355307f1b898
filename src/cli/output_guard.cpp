#include "cli/output_guard.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "carve/file_kind.hpp"
#include "core/paths.hpp"

namespace quarno::cli {
namespace {

// The folder itself when it exists, else the nearest folder above it that
// does: where creating it would write.
std::string nearest_existing(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(folder, ec);
    if (ec) at = folder;
    while (!at.empty() && !std::filesystem::exists(at, ec)) {
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    return path_to_utf8(at);
}

std::unexpected<Error> is_the_input(const std::string& what, const std::string& path) {
    return fail(fmt::format("{} {} é a própria origem da leitura", what, path));
}

std::unexpected<Error> on_the_input(const std::string& what, const std::string& path) {
    return fail(fmt::format("{} {} fica num sistema de arquivos montado a partir da origem da leitura", what, path));
}

std::unexpected<Error> unsure(const std::string& path) {
    return fail(fmt::format("Não foi possível verificar se {} leva à origem da leitura; nada foi gravado ali", path));
}

}  // namespace

Result<OutputGuard> OutputGuard::of(const source::DeviceSource& input) {
    OutputGuard guard;
    const auto in = platform::identity_of(input.handle);
    if (!in) return guard;  // nothing to compare with (a disk the system gives no identity)
    auto storage = platform::storage_of(*in);
    if (!storage) return fail("Não foi possível verificar o que está por trás da origem da leitura; nada foi gravado");
    guard.known_ = true;
    guard.input_ = std::move(*storage);
    return guard;
}

OutputGuard::Reach OutputGuard::holds_input(const platform::FileIdentity& target) const {
    if (!known_) return Reach::No;
    const auto storage = platform::storage_of(target);
    if (!storage) return Reach::Unsure;
    return platform::storage_overlaps(*storage, input_) ? Reach::Yes : Reach::No;
}

OutputGuard::Reach OutputGuard::file_system_reaches_input(const platform::FileIdentity& on) const {
    if (!known_) return Reach::No;
    const std::pair key{on.volume, on.mount};
    {
        std::lock_guard lock(verdicts_->mutex);
        if (const auto it = verdicts_->by_file_system.find(key); it != verdicts_->by_file_system.end())
            return it->second;
    }
    const auto storage = platform::file_system_storage(on);
    const Reach r = !storage ? Reach::Unsure : platform::storage_overlaps(*storage, input_) ? Reach::Yes : Reach::No;
    std::lock_guard lock(verdicts_->mutex);
    verdicts_->by_file_system.emplace(key, r);
    return r;
}

// The refusal for what `path` names (`target`) when its own bytes are the input's.
Status OutputGuard::check_holds(const platform::FileIdentity& target, const std::string& path,
                                const std::string& what) const {
    switch (holds_input(target)) {
    case Reach::Yes:
        return is_the_input(what, path);
    case Reach::Unsure:
        return unsure(path);
    case Reach::No:
        break;
    }
    return {};
}

// The refusal for `path` when the file system holding `on` writes to the input.
Status OutputGuard::check_file_system(const platform::FileIdentity& on, const std::string& path,
                                      const std::string& what) const {
    switch (file_system_reaches_input(on)) {
    case Reach::Yes:
        return on_the_input(what, path);
    case Reach::Unsure:
        return unsure(path);
    case Reach::No:
        break;
    }
    return {};
}

// `path`, a folder the run writes into (or would create): not the input, and
// not on a file system that writes to it.
Status OutputGuard::check_place(const std::string& path, const std::string& what) const {
    if (const auto id = platform::identity_of_path(path))
        if (auto s = check_holds(*id, path, what); !s) return s;
    const auto holder = platform::identity_of_path(nearest_existing(path_from_utf8(path)));
    // Nothing above it that exists (a drive that is not there): making it
    // fails on its own, and nothing is written.
    if (!holder) return {};
    return check_file_system(*holder, path, what);
}

Status OutputGuard::check_run(const std::string& output_dir) const {
    if (!known_) return {};
    if (auto s = check_place(output_dir, "A pasta de saída"); !s) return s;
    const std::filesystem::path folder = path_from_utf8(output_dir);
    const std::string report = path_to_utf8(folder / "report.csv");
    if (const auto rep = platform::identity_of_path(report))
        if (auto s = check_holds(*rep, report, "O relatório"); !s) return s;
    // A kind folder that is already there may lead anywhere: it is judged as
    // the folder it resolves to. One that is not there yet is made inside the
    // output folder, which is judged above.
    for (const std::string_view kind : carve::kKindNames) {
        const std::filesystem::path sub = folder / path_from_utf8(std::string(kind));
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(sub, ec))) continue;
        if (auto s = check_folder(path_to_utf8(sub)); !s) return s;
    }
    return {};
}

Status OutputGuard::check_folder(const std::string& folder) const {
    if (!known_) return {};
    std::error_code ec;
    static_cast<void>(std::filesystem::canonical(path_from_utf8(folder), ec));
    if (ec) return unsure(folder);  // a link that leads nowhere, or somewhere that cannot be examined
    return check_place(folder, "A pasta");
}

Status OutputGuard::check_file(const platform::FileIdentity& file, const std::string& path, const char* what) const {
    using Kind = platform::FileIdentity::Kind;
    if (file.kind != Kind::Directory) {
        if (auto s = check_holds(file, path, what); !s) return s;
        // Whatever it leads to, a device node, a pipe or a socket is no place
        // for a carved file.
        if (file.kind != Kind::Regular)
            return fail(fmt::format("{} {} não é um arquivo comum; nada foi gravado ali", what, path));
    }
    return check_file_system(file, path, what);
}

platform::OutputVet OutputGuard::vet_for(std::string path, const char* what) const {
    return [this, path = std::move(path), what](const platform::FileIdentity& id) { return check_file(id, path, what); };
}

}  // namespace quarno::cli
