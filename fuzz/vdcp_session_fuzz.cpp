// Feeds frames into a VDCP session over a small document (a playlist of
// four elements, one with asset XML) in an engine of the plug-in test
// host. The input is a series of records: CMD-1, CMD-2, a length byte and
// that many data bytes; a record whose CMD-1 is 0xFF runs the engine half
// a second instead. Checks that every command answers ACK, NAK 05 01 or a
// well-formed data reply frame, and that the status word keeps its
// invariant.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "vdcp_core/frame.hpp"
#include "vdcp_core/vdcp_session.hpp"

namespace {

namespace vdcp = tollary::plugin::vdcp;
namespace tu = tollary::trevo::treeutil;
using tollary::schedule::testing::plugin_test_host;

char const* const playlist = "<playlist name=\"p\"><elements>"
                             "<entry name=\"ABC\" duration=\"10\"/>"
                             "<entry name=\"DEF\" duration=\"00:00:01:05\"><asset_xml>&lt;entry "
                             "xmlns=\"http://www.w3.org/2005/Atom\"/&gt;</asset_xml></entry>"
                             "<entry name=\"LONGER_THAN_8\"/><group name=\"G\"/>"
                             "</elements></playlist>";

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host(
            "<entry><s/><config><vdcp><element_collection>/s/p</element_collection>"
            "<element_id_attribute><next_element_if><when>before_trigger</when><command>take</command>"
            "</next_element_if></element_id_attribute></vdcp></config></entry>");
        made->start();
        return made;
    }();
    return *h;
}

void check_reply(std::string const& r) {
    if (r == vdcp::ack_reply || r == vdcp::nak_undefined_command) return;
    if (r.size() < 5 || r.size() > vdcp::max_frame_size || r[0] != '\x02') std::abort();
    if (static_cast<unsigned char>(r[1]) + 3u != r.size()) std::abort();
    if (vdcp::vdcp_checksum(r, r.size() - 1) != static_cast<unsigned char>(r.back())) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    plugin_test_host& h = host();
    // A fresh playlist each run: DELETE ID removes elements.
    h.with_document([](tollary::trevo::node const& root) {
        tollary::trevo::node const s = tu::get_entry(root, "/s");
        while (s->first_child()) s->remove_child(tollary::trevo::node(s->first_child()));
        return 0;
    });
    h.insert("/s", playlist);
    std::shared_ptr<vdcp::vdcp_session> session;
    h.with_document([&](tollary::trevo::node const& root) {
        session = std::make_shared<vdcp::vdcp_session>(h.engine(), tu::get_entry(root, "/config/vdcp"), h.logger());
        return 0;
    });
    std::size_t at = 0;
    while (at + 3 <= size) {
        unsigned char const c1 = data[at], c2 = data[at + 1];
        std::size_t const n = std::min<std::size_t>(data[at + 2], size - at - 3);
        std::string const payload(reinterpret_cast<char const*>(data + at + 3), n);
        at += 3 + n;
        if (c1 == 0xFF) {
            h.run_for(0.5);
            continue;
        }
        // A command that reads the IDs answers from a task of the engine.
        std::optional<std::string> reply;
        session->dispatch(c1, c2, payload, h.at(h.now()), [&](std::string r) { reply = std::move(r); });
        while (!reply) h.settle();
        check_reply(*reply);
        std::uint32_t const w = session->status_word();
        if (((w & 0x3e) == 0) != ((w & 0x80) != 0)) std::abort();
    }
    h.run_for(0.1);
    session.reset();
    h.clear_log();
    return 0;
}
