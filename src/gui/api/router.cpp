#include "gui/api/router.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace quarno::gui {

namespace {

// One thread taking work in order. It is never stopped: like the engine's
// threads it ends with the process, so a request still running at exit is
// simply dropped.
class BackgroundWorker {
public:
    BackgroundWorker() { std::thread([this] { run(); }).detach(); }

    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ready_.notify_one();
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

void run_off_main(std::function<void()> work) {
    // Made on first use and never destroyed: its thread may still be busy
    // while static objects are torn down at exit.
    static BackgroundWorker* const worker = new BackgroundWorker;
    worker->post(std::move(work));
}

void RouteTable::claim(const std::string& path) {
    // Two groups answering one path is a programming error: stop at start-up
    // rather than let one of them silently win.
    if (exact_.contains(path)) {
        std::fprintf(stderr, "route registered twice: %s\n", path.c_str());
        std::abort();
    }
}

void RouteTable::add(std::string path, Handler handler) {
    claim(path);
    exact_.emplace(std::move(path), Route{handler, nullptr});
}

void RouteTable::add_deferred(std::string path, DeferredHandler handler) {
    claim(path);
    exact_.emplace(std::move(path), Route{nullptr, handler});
}

void RouteTable::add_off_main(std::string path, Handler handler) {
    claim(path);
    exact_.emplace(std::move(path), Route{handler, nullptr, true});
}

void RouteTable::add_prefix(std::string prefix, Handler handler) {
    prefixes_.emplace_back(std::move(prefix), Route{handler, nullptr});
}

const RouteTable::Route* RouteTable::find(std::string_view path) const {
    if (const auto it = exact_.find(std::string(path)); it != exact_.end()) return &it->second;
    for (const auto& [prefix, route] : prefixes_)
        if (path.starts_with(prefix)) return &route;
    return nullptr;
}

std::vector<std::string> RouteTable::exact_paths() const {
    std::vector<std::string> paths;
    for (const auto& [path, route] : exact_) paths.push_back(path);
    return paths;
}

void dispatch_protocol_request(const ProtocolRequest& request, GuiState& state, Responder respond) {
    const UriParts uri = split_uri(request.uri);
    const RouteTable::Route* route = api_routes().find(uri.path);
    if (!route) return respond(not_found());
    const QueryMap query = parse_query(uri.query);
    if (query_has_nul(query)) return respond(json_error(400, kInvalidInput));
    if (route->deferred) return route->deferred(request, query, state, std::move(respond));
    if (route->off_main) {
        return run_off_main([handler = route->handler, request, query, &state, respond = std::move(respond)] {
            respond(handler(request, query, state));
        });
    }
    respond(route->handler(request, query, state));
}

ProtocolResponse handle_protocol_request(const ProtocolRequest& request, GuiState& state) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<ProtocolResponse> answer;
    };
    auto slot = std::make_shared<Slot>();
    dispatch_protocol_request(request, state, [slot](ProtocolResponse r) {
        std::lock_guard lock(slot->mutex);
        if (!slot->answer) slot->answer = std::move(r);
        slot->ready.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    // Longer than any deferred handler's own limit, so the handler's answer wins.
    slot->ready.wait_for(lock, std::chrono::seconds(310), [&] { return slot->answer.has_value(); });
    return slot->answer ? std::move(*slot->answer) : not_found();
}

}  // namespace quarno::gui
