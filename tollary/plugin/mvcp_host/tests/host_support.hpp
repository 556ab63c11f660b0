#pragma once

// An mvcp_host handler in the plug-in test host, against the fake MVCP
// server (tests/peers/fake_mvcp.py): the handler entry /scheduler/srv
// with the fake's port, a logger at level 99.

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_mvcp.hpp"
#include "mvcp_host/mvcp_host.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace mvcp_host_test {

namespace mv = tollary::plugin::mvcp;

// A server with two video ports (P1 out, R1 in), an audio port, no units
// and no clips; UADD answers with the names U1, U2, ...
inline std::string const standard_rules = R"js(
  {"match": "ULS", "reply": "201 OK\r\n\r\n"},
  {"match": "PLS", "reply": "201 OK\r\nP1 OUT \"Port one\" VID\r\nR1 IN Rec VID\r\nA1 OUT Audio AUD\r\n\r\n"},
  {"match": "CLS", "reply": "201 OK\r\n\r\n"},
  {"match": "MON", "reply": "201 OK\r\n"},
  {"match": "UADD (\\S+) \\* CONC (\\S+)", "reply": "201 OK\r\nU$c\r\n\r\n"})js";

inline std::string script_with(std::string const& first_rules, std::string const& extra = "") {
    return "{" + extra + "\"rules\": [" + (first_rules.empty() ? "" : first_rules + ",") + standard_rules + "]}";
}

struct host_fixture {
    // Without the plug-in unless asked for: its factory would make a second
    // host as soon as the engine looks the handler entry up.
    explicit host_fixture(std::string const& script, std::string const& settings = "",
                          std::string const& extra_tree = "", bool with_plugin = false)
        : fake(script), host(document(fake.port(), settings, extra_tree),
                             with_plugin ? std::vector<std::string>{"mvcp_host"} : std::vector<std::string>{}) {
        host.start();
    }
    ~host_fixture() {
        if (::testing::Test::HasFailure() && std::getenv("MVCP_TEST_DUMP")) {
            // std::cerr is the test host's capture.
            std::string dump = host.log() + "\n";
            for (auto const& r : fake.records())
                dump += "conn " + std::to_string(r.conn) + " " + r.event + r.line + "\n";
            std::fputs(dump.c_str(), stderr);
        }
        destroy();
        settle();
    }

    static std::string document(std::string const& port, std::string const& settings, std::string const& extra) {
        return "<entry><scheduler><log_level>99</log_level><handler name='srv' "
               "type='mvcp_host'><log_level>99</log_level><hostname>127.0.0.1</hostname><port>" +
               port + "</port>" + settings + "</handler></scheduler>" + extra + "</entry>";
    }

    // The host made the way the factory makes it.
    void create() {
        host.with_document([&](tollary::trevo::node) {
            auto const settings = at("/scheduler/srv");
            handler = tollary::schedule::actor(new mv::mvcp_host(host.engine(), settings), settings);
            return 0;
        });
    }
    void destroy() {
        host.with_document([&](tollary::trevo::node) {
            handler = tollary::schedule::actor();
            return 0;
        });
    }
    std::shared_ptr<mv::mvcp_host_impl> impl() const {
        return handler ? dynamic_cast<mv::mvcp_host&>(handler.impl()).impl() : nullptr;
    }
    mv::mvcp_host_play* play(std::size_t i) const {
        auto const p = impl();
        return p && i < p->channels().size() ? p->channels()[i].play : nullptr;
    }
    // Both units of every channel opened.
    bool units_ready() {
        return until([&] {
            auto const p = impl();
            if (!p || p->channels().empty()) return false;
            for (auto const& c : p->channels())
                if (c.play->unit_names().size() < 2) return false;
            return true;
        });
    }

    tollary::trevo::node at(std::string const& path) const {
        return tollary::trevo::treeutil::get_entry(host.document().as_node(), path);
    }
    std::string attribute(std::string const& path, std::string const& name) {
        return host.with_document([&](tollary::trevo::node) {
            auto const n = at(path);
            return n ? n->get_attribute(name) : std::string("<missing>");
        });
    }
    std::string text(std::string const& path) { return host.text(path); }
    bool exists(std::string const& path) {
        return host.with_document([&](tollary::trevo::node) { return bool(at(path)); });
    }
    // The lines the server received on one of its connections (1: the
    // first one made, the host's own).
    std::vector<std::string> lines_of(int conn) const {
        std::vector<std::string> out;
        for (auto const& r : fake.records())
            if (r.conn == conn && r.event.empty()) out.push_back(r.line);
        return out;
    }
    // Every connection's lines, in order, that match the prefix.
    std::vector<std::string> lines_starting(std::string const& prefix) const {
        std::vector<std::string> out;
        for (auto const& l : fake.lines())
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }

    void pump() {
        host.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bool until(std::function<bool()> const& done) { return mvcp_test::wait_for([this] { pump(); }, done); }
    void settle() {
        for (int i = 0; i < 50; ++i) pump();
    }

    mvcp_test::fake_mvcp fake;
    tollary::schedule::testing::plugin_test_host host;
    tollary::schedule::actor handler;
};

} // namespace mvcp_host_test
