// Recovery to a folder, the CSV report and the saved scans through the
// router, on real scans of a real FAT32 image.
#include <gmock/gmock.h>

#include <mutex>

#include "api_scan_fixture.hpp"
#include "engine/history/saved_scans.hpp"
#include "engine/job/scan_state.hpp"
#include "engine/scan/scan_notifier.hpp"
#include "gui/api/log_tail.hpp"
#include "gui/api/recover_ids.hpp"
#include "gui/api/report_csv.hpp"
#include "applog/app_log.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;
using ::testing::EndsWith;

// What the original of a listed file is called in the fixture's folder.
std::map<std::string, std::string> originals_by_path() {
    // The keys are paths below the output folder, so a match also proves that Docs and DCIM/100
    // were rebuilt there. The values are plain names, as the fixture keeps its originals without
    // those folders.
    return {{"photo 1.jpg", "photo 1.jpg"},       {"texto utf16.txt", "texto utf16.txt"},
            {"data file.bin", "data file.bin"},   {"page.html", "page.html"},
            {"evil image.svg", "evil image.svg"}, {"fake photo.jpg", "fake photo.jpg"},
            {"big text.txt", "big text.txt"},     {"=SOMA(1+1).txt", "=SOMA(1+1).txt"},
            {"Docs/doc.docx", "doc.docx"},        {"Docs/many files.zip", "many files.zip"},
            {"Docs/texto apagado.txt", "texto apagado.txt"}, {"DCIM/100/foto DCIM.jpg", "foto DCIM.jpg"}};
}

// Receives the recovery notices for one scope.
struct NoticeCatcher {
    // The receiver captures this object, so it must stay in place while installed. Only the
    // recovery notice is set, and the other receivers stay empty.
    NoticeCatcher() {
        engine::Notifiers receivers;
        receivers.local_recovery = [this](const engine::LocalRecoveryNotice& n) {
            // The lock lets a notice arrive from another thread than the one running the test.
            std::lock_guard lock(mutex);
            notices.push_back(n);
        };
        engine::install_notifiers(std::move(receivers));
    }
    // Replaces the receivers before the members are destroyed, so no later notice can reach a dead
    // object.
    ~NoticeCatcher() { engine::install_notifiers({}); }
    std::mutex mutex;
    std::vector<engine::LocalRecoveryNotice> notices;
};

// Every test gets its own scan of the image and its own scripted window, so the marks one test
// leaves on files do not reach the next.
class RecoverOnImage : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FAT_IMAGE();
        state = fake_state(services);
        ASSERT_EQ(scan_image(*state, FatImage::get().image())["status"], "done");
        // Only a path at this point. Recovery has to create the folder, and one test puts a file
        // in its place.
        out = appdata.root() / "saida";
    }
    // Queues the dialog's answer first, because the request asks for the folder while it runs. No
    // folder means that the user closed the dialog. A status other than 200 is reported with the
    // body, so tests that expect a refusal use the router directly.
    Json recover(const std::string& query, const std::optional<std::string>& folder, const std::string& body = {}) {
        services->folder_answers.push_back(folder);
        const ProtocolResponse r = call(*state, "/api/recover" + query, body);
        EXPECT_EQ(r.status, 200) << r.body;
        return json_of(r);
    }
    TempAppData appdata;
    // The test and the state share this object, which lets a test queue answers after the state
    // was made and read afterwards what was asked.
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    GuiStatePtr state;
    stdfs::path out;
};

TEST_F(RecoverOnImage, AllFilesComeBackByteExactAndAreMarkedAtOneTime) {
    // Installed before the request, or the notice would be missed.
    NoticeCatcher catcher;
    const Json a = recover("?ids=all", out.string());
    // The whole object is compared, so a complete recovery must not carry an incomplete count or a
    // reason.
    EXPECT_EQ(a, (Json{{"failed", 0}, {"output_dir", out.string()}, {"recovered", 12}}));
    EXPECT_EQ(services->dialog_titles.back(), "Escolha a pasta de destino (use OUTRO disco)");
    for (const auto& [rel, original] : originals_by_path())
        EXPECT_EQ(slurp(out / rel), slurp(FatImage::get().original(original))) << rel;

    const Json files = json_of(call(*state, "/api/files"));
    // A set, so that one element at the end proves all files got the same time, even if the minute
    // changed during the run.
    std::set<std::string> times;
    for (const Json& f : files["files"]) {
        EXPECT_EQ(f["status"], "recovered") << f["name"];
        times.insert(f["recovered_at"].get<std::string>());
    }
    ASSERT_EQ(times.size(), 1u);
    EXPECT_THAT(*times.begin(), ::testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]"));
    // Lines come newest first: index 0 is the closing line and index 1 the one written at the
    // start.
    const auto log = newest_log_lines(applog::app_log_path(), 2);
    EXPECT_THAT(log[0], EndsWith("] API /api/recover concluído: 12 salvos em " + out.string()));
    EXPECT_THAT(log[1], EndsWith("] API /api/recover mode=ALL"));
    // One notice covers the whole run and carries the number of files.
    ASSERT_EQ(catcher.notices.size(), 1u);
    EXPECT_EQ(catcher.notices[0].files, 12u);
    EXPECT_EQ(catcher.notices[0].destination, out.string());
}

TEST_F(RecoverOnImage, AgainIntoTheSameFolderNothingInTheWayIsTruncatedOrFollowed) {
    ASSERT_EQ(recover("?ids=all", out.string())["recovered"], 12);
    // One target replaced by another file, one by a link to a file outside.
    const std::string other = "outro conteúdo, outro tamanho";
    // The text differs from the recovered file in content and length, so the target cannot pass
    // for an earlier copy of it.
    std::ofstream(out / "Docs/doc.docx", std::ios::trunc) << other;
    const stdfs::path victim = appdata.root() / "fora.txt";
    std::ofstream(victim) << "intocado";
    stdfs::remove(out / "page.html");
    // Writing through this link would change a file outside the chosen folder. The check on the
    // victim's text below shows that it does not happen.
    stdfs::create_symlink(victim, out / "page.html");

    const Json again = recover("?ids=all", out.string());
    // All 12 count as recovered although 10 targets were already there with the same content.
    // Those are not written a second time, as the file count at the end shows.
    EXPECT_EQ(again["recovered"], 12);
    EXPECT_EQ(again["failed"], 0);
    EXPECT_EQ(slurp(out / "Docs/doc.docx"), other);
    EXPECT_EQ(slurp(victim), "intocado");
    // A taken name gets a number before its extension, and whatever took the name stays as it is.
    EXPECT_EQ(slurp(out / "Docs/doc (2).docx"), slurp(FatImage::get().original("doc.docx")));
    EXPECT_EQ(slurp(out / "page (2).html"), slurp(FatImage::get().original("page.html")));
    std::size_t count = 0;
    // The symlink test is needed because is_regular_file follows links and would count the link
    // through its target.
    for (const auto& e : stdfs::recursive_directory_iterator(out)) count += e.is_regular_file() && !e.is_symlink() ? 1 : 0;
    // Twelve files from the first run, two numbered copies, less the page.html that became a link:
    // 13.
    EXPECT_EQ(count, 12u + 2u - 1u);  // the link is no regular file
}

TEST_F(RecoverOnImage, IdListsBodiesAndTheirRefusals) {
    const Json files = json_of(call(*state, "/api/files"));
    const std::uint64_t a = id_of(files, "photo 1.jpg");
    const std::uint64_t b = id_of(files, "doc.docx");
    // The list holds a word, an empty item and a repeated id. Three numbers remain, which is the 3
    // in the log line, but the repeated file is written and counted once, so 2 are recovered.
    const std::string ids = std::to_string(a) + ",abc,," + std::to_string(b) + "," + std::to_string(a);
    EXPECT_EQ(recover("?ids=" + ids, out.string())["recovered"], 2);
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 2).at(1), EndsWith("] API /api/recover mode=3 arquivo(s)"));

    // Without a query the ids come from the body. The fresh folder makes sure the file found below
    // was written by this request.
    const std::string body = R"({"file_ids":[)" + std::to_string(b) + "]}";
    EXPECT_EQ(recover("", (appdata.root() / "b").string(), body)["recovered"], 1);
    EXPECT_TRUE(stdfs::exists(appdata.root() / "b/Docs/doc.docx"));

    // "ALL" in capitals is not the word "all". A present but empty ids parameter is final, so the
    // valid body beside it is not used. No answer is queued, so a request that got as far as the
    // dialog would say cancelled instead of 404.
    for (const auto& [query, body] : std::vector<std::pair<std::string, std::string>>{
             {"?ids=ALL", ""}, {"", ""}, {"?ids=", R"({"file_ids":[1]})"}, {"", R"({"file_ids":[]})"}, {"", "[[]]"}}) {
        const ProtocolResponse r = call(*state, "/api/recover" + query, body);
        EXPECT_EQ(r.status, 404) << query << " " << body;
        EXPECT_EQ(r.body, "Not Found");
    }
    // Unknown ids write nothing but still answer for the chosen folder.
    EXPECT_EQ(recover("?ids=999999", (appdata.root() / "c").string())["recovered"], 0);
}

TEST_F(RecoverOnImage, AClosedDialogAnswersCancelledAndMarksNothing) {
    NoticeCatcher catcher;
    // The exact object shows that a cancelled run reports no counts.
    EXPECT_EQ(recover("?ids=all", std::nullopt), (Json{{"cancelled", true}}));
    // The list is kept in a variable because the loop refers into it. Looping over the temporary
    // directly would leave that reference dangling before C++23.
    const Json listed = json_of(call(*state, "/api/files"));
    for (const Json& f : listed["files"]) EXPECT_NE(f["status"], "recovered");
    EXPECT_TRUE(catcher.notices.empty());
}

TEST_F(RecoverOnImage, FilesThatCannotBeWrittenAreCountedLoggedAndNotMarked) {
    NoticeCatcher catcher;
    // A regular file takes the folder's name, so nothing can be created below it and every write
    // fails with error 20, not a directory.
    std::ofstream(out) << "a file where the folder should be";
    const Json a = recover("?ids=all", out.string());
    EXPECT_EQ(a["recovered"], 0);
    EXPECT_EQ(a["failed"], 12);
    // The first failure is the answer's reason.
    EXPECT_EQ(a["failed_reason"], "photo 1.jpg: Not a directory (os error 20)");
    // A failed file must keep its old status, or the list would claim a copy that does not exist.
    const Json listed = json_of(call(*state, "/api/files"));
    for (const Json& f : listed["files"]) EXPECT_NE(f["status"], "recovered");
    const auto log = newest_log_lines(applog::app_log_path(), 2);
    // The failure line is written before the closing line, so it is the older of the two.
    EXPECT_THAT(log[1], ::testing::HasSubstr("API /api/recover: 12 arquivo(s) não puderam ser salvos ("));
    EXPECT_THAT(log[0], EndsWith("concluído: 0 salvos em " + out.string()));
    ASSERT_EQ(catcher.notices.size(), 1u);  // told even when nothing was written
    EXPECT_EQ(catcher.notices[0].files, 0u);
}

TEST_F(RecoverOnImage, ALoadedScanWithoutItsDiskSaysSoAndWritesNothing) {
    // Only the source goes. The entries and the device path stay, which is why the list still
    // answers and the reason can name the disk.
    state->scan->source.reset();
    const std::string reason =
        "O disco deste scan não está conectado (" + state->scan->device_path + "): conecte-o para ver e recuperar os arquivos.";
    // The preview does not blame the disk's clusters for a disk that is not there.
    const Json listed = json_of(call(*state, "/api/files"));
    const ProtocolResponse preview = call(*state, "/api/preview/" + std::to_string(listed["files"][0]["id"].get<std::uint64_t>()));
    EXPECT_EQ(preview.status, 400);
    EXPECT_EQ(preview.content_type(), kTypeJsonError);
    EXPECT_EQ(json_of(preview), (Json{{"error", reason}}));
    // An unknown id stays a 404 even now, so the id is looked up before the missing source is
    // reported.
    EXPECT_EQ(call(*state, "/api/preview/999999").status, 404);

    // Recovery fails every chosen file, for that reason, before any folder is asked for.
    const struct {
        std::string query;
        int failed;
    } cases[] = {{"?ids=all", 12}, {"?ids=1,2", 2}};
    for (const auto& c : cases) {
        // A folder is offered although none should be asked for. If the dialog did open, the run
        // would go on with it, and the checks on titles and folder below would fail.
        services->folder_answers.push_back(out.string());
        const ProtocolResponse r = call(*state, "/api/recover" + c.query);
        EXPECT_EQ(r.status, 400) << c.query;
        EXPECT_EQ(json_of(r), (Json{{"error", "Nenhum arquivo recuperado: " + std::to_string(c.failed) + " arquivo(s) com falha. " + reason},
                                    {"failed", c.failed},
                                    {"recovered", 0}}))
            << c.query;
        // The unused answer is removed so that the next case starts with one of its own.
        services->folder_answers.clear();
    }
    EXPECT_TRUE(services->dialog_titles.empty());
    EXPECT_FALSE(stdfs::exists(out));
    // The newest line belongs to the second case, hence 2 files and not 12.
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1)[0],
                ::testing::HasSubstr("API /api/recover: 2 arquivo(s) não puderam ser salvos (" + reason + ")"));
}

// A disk image copied in part: the source ends inside a file. Its readable
// part is kept (a photo cut short is worth more than none) but it is not
// called recovered, the answer says so and why, and a later run into the
// same folder finds that part instead of writing another copy.
TEST(RecoverIncomplete, TheReadablePartIsKeptOnceAndNotCalledRecovered) {
    TempAppData appdata;
    auto services = std::make_shared<FakeServices>();
    auto state = fake_state(services);
    std::string image(64 * 1024, '\0');
    // The product alone repeats every 256 bytes. The added quotient shifts the pattern, so byte 0
    // is 0 and byte 256 is 1, and content read from a wrong block does not match.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
    const stdfs::path image_path = appdata.root() / "parte.img";
    std::ofstream(image_path, std::ios::binary) << image;
    engine::ScanFields job;
    job.id = "scan_1";
    job.status = "done";
    // The last two numbers are size and offset. The first file takes 1000 bytes at 4096 and lies
    // wholly inside the image. The second starts at 61440 of 65536, so 4096 of its 100000 bytes
    // exist.
    job.entries = {listed_entry(1, "inteiro.txt", "/", "deleted", "FAT32", 1000, 4096),
                   listed_entry(2, "CLIP.MP4", "/", "deleted", "FAT32", 100000, 60 * 1024)};
    job.source = source::open_source(image_path.string()).value();
    // The job is put in place by hand, with status done and an open source, so no scan has to find
    // these two files.
    state->scan = engine::share_scan_state(std::move(job));
    const stdfs::path out = appdata.root() / "saida";

    // The second pass must give the same answer and the same two files. A numbered copy of the cut
    // file would raise the count to 3.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        services->folder_answers.push_back(out.string());
        const Json answer = json_of(call(*state, "/api/recover?ids=all"));
        // The cut file counts neither as recovered nor as failed, but has its own count and
        // reason.
        EXPECT_EQ(answer, (Json{{"failed", 0},
                                {"incomplete", 1},
                                {"incomplete_reason",
                                 "CLIP.MP4: Arquivo incompleto na origem: só 4096 de 100000 bytes puderam ser lidos"},
                                {"output_dir", out.string()},
                                {"recovered", 1}}));
        // Without a length, substr runs to the end of the image, which is the readable part.
        EXPECT_EQ(slurp(out / "CLIP.MP4"), image.substr(60 * 1024));
        EXPECT_EQ(slurp(out / "inteiro.txt"), image.substr(4096, 1000));
        std::size_t files = 0;
        for (const auto& f : stdfs::directory_iterator(out)) files += f.is_regular_file();
        EXPECT_EQ(files, 2u);
        EXPECT_THAT(newest_log_lines(applog::app_log_path(), 2).at(1),
                    ::testing::HasSubstr("API /api/recover: 1 arquivo(s) incompleto(s) na origem, salvo(s) só em parte "
                                         "(CLIP.MP4: Arquivo incompleto na origem: só 4096 de 100000 bytes"));
    }
    const Json listed = json_of(call(*state, "/api/files"));
    // The cut file keeps its status from the scan, so the list does not present it as recovered.
    for (const Json& f : listed["files"]) EXPECT_EQ(f["status"], f["name"] == "CLIP.MP4" ? "deleted" : "recovered");
}

TEST(RecoverIds, ReadsNumbersAndSkipsTheRest) {
    // Order and repeats are kept at this level, so removing duplicates is left to later steps.
    EXPECT_EQ(parse_recover_ids("3,abc,,5,3"), (std::vector<std::uint64_t>{3, 5, 3}));
    // The blank before 8 makes that item invalid, as items are not trimmed. The largest 64-bit
    // number is kept, while the next one is skipped instead of wrapping. A plus needs digits after
    // it.
    EXPECT_EQ(parse_recover_ids("+7, 8,-1,18446744073709551615,18446744073709551616,+"),
              (std::vector<std::uint64_t>{7, 18446744073709551615ull}));
    EXPECT_EQ(parse_recover_body(R"({"file_ids":[1,2],"x":0})"), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(parse_recover_body("[[4]]"), (std::vector<std::uint64_t>{4}));
    // A refused body gives an empty list and not the part that could be read: the valid 1 is lost
    // with the repeated key.
    EXPECT_TRUE(parse_recover_body(R"({"file_ids":[1],"file_ids":[2]})").empty());
    EXPECT_TRUE(parse_recover_body(R"({"file_ids":[-1]})").empty());
}

// Commas and line breaks would split a row, and each such character becomes an underscore, so CR
// LF gives two. A field that starts with =, +, - or @ gets an apostrophe, which makes a
// spreadsheet show it as text. Other characters, such as quotes and semicolons, stay.
TEST(ReportCsv, HostileNamesNeitherSplitRowsNorRunAsFormulas) {
    auto e = [](std::uint64_t id, std::string name, std::string folder, std::uint64_t offset,
                std::string layer = "FAT32") {
        return listed_entry(id, std::move(name), std::move(folder), "deleted", std::move(layer), 5, offset);
    };
    const std::vector<fs::RecoveredEntry> entries = {
        e(1, "a,b.txt", "/x,y", 4096),
        e(2, "x.txt", "/", 0),
        e(3, "carved.jpg", "/", 7, "Carving"),
        e(4, "linha\r\nnova;\"q\".txt", "/a\nb", 255),
        e(5, "=HYPERLINK(\"http://x\").txt", "+pasta", 1),
        e(6, "-2+3.txt", "@SUM", 2),
        e(7, "a.=cmd", "/", 3),
    };
    const ReportCsv report = build_report_csv(entries);
    // The heading is not counted and the carved entry is left out, so seven entries give 6 lines.
    // The ids keep their gaps.
    EXPECT_EQ(report.lines, 6u);
    EXPECT_EQ(report.text,
              "id,nome,pasta,extensao,tamanho_bytes,camada,status,offset_hex\n"
              "1,a_b.txt,/x_y,txt,5,FAT32,deleted,0x1000\n"
              "2,x.txt,/,txt,5,FAT32,deleted,0x0\n"
              "4,linha__nova;\"q\".txt,/a_b,txt,5,FAT32,deleted,0xff\n"
              "5,'=HYPERLINK(\"http://x\").txt,'+pasta,txt,5,FAT32,deleted,0x1\n"
              "6,'-2+3.txt,'@SUM,txt,5,FAT32,deleted,0x2\n"
              "7,a.=cmd,/,'=cmd,5,FAT32,deleted,0x3\n");
}

TEST_F(RecoverOnImage, ReportIsSavedWhereTheUserChoseOrTheErrorIsAnswered) {
    const stdfs::path csv = appdata.root() / "relatorio.csv";
    services->save_answers.push_back(csv.string());
    ProtocolResponse r = call(*state, "/api/report/export");
    EXPECT_EQ(r.body, R"({"count":12,"ok":true,"path":")" + csv.string() + "\"}");
    const std::string text = slurp(csv);
    EXPECT_THAT(text, ::testing::StartsWith("id,nome,pasta,extensao,tamanho_bytes,camada,status,offset_hex\n"));
    // The formula-like name comes from the scanned disk itself, so the mark is checked on the
    // whole way into the saved file.
    EXPECT_THAT(text, ::testing::HasSubstr(",'=SOMA(1+1).txt,/,txt,8,FAT32,active,0x"));
    // One heading and 12 rows, each ending in a line break.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0),
                EndsWith("] Relatório CSV exportado: " + csv.string() + " (12 linhas)"));
    EXPECT_EQ(services->dialog_titles.back(), "Salvar Relatório Quarno (CSV)");

    // The parent folder does not exist and is not created for the user, so opening the file fails
    // with error 2.
    services->save_answers.push_back((appdata.root() / "nao/existe.csv").string());
    r = call(*state, "/api/report/export");
    EXPECT_EQ(r.status, 500);
    // The raw string needs the extra x, since the text itself contains a closing bracket followed
    // by a quote.
    EXPECT_EQ(r.body, R"x({"error":"No such file or directory (os error 2)"})x");

    r = call(*state, "/api/report/export");  // nothing queued: the dialog was closed
    EXPECT_EQ(r.body, R"({"cancelled":true})");
}

TEST(ReportEndpoint, WithoutAJobTheDialogIsShownAndNothingWritten) {
    TempAppData appdata;
    auto services = std::make_shared<FakeServices>();
    auto state = fake_state(services);
    // A path is queued so that the refusal cannot be mistaken for a closed dialog.
    services->save_answers.push_back((appdata.root() / "r.csv").string());
    const ProtocolResponse r = call(*state, "/api/report/export");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.content_type(), kTypeJsonError);
    EXPECT_EQ(r.body, R"({"error":"Nenhum scan carregado."})");
    // The dialog comes before the check for a job, so it was shown once even though nothing could
    // be saved.
    EXPECT_EQ(services->dialog_titles.size(), 1u);
    EXPECT_FALSE(stdfs::exists(appdata.root() / "r.csv"));
}

TEST_F(RecoverOnImage, SavedScansAreListedLoadedAndDeletedByIdOnly) {
    // Nothing is saved explicitly in this test: the finished scan has already put itself into the
    // history.
    const std::string id = state->scan->id;
    const Json list = json_of(call(*state, "/api/history"));
    ASSERT_EQ(list.size(), 1u);
    // A position of 0 means the body starts with this text. It is searched as text because parsing
    // would lose the order of the keys.
    EXPECT_EQ(call(*state, "/api/history").body.find(R"([{"id":")" + id + R"(","created_at":)"), 0u);
    EXPECT_EQ(list[0]["fs_count"], 12);

    // A scan running on a big image is stopped by loading the saved one.
    const stdfs::path big = appdata.root() / "big.img";
    // The file must exist before it can be resized. It then has 8 GiB of length without that much
    // being written, which keeps the scan busy long enough to be interrupted.
    std::ofstream(big).close();
    stdfs::resize_file(big, 8ull << 30);
    ASSERT_EQ(call(*state, "/api/scan?device=" + big.string()).status, 200);
    // Both are kept because loading replaces them in the state, and the old flag could not be
    // checked afterwards.
    const auto running = state->scan;
    const auto old_cancel = state->cancel;
    ProtocolResponse r = call(*state, "/api/history/load?id=" + id);
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Loading raises the old scan's flag and gives the loaded job a new one that is down. Sharing
    // one flag would leave the loaded job cancelled too.
    EXPECT_TRUE(old_cancel->load());
    EXPECT_FALSE(state->cancel->load());
    EXPECT_NE(state->scan, running);
    const Json s = json_of(call(*state, "/api/state"));
    EXPECT_EQ(s["status"], "done");
    EXPECT_EQ(s["phase"], "Carregado do Histórico");
    EXPECT_EQ(json_of(call(*state, "/api/files"))["total"], 12);
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0), EndsWith("] Histórico carregado: " + id + " (12 arquivos)"));

    // Hostile ids: never a file outside the history folder.
    std::ofstream(appdata.app_dir() / "alvo.json") << "{}";
    // Far longer than a file name may be, so the file system itself would refuse it.
    const std::string long_id(5000, 'a');
    // The upward path is tried both plain and percent-encoded, as the value is decoded before it
    // is used as an id.
    for (const std::string& bad : {std::string("../alvo"), std::string("..%2Falvo"), long_id, std::string("%2E%2E")}) {
        r = call(*state, "/api/history/load?id=" + bad);
        EXPECT_EQ(r.status, 404) << bad.substr(0, 20);
        EXPECT_EQ(r.content_type(), kTypeJsonError);
        // One key means the answer holds the error and nothing from the file that was aimed at.
        EXPECT_EQ(json_of(r).size(), 1u);
    }
    // A NUL in the query is refused as a bad request, unlike the unknown ids above.
    EXPECT_EQ(call(*state, "/api/history/load?id=x%00y").status, 400);
    // Deleting answers ok even for ids like these, so the answer proves nothing. What counts is
    // that alvo.json still exists afterwards.
    for (const std::string& bad : {std::string("../alvo"), std::string("..%5Calvo"), std::string("%2E%2E%2Falvo")})
        EXPECT_EQ(call(*state, "/api/history/delete?id=" + bad).body, R"({"ok":true})");
    EXPECT_EQ(call(*state, "/api/history/delete?id=" + long_id).body, R"({"ok":true})");  // no such file
    EXPECT_TRUE(stdfs::exists(appdata.app_dir() / "alvo.json"));
    EXPECT_EQ(json_of(call(*state, "/api/state"))["status"], "done");  // unchanged by failed loads

    // Deleting the current job's own file leaves the job listed.
    EXPECT_EQ(call(*state, "/api/history/delete?id=" + id).body, R"({"ok":true})");
    // Empty also means that the interrupted scan of the big image left no record of its own.
    EXPECT_EQ(call(*state, "/api/history").body, "[]");
    // The loaded job lives in memory and does not need its file any more.
    EXPECT_EQ(json_of(call(*state, "/api/files"))["total"], 12);
    EXPECT_THAT(newest_log_lines(applog::app_log_path(), 1).at(0), EndsWith("] Histórico excluído: " + id));
}

}  // namespace
}  // namespace quarno::gui
