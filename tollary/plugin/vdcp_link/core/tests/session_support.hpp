#pragma once

// A VDCP session over a playlist in the plug-in test host (the probe
// plug-in records what each element run saw), and the framing layer on a
// simulated pair in front of it, so replies can be checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "device_transport/buffer_transports.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "vdcp_core/frame.hpp"
#include "vdcp_core/vdcp_session.hpp"
#include "vdcp_core/vdcp_transport.hpp"

namespace vdcp_test {

using tollary::schedule::testing::plugin_test_host;
namespace tu = tollary::trevo::treeutil;

inline constexpr char const* probe_vars =
    "command,with_tc_only,vdcp_constant_delay,plexo_timecode,ext_vdcp_cue_with_data_start,"
    "ext_vdcp_cue_with_data_duration";

// A playlist of probes ABC, DEF and GHI and the handler settings at
// /config/vdcp (the collection /s/p) plus `extra` settings XML.
inline std::string session_document(std::string const& extra_settings = "", std::string const& extra_root = "",
                                    std::string const& elements = "") {
    std::string const probe = std::string(" vars=\"") + probe_vars + "\"";
    return "<entry><s><playlist name=\"p\"><elements>"
           "<varprobe name=\"ABC\" duration=\"12.5\"" + probe + "/>"
           "<varprobe name=\"DEF\" duration=\"10\"" + probe +
           "><asset_xml>&lt;entry xmlns=\"http://www.w3.org/2005/Atom\"/&gt;</asset_xml></varprobe>"
           "<varprobe name=\"GHI\"" + probe + "/>" + elements +
           "</elements></playlist></s>"
           "<config><vdcp><element_collection>/s/p</element_collection>" + extra_settings + "</vdcp></config>" +
           extra_root + "</entry>";
}

struct session_host {
    plugin_test_host host;
    std::shared_ptr<vdcp::vdcp_session> session;

    explicit session_host(std::string const& xml = session_document()) : host(xml, {"varprobe"}) {
        host.start();
        make_session();
    }
    void make_session() {
        session.reset();
        host.with_document([&](tollary::trevo::node const& root) {
            session = std::make_shared<vdcp::vdcp_session>(host.engine(), tu::get_entry(root, "/config/vdcp"),
                                                           host.logger());
            return 0;
        });
    }
    // The reply of one command: a command that reads the collection's IDs
    // answers from a task of the engine once the pool thread has read them.
    std::string send(int cmd1, int cmd2, std::string const& data = "") {
        std::optional<std::string> reply;
        session->dispatch(static_cast<unsigned char>(cmd1), static_cast<unsigned char>(cmd2), data,
                          host.at(host.now()), [&](std::string r) { reply = std::move(r); });
        while (!reply) engine_turn();
        return *reply;
    }
    // Runs what the engine has (the follow-ups of pool work among it).
    void engine_turn() {
        host.settle();
        std::this_thread::yield();
    }
    // A detection alone; whether it read.
    bool detect() {
        std::optional<bool> read;
        session->detect_id_changes([&](bool r) { read = r; });
        while (!read) engine_turn();
        return *read;
    }
    std::string status() { return host.attribute("/config/vdcp", "status"); }
    std::string seen(std::string const& id) { return host.attribute("/s/p/elements/" + id, "seen"); }
    std::uint32_t word() const { return session->status_word(); }
};

// The framing layer on a simulated pair in front of the session; `turn`
// runs the engine of the session (its tasks answer some frames).
struct session_wire {
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    boost::asio::io_context engine_io;
    std::unique_ptr<vdcp::vdcp_transport> framing;
    std::shared_ptr<dt::to_buffer_transport> sink;
    std::shared_ptr<dt::simulated_communication_transport> source;

    std::function<void()> turn;

    session_wire(kerrow::logger_ptr logger, std::shared_ptr<vdcp::vdcp_session> session,
                 std::function<void()> engine_turn = {})
        : turn(std::move(engine_turn)) {
        framing = std::make_unique<vdcp::vdcp_transport>(logger, std::move(session),
                                                         std::make_shared<manual_moment_timer>(clock), engine_io,
                                                         clock);
        auto pair = dt::make_simulated_transport(*framing, logger);
        sink = pair.first;
        source = pair.second;
        framing->set_byte_transport(sink);
    }
    // The frame in, the reply bytes out (of several frames, all replies).
    // A frame left unanswered fails the test after 30 s.
    std::string exchange(std::string const& frame) {
        clock->advance(kerrow::timedelta::milliseconds(500));
        source->write(frame);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            engine_io.restart();
            engine_io.poll();
            if (turn) turn();
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a frame is still unanswered";
                break;
            }
        } while (framing->answering());
        std::promise<void> done;
        boost::asio::post(framing->io_context(), [&] { done.set_value(); });
        done.get_future().wait();
        return sink->buffer()->take();
    }
};

inline std::string hex(std::string const& bytes) {
    std::string out = vdcp::hex_bytes(bytes);
    if (!out.empty()) out.pop_back();
    return out;
}

} // namespace vdcp_test
