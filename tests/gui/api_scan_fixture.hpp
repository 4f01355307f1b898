#pragma once
// A real FAT32 image for the endpoint tests, made by mkfs.fat and mtools from
// real files (a JPEG from ImageMagick, a docx and a 40-member ZIP from
// Python's zipfile, UTF-16 text, markup, binary data, a deleted file and a
// name a spreadsheet would run), and scans of it run through the router.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fs/entry/recovered_entry.hpp"
#include "gui_fixture.hpp"

namespace quarno::gui::testing {

inline std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The image and the original files, built once per test program.
class FatImage {
public:
    // Folder of the originals: files/<name as on the disk, '/' as '__'>.
    static const FatImage& get() {
        static const FatImage image;
        return image;
    }
    bool ok() const { return ok_; }
    // Set when a tool the image needs is not installed.
    const std::string& missing() const { return missing_; }
    const std::string& why() const { return log_; }
    stdfs::path image() const { return dir_ / "fat.img"; }
    stdfs::path original(const std::string& name) const { return dir_ / "files" / name; }
    const stdfs::path& dir() const { return dir_; }

private:
    FatImage() {
        for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "convert-im6.q16"})
            if (!have_tool(tool)) {
                missing_ = std::string(tool) + " is missing";
                return;
            }
        std::string tmpl = (stdfs::temp_directory_path() / "quarno-api-image-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        const std::string script = R"SH(set -euo pipefail
mkdir files && cd files
convert-im6.q16 -size 64x48 gradient:red-blue 'photo 1.jpg'
/usr/bin/python3 - <<'PY'
import zipfile
with zipfile.ZipFile('doc.docx', 'w') as z:
    z.writestr('[Content_Types].xml', '<Types/>')
    z.writestr('_rels/.rels', '<Relationships/>')
    z.writestr('word/document.xml', '<w:document>Olá</w:document>')
with zipfile.ZipFile('many files.zip', 'w') as z:
    for i in range(40):
        z.writestr('membro_%02d.txt' % i, 'conteúdo %d' % i)
open('texto utf16.txt', 'wb').write(b'\xff\xfe' + 'Olá, mundo\r\nSegunda linha'.encode('utf-16-le'))
open('data file.bin', 'wb').write(bytes(range(20)))
open('page.html', 'wb').write(b'<html><script>document.title="pwned"</script></html>')
open('evil image.svg', 'wb').write(b'<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>')
open('fake photo.jpg', 'wb').write(b'<html><script>alert(1)</script></html>')
open('big text.txt', 'wb').write(b'abcdefghij' * (300 * 1024 // 10))
open('texto apagado.txt', 'wb').write(b'texto apagado')
open('=SOMA(1+1).txt', 'wb').write(b'planilha')
open('foto DCIM.jpg', 'wb').write(open('photo 1.jpg', 'rb').read() * 3)
PY
cd ..
truncate -s 40M fat.img
mkfs.fat -F 32 -n QUARNO fat.img >/dev/null
mmd -i fat.img ::/DCIM ::/DCIM/100 ::/Docs
for f in "photo 1.jpg" "texto utf16.txt" "data file.bin" page.html "evil image.svg" "fake photo.jpg" \
         "big text.txt" "=SOMA(1+1).txt"; do
  mcopy -i fat.img "files/$f" "::/$f"
done
mcopy -i fat.img files/doc.docx ::/Docs/doc.docx
mcopy -i fat.img 'files/many files.zip' '::/Docs/many files.zip'
mcopy -i fat.img "files/foto DCIM.jpg" "::/DCIM/100/foto DCIM.jpg"
mcopy -i fat.img 'files/texto apagado.txt' '::/Docs/texto apagado.txt'
mdel -i fat.img '::/Docs/texto apagado.txt'
)SH";
        std::ofstream(dir_ / "build.sh") << script;
        const std::string cmd = "cd '" + dir_.string() + "' && LC_ALL=C.UTF-8 bash build.sh >build.log 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;
        if (!ok_) log_ = slurp(dir_ / "build.log");
    }
    ~FatImage() {
        std::error_code ec;
        if (!dir_.empty()) stdfs::remove_all(dir_, ec);
    }

    stdfs::path dir_;
    bool ok_ = false;
    std::string log_;
    std::string missing_;
};

// A found-file record as a reader would list it, for jobs built in a test.
inline fs::RecoveredEntry listed_entry(std::uint64_t id, std::string name, std::string folder,
                                       std::string status = "active", std::string layer = "FAT32",
                                       std::uint64_t size = 10, std::uint64_t offset = 0) {
    fs::RecoveredEntry e;
    e.id = id;
    e.name = std::move(name);
    e.folder = std::move(folder);
    e.ext = fs::ext_of_name(e.name);
    e.size = size;
    e.offset = offset;
    e.source_layer = std::move(layer);
    e.status = std::move(status);
    return e;
}

inline Json json_of(const ProtocolResponse& r) { return Json::parse(r.body); }

inline bool job_saving(GuiState& state) {
    std::shared_lock lock(state.mutex);
    if (!state.scan) return false;
    std::shared_lock job_lock(state.scan->mutex);
    return state.scan->saving;
}

// Polls the state until its status is one of the final ones and the job's
// saved scan is written, for at most `limit` (a safety net, ample for a busy
// machine); gives the last state seen.
inline Json wait_for_end(GuiState& state, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Json s;
    do {
        s = json_of(call(state, "/api/state"));
        const std::string status = s.value("status", "");
        // An ended job's saved scan is written just after its final state.
        if ((status == "done" || status == "cancelled" || status == "error") && !job_saving(state)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return s;
}

// Starts a scan of the image (raw pass off, system files kept) and waits
// for it to end.
inline Json scan_image(GuiState& state, const stdfs::path& image) {
    const ProtocolResponse r = call(state, "/api/scan?carving=0&ignore_sys=0&device=" + image.string());
    EXPECT_EQ(r.body, R"({"ok":true})");
    return wait_for_end(state);
}

// The id of the listed entry with this name (0 when not listed).
inline std::uint64_t id_of(const Json& files, const std::string& name) {
    for (const Json& f : files["files"])
        if (f["name"] == name) return f["id"].get<std::uint64_t>();
    return 0;
}

// Skips a test when a tool is missing; a failed build is a failure.
#define REQUIRE_FAT_IMAGE()                                                                         \
    do {                                                                                            \
        if (!FatImage::get().missing().empty()) GTEST_SKIP() << "SKIP: " << FatImage::get().missing(); \
        ASSERT_TRUE(FatImage::get().ok()) << FatImage::get().why();                                 \
    } while (0)

}  // namespace quarno::gui::testing
