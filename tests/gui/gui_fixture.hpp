#pragma once
// Shared pieces of the local API's tests: a private application-data folder,
// a scripted stand-in for the window's services, and short ways to call the
// router as the web view would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/api/gui_state.hpp"
#include "support/temp_appdata.hpp"
#include "gui/api/router.hpp"

namespace quarno::gui::testing {

namespace stdfs = std::filesystem;

using quarno::testing::TempAppData;

// The window's services as a test scripts them: dialogs answer from queues
// (nothing queued means the user cancelled), posted file dialogs and timers
// wait until the test runs them.
class FakeServices : public DesktopServices {
public:
    bool loop_alive = true;
    std::deque<FileDialogRequest> posted_dialogs;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::deque<std::optional<std::string>> folder_answers, save_answers;
    std::vector<std::string> dialog_titles, opened_urls;
    Result<std::string> clipboard = std::string();

    bool post_file_dialog(FileDialogRequest request) override {
        if (!loop_alive) return false;
        posted_dialogs.push_back(std::move(request));
        return true;
    }
    bool call_later(std::chrono::milliseconds delay, std::function<void()> fn) override {
        if (!loop_alive) return false;
        timers.emplace_back(delay, std::move(fn));
        return true;
    }
    std::optional<std::string> choose_folder(std::string_view title) override {
        return next(folder_answers, title);
    }
    std::optional<std::string> choose_save_file(std::string_view title, std::string_view) override {
        return next(save_answers, title);
    }
    Result<std::string> read_clipboard_text() override { return clipboard; }
    void open_in_browser(std::string_view url) override { opened_urls.emplace_back(url); }

private:
    std::optional<std::string> next(std::deque<std::optional<std::string>>& answers, std::string_view title) {
        dialog_titles.emplace_back(title);
        if (answers.empty()) return std::nullopt;
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

// A desktop state with scripted services and no sessions.
inline GuiStatePtr fake_state(std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>()) {
    return make_gui_state(std::move(services), nullptr);
}

// One request through the router, the way the scheme hands it over.
inline ProtocolResponse call(GuiState& state, std::string uri, std::string body = {}, std::string method = "GET") {
    ProtocolRequest request{std::move(method), std::move(uri), std::move(body)};
    if (!request.uri.starts_with("quarno:")) request.uri = "quarno://localhost" + request.uri;
    return handle_protocol_request(request, state);
}

}  // namespace quarno::gui::testing
