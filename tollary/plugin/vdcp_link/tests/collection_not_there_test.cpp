// A handler whose collection's elements have no node yet, over TCP: the
// handler is made and listens, each frame that looks an ID up is answered
// (as a lookup that fails then answers), and once the node is there the
// IDs are found.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "kerrow/testing/command.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace {

using tollary::schedule::testing::plugin_test_host;
using namespace std::chrono_literals;

// The automation peer's script run to its end while the engine runs.
std::string run_peer(plugin_test_host& host, std::string const& port, std::string const& steps) {
    std::string const command = "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) +
                                "/tests/peers/vdcp_automation.py --tcp 127.0.0.1:" + port + " " + steps + " 2>&1";
    auto peer = std::async(std::launch::async, [command] { return kerrow::testing::run_command(command).output; });
    // The peer gives up on its own after its timeout; so does this.
    for (int i = 0; i < 6000 && peer.wait_for(5ms) != std::future_status::ready; ++i) host.run_for(0.01);
    return peer.get();
}

std::size_t count(std::string const& text, std::string const& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// /lib lists the elements at /made, which comes later; the second case has
// it as the fallback of /s/p.
TEST(vdcp_link_collection_not_there_yet, the_handler_answers_each_frame_until_the_node_is_there) {
    struct row {
        char const* name;
        std::string collection;
    } const rows[] = {
        {"alone", "<element_collection>/lib</element_collection>"},
        {"as the fallback",
         "<element_collection>/s/p</element_collection><fallback_collection>/lib</fallback_collection>"},
    };
    // CUE WITH DATA of the ID "ABC", then of "DEF": each answered, an ACK
    // (04) once the ID is found.
    std::string const cues = "frame=2024414243202020202020 recv=1 frame=2024444546202020202020 recv=1";
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        plugin_test_host host("<entry><s><playlist name=\"p\"><elements><varprobe name=\"DEF\" vars=\"command\"/>"
                              "</elements></playlist></s><lib name=\"lib\"><entry name=\"element_path\">/made</entry>"
                              "</lib><scheduler><log_level>100</log_level><handler name=\"vdcp_link\" "
                              "type=\"vdcp_link\"><transport_deviation>tcp</transport_deviation><port>0</port>" +
                                  r.collection + "</handler></scheduler></entry>",
                              {"vdcp_link", "varprobe"});
        host.start();
        std::string const port = host.text("/scheduler/vdcp_link/port");
        ASSERT_NE(port, "0") << "no handler: " << host.log();
        ASSERT_NE(port, "");
        std::string const before = run_peer(host, port, cues);
        EXPECT_EQ(count(before, "recv "), 2u) << before;
        EXPECT_EQ(before.find("error"), std::string::npos) << before;
        host.with_document([](tollary::trevo::node const& root) {
            auto const doc = root->get_document();
            tollary::trevo::node const made = doc->create_element("made");
            made->set_attribute("name", "made");
            tollary::trevo::node const e = doc->create_element("varprobe");
            e->set_attribute("name", "ABC");
            e->set_attribute("vars", "command");
            made->insert_before(e, tollary::trevo::node());
            root->insert_before(made, tollary::trevo::node());
            return 0;
        });
        std::string const after = run_peer(host, port, cues);
        EXPECT_EQ(count(after, "recv 04\n"), 2u) << after;
        host.run_for(1);
        EXPECT_EQ(host.attribute("/made/ABC", "seen"), "{command=read}") << host.log();
    }
}

} // namespace
