#pragma once
// What the tests of tarsel_core share: the engine of the plug-in test host
// with a recording main task serializer, recording receivers and
// observers, and the media asset service peer (tests/peers/
// media_asset_service.py) driven over its standard input.

#include "tarsel_core/availability_entry_provider.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/json_text.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include "local_servers.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarsel_test {

namespace http = kerrow::protocols::http;
namespace dramsey3 = tollary::plugin::dramsey3;
using tollary::schedule::testing::plugin_test_host;

// What happened, in order: task names as they were added ("+name") and
// as they ran ("name"), and what receivers and observers heard. Shared, so
// it outlives the serializer that writes it.
struct event_log {
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::size_t count(std::string const& line) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
};

// Stands for the engine's main task serializer: passes every task on to
// it (so tasks run on the engine thread with the document lock held) and
// writes their names into the log. Destroying it is "the serializer is
// gone" for whoever holds it weakly.
class recording_serializer : public kerrow::task_serializer {
public:
    recording_serializer(std::shared_ptr<kerrow::task_serializer> inner, std::shared_ptr<event_log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    void add_task(kerrow::task_function task, std::string const& name) override {
        log_->add("+" + name);
        inner_->add_task(wrap(std::move(task), name), name);
    }
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta delay) override {
        log_->add("+" + name);
        inner_->add_delayed_task(wrap(std::move(task), name), name, delay);
    }

private:
    kerrow::task_function wrap(kerrow::task_function task, std::string const& name) {
        return [log = log_, task = std::move(task), name] {
            log->add(name);
            task();
        };
    }
    std::shared_ptr<kerrow::task_serializer> inner_;
    std::shared_ptr<event_log> log_;
};

// Hears a request's outcome, noting the thread it ran on.
class recording_receiver : public http::http_receiver_interface {
public:
    explicit recording_receiver(std::shared_ptr<event_log> log = nullptr) : log_(std::move(log)) {}
    void on_response(http::response const& r) override {
        responses.push_back(r);
        threads.push_back(std::this_thread::get_id());
        if (log_) log_->add("response " + r.status_code);
    }
    void on_error(std::string const& text) override {
        errors.push_back(text);
        threads.push_back(std::this_thread::get_id());
        if (log_) log_->add("error " + text);
    }
    std::size_t outcomes() const { return responses.size() + errors.size(); }

    std::vector<http::response> responses;
    std::vector<std::string> errors;
    std::vector<std::thread::id> threads;

private:
    std::shared_ptr<event_log> log_;
};

class recording_observer : public dramsey3::availability_entry_observer {
public:
    explicit recording_observer(std::shared_ptr<event_log> log = nullptr, std::string name = "observer")
        : log_(std::move(log)), name_(std::move(name)) {}
    void availability_updated(dramsey3::availability_entry_const_ptr entry) override {
        updates.push_back(entry);
        if (log_) log_->add(name_ + " updated");
    }
    void availability_failed(std::string const& message) override {
        failures.push_back(message);
        if (log_) log_->add(name_ + " failed " + message);
    }
    std::size_t outcomes() const { return updates.size() + failures.size(); }

    std::vector<dramsey3::availability_entry_const_ptr> updates;
    std::vector<std::string> failures;

private:
    std::shared_ptr<event_log> log_;
    std::string name_;
};

// A logger into memory at the given level.
struct memory_logger {
    explicit memory_logger(int level = 100)
        : target(std::make_shared<kerrow::memory_log_target>()), logger(std::make_shared<kerrow::line_logger>("", level)) {
        logger->set_log_target(target);
    }
    std::string text() const { return target->text(); }
    std::vector<kerrow::log_message> messages() const { return target->messages(); }

    std::shared_ptr<kerrow::memory_log_target> target;
    std::shared_ptr<kerrow::line_logger> logger;
};

// One request as the peer logged it.
struct peer_request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    int in_flight = 0;

    // The value of a header, "" when it is absent (names as sent).
    std::string header(std::string const& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(std::string const& name) const { return headers.count(name) != 0; }
};

class media_asset_peer {
public:
    media_asset_peer()
        : process_({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/media_asset_service.py"}, true) {
        std::string line = process_.read_line();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("media_asset_service.py: " + line);
        port_ = std::stoi(line.substr(5));
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string const& path) const { return base() + path; }

    // Sends one JSON command and waits for its acknowledgement; requests
    // logged meanwhile are kept. A refused command fails the test.
    void command(std::string const& json) {
        process_.write_line(json);
        for (;;) {
            auto record = parse(process_.read_line(std::chrono::seconds(60)));
            if (record.count("ok")) return;
            if (record.count("error")) {
                ADD_FAILURE() << "media_asset_service.py refused " << json << ": " << record.get<std::string>("error");
                return;
            }
            keep(record);
        }
    }

    void publishing_point(std::string const& path, std::string const& id, bool cdata = false) {
        command(R"({"cmd":"publishing_point","path":")" + path + R"(","id":")" + id + R"(","cdata":)" +
                (cdata ? "true" : "false") + "}");
    }
    void document(std::string const& path, std::string const& body, int status = 200) {
        command(R"({"cmd":"document","path":")" + path + R"(","body":")" + kerrow::escape_json_text(body) +
                R"(","status":)" + std::to_string(status) + "}");
    }
    void status(std::string const& path, int status, std::string const& reason = "Failed") {
        command(R"({"cmd":"status","path":")" + path + R"(","status":)" + std::to_string(status) +
                R"(,"reason":")" + reason + "\"}");
    }
    // Only requests of that method answer the status.
    void status_for(std::string const& method, std::string const& path, int status, std::string const& reason) {
        command(R"({"cmd":"status","path":")" + path + R"(","status":)" + std::to_string(status) + R"(,"reason":")" +
                reason + R"(","method":")" + method + "\"}");
    }
    // A distribution plan entry at `path` (see the peer's commands).
    void plan_entry(std::string const& path, std::string const& expires, std::string const& form = "text",
                    bool declaration = false) {
        command(R"({"cmd":"plan_entry","path":")" + path + R"(","expires":")" + expires +
                R"(","bundle":"{base}/bundles)" + path + R"(","form":")" + form + R"(","declaration":)" +
                (declaration ? "true" : "false") + "}");
    }
    // What the plan collections hold now: plan entry and availability
    // entry paths (see the peer's "state").
    struct collections_state {
        std::vector<std::string> plans;
        std::vector<std::string> entries;
    };
    collections_state state() {
        process_.write_line(R"({"cmd":"state"})");
        for (;;) {
            auto record = parse(process_.read_line(std::chrono::seconds(60)));
            if (record.get<std::string>("ok", "") == "state") {
                collections_state s;
                for (auto const& [k, v] : record.get_child("plans")) s.plans.push_back(v.data());
                for (auto const& [k, v] : record.get_child("entries")) s.entries.push_back(v.data());
                return s;
            }
            keep(record);
        }
    }
    // The requests of that method whose path starts with `prefix`.
    std::vector<peer_request> requests_of(std::string const& method, std::string const& prefix = "") {
        std::vector<peer_request> found;
        for (auto const& r : requests())
            if (r.method == method && r.path.rfind(prefix, 0) == 0) found.push_back(r);
        return found;
    }
    void delay(std::string const& path, double seconds) {
        command(R"({"cmd":"delay","path":")" + path + R"(","seconds":)" + std::to_string(seconds) + "}");
    }

    // Every request logged so far, in arrival order.
    std::vector<peer_request> const& requests() {
        std::string line;
        while (process_.try_read_line(line)) keep(parse(line));
        return requests_;
    }
    // The requests whose path is `path` exactly.
    std::vector<peer_request> requests_for(std::string const& path) {
        std::vector<peer_request> found;
        for (auto const& r : requests())
            if (r.path == path) found.push_back(r);
        return found;
    }
    int max_in_flight() {
        int most = 0;
        for (auto const& r : requests()) most = std::max(most, r.in_flight);
        return most;
    }

private:
    static boost::property_tree::ptree parse(std::string const& line) {
        boost::property_tree::ptree tree;
        std::istringstream in(line);
        boost::property_tree::read_json(in, tree);
        return tree;
    }
    void keep(boost::property_tree::ptree const& record) {
        if (!record.count("method")) return;
        peer_request r;
        r.method = record.get<std::string>("method");
        r.path = record.get<std::string>("path");
        r.body = record.get<std::string>("body", "");
        r.in_flight = record.get<int>("in_flight", 0);
        if (auto headers = record.get_child_optional("headers"))
            for (auto const& [name, value] : *headers) r.headers[name] = value.data();
        requests_.push_back(std::move(r));
    }

    test_support::child_process process_;
    int port_ = 0;
    std::vector<peer_request> requests_;
};

// The host's document: the handler entry whose `status` the plug-in
// writes, below /scheduler, then `scheduler_extra` there and `rest` after
// /scheduler.
inline std::string host_document(int log_level = 50, std::string const& scheduler_extra = "",
                                 std::string const& rest = "") {
    return "<entry><scheduler><log_level>" + std::to_string(log_level) +
           R"(</log_level><handler name="media" type="tarsel_probe"/>)" + scheduler_extra + "</scheduler>" + rest +
           "</entry>";
}

inline std::string const settings_path = "/scheduler/media";

// The test host with a recording stand-in for the engine's main task
// serializer.
class host_test : public ::testing::Test {
protected:
    explicit host_test(int log_level = 50, std::string const& scheduler_extra = "", std::string const& rest = "")
        : host(host_document(log_level, scheduler_extra, rest)) {
        host.start();
        serializer = std::make_shared<recording_serializer>(host.engine().get_task_serializer(), events);
        settings = host.with_document(
            [](tollary::trevo::node const& root) { return tollary::trevo::treeutil::get_entry(root, settings_path); });
    }

    // Settles (wall-clock, for peers on sockets) until `done`; a generous
    // bound against hangs, not a speed requirement.
    bool settle_until(std::function<bool()> const& done) { return host.settle_until(done, 12000); }
    // Settles about a quarter of a second of wall-clock time.
    void settle_a_while() {
        int rounds = 0;
        host.settle_until([&] { return ++rounds > 50; }, 100);
    }

    std::shared_ptr<event_log> events = std::make_shared<event_log>();
    plugin_test_host host;
    std::shared_ptr<recording_serializer> serializer;
    tollary::trevo::node settings;
};

} // namespace tarsel_test
