/*
 * Supplies the document, the engine helpers and the text helpers with which a test sets STOMP
 * subscribers against the running monitor. A test starts a peer with python_peer(), pumps the
 * engine until subscriptions() counts it, changes the state through activate() or a command, and
 * pumps again until the peer is done. The peer is a separate process, so real time has to pass as
 * well as engine time. Its output is cut up by lines(), then by head() and body().
 */
#pragma once
// The monitor's test document (a STOMP server on a free port, a profile Q
// with channels A and B) and the helpers of the peer tests.

#include "lanewatch_fixture.hpp"
#include "peer_process.hpp"

#include "lanewatch_shared/documents.hpp"
#include "rundown_ear/multicasters.hpp"
#include "stomp_host_actor/stomp_host_actor.hpp"

#include <functional>
#include <sstream>

namespace lanewatch_test {

namespace stomp = tollary::plugin::stomp;
namespace ear = tollary::plugin::rundown_ear;

// Channel B uses the same handler as A but the layer BACK, so activating Q adds two channels. Both
// arguments are raw XML spliced into their handler entry.
inline std::string monitor_document(std::string const& monitor_settings = {}, std::string const& stomp_settings = {}) {
    return "<entry><scheduler><log_level>100</log_level>"
           R"(<handler name="lanewatch" type="lanewatch"><log_level>100</log_level></handler>)"
           R"(<handler name="lanewatch_monitor" type="lanewatch_monitor"><log_level>100</log_level>)" +
           monitor_settings +
           R"(</handler><handler name="stomp_host" type="stomp_host"><port>0</port>)" + stomp_settings + "</handler>" +
           R"(<handler name="r1" type="plexo"><host>127.0.0.1</host><port>6101</port></handler>)"
           R"(</scheduler>)" +
           templates +
           R"(<entry name="profiles"><entry name="Q"><entry name="execution_groups">)"
           R"(<entry name="A">)" + member("m", var("plexo", "r1")) + R"(</entry>)"
           R"(<entry name="B">)" + member("m", var("plexo", "r1") + var("plexo_layer", "BACK")) + R"(</entry>)"
           R"(</entry></entry></entry>)" +
           elements + R"(<entry name="logic"><lanewatch name="lw" instance="lanewatch"/></entry></entry>)";
}

inline std::string const profile_q = "/profiles/Q";

struct monitor_test : lanewatch_fixture {
    explicit monitor_test(std::string const& xml = monitor_document())
        : lanewatch_fixture(xml, {"lanewatch", "stomp_host"}) {}

    std::shared_ptr<ear::playlist_event_multicaster> events =
        std::make_shared<ear::playlist_event_multicaster>(host.logger());

    // The document asks for port 0, so the number really opened is read back here.
    std::string port() { return host.text("/scheduler/stomp_host/opened_port"); }
    std::shared_ptr<stomp::stomp_host> server() {
        return host.with_document([&](trevo::node) { return stomp::find_stomp_host(host.engine(), "stomp_host"); });
    }
    // Fires the event straight on the document's multicaster with a throwaway item; "/playlist" is
    // only a path handed on.
    void activate(std::string const& profile = profile_q) {
        host.with_document([&](trevo::node root) {
            schedule::item i(host.engine(), root, host.at(host.now()));
            ear::acquire_playlist_changed_multicaster(root->get_document())
                ->playlist_activated(i, *events, "/playlist", profile);
        });
    }
    void deactivate(std::string const& profile = profile_q) {
        host.with_document([&](trevo::node root) {
            schedule::item i(host.engine(), root, host.at(host.now()));
            ear::acquire_playlist_changed_multicaster(root->get_document())
                ->playlist_deactivated(i, "/playlist", profile);
        });
    }
    // Runs the engine until `done` or about 20 s of wall time.
    bool pump_until(std::function<bool()> const& done) {
        // 4000 rounds of 5 ms; the sleep gives the peer process real time to act.
        for (int n = 0; n < 4000; ++n) {
            if (done()) return true;
            host.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The last round may have met the condition, so it is tested once more.
        return done();
    }
    std::size_t subscriptions() {
        auto s = server();
        std::size_t count = 0;
        // Without a server the count stays 0. Subscriptions that get no message count too.
        if (s)
            for (auto const& session : s->sessions()) count += session->get_subscriptions().size();
        return count;
    }
    // A final newline adds no empty entry, and an empty text gives none.
    static std::vector<std::string> lines(std::string const& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// Needs profile_q defined above it. Without a channel the destination stands for the whole
// profile.
inline std::string const profile_destination = synthesize_destination({profile_q, std::nullopt});
inline std::string const channel_destination = synthesize_destination({profile_q, std::string("A")});

inline std::string python_peer(std::string const& port, int count, std::vector<std::string> const& subs) {
    std::string command = "/usr/bin/python3 " TOLLARY_SOURCE_DIR "/tollary/plugin/lanewatch/tests/stomp_peer.py " +
                          port + " " + std::to_string(count);
    // Unquoted, the | before a base URL would be a pipe to the shell and the < of a marker a
    // redirection.
    for (auto const& s : subs) command += " " + quoted(s);
    return command;
}

// The part of a peer's line before the body, and the body.
inline std::string head(std::string const& line) { return line.substr(0, line.find(" body=")); }
inline std::string body(std::string const& line) {
    auto at = line.find(" body=");
    // 6 is the length of " body="; the first match splits the line, so a later one stays in the
    // body.
    return at == std::string::npos ? std::string() : line.substr(at + 6);
}

} // namespace lanewatch_test
