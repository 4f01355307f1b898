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

std::unexpected<Error> unsure(const std::string& path) {
    return fail(fmt::format("Não foi possível verificar se {} leva à origem da leitura; nada foi gravado ali", path));
}

}  // namespace

Result<OutputGuard> OutputGuard::of(const source::DeviceSource& input) {
    OutputGuard guard;
    const auto in = platform::identity_of(input.handle);
    if (!in) return guard;  // nothing to compare with (a disk the system gives no identity)
    auto holders = platform::holders_of(*in);
    if (!holders) return fail("Não foi possível verificar o que está por trás da origem da leitura; nada foi gravado");
    guard.known_ = true;
    guard.input_ = *in;
    guard.holders_ = std::move(*holders);
    return guard;
}

OutputGuard::Reach OutputGuard::reaches_input(const platform::FileIdentity& target) const {
    if (!known_) return Reach::No;
    // The input, or what holds it: a whole disk of it, the file behind it.
    for (const auto& h : holders_)
        if (h.same_as(target)) return Reach::Yes;
    if (!target.block_device) return Reach::No;
    // A device that holds the input: a partition of it, a loop device over it.
    const auto below = platform::holders_of(target);
    if (!below) return Reach::Unsure;
    for (const auto& b : *below)
        if (b.same_as(input_)) return Reach::Yes;
    return Reach::No;
}

OutputGuard::Reach OutputGuard::mounted_from_input(const std::string& existing) const {
    for (const auto& source : platform::mount_sources_of(existing))
        if (const Reach r = reaches_input(source); r != Reach::No) return r;
    return Reach::No;
}

// `path`, a folder the run writes into (or would create): not the input, and
// not on a file system mounted from it.
Status OutputGuard::check_place(const std::string& path, const std::string& what) const {
    if (const auto id = platform::identity_of_path(path)) {
        if (const Reach r = reaches_input(*id); r == Reach::Yes) return is_the_input(what, path);
        else if (r == Reach::Unsure) return unsure(path);
    }
    switch (mounted_from_input(nearest_existing(path_from_utf8(path)))) {
    case Reach::Yes:
        return fail(fmt::format("{} {} fica num sistema de arquivos montado a partir da origem da leitura", what, path));
    case Reach::Unsure:
        return unsure(path);
    case Reach::No:
        break;
    }
    return {};
}

Status OutputGuard::check_run(const std::string& output_dir) const {
    if (!known_) return {};
    if (auto s = check_place(output_dir, "A pasta de saída"); !s) return s;
    const std::filesystem::path folder = path_from_utf8(output_dir);
    const std::string report = path_to_utf8(folder / "report.csv");
    if (const auto rep = platform::identity_of_path(report)) {
        if (const Reach r = reaches_input(*rep); r == Reach::Yes) return is_the_input("O relatório", report);
        else if (r == Reach::Unsure) return unsure(report);
    }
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
    switch (reaches_input(file)) {
    case Reach::Yes:
        return is_the_input(what, path);
    case Reach::Unsure:
        return unsure(path);
    case Reach::No:
        break;
    }
    return {};
}

platform::OutputVet OutputGuard::vet_for(std::string path, const char* what) const {
    return [this, path = std::move(path), what](const platform::FileIdentity& id) { return check_file(id, path, what); };
}

}  // namespace quarno::cli
