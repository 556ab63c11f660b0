// Byte chunks from an Intelligent Interface controller through the serial
// link (port "UNITTEST") into a command processor, over a small document
// (a show with pages, templates, a reference, a video element) in an engine
// of the plug-in test host. The input is a series of records: a length
// byte and that many bytes, handed to the link as one read; a length byte
// 0xFF runs the engine a tenth of a second instead. Checks that the link
// never holds a whole buffer, that the keyboard's held input stays bounded
// and that, whatever came before, a closing 0x02 and CR LF leave nothing
// held and the next line is acknowledged and processed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/serial_port.hpp>

#include "sequencer/testing/plugin_test_host.hpp"
#include "smartport_core/command_processor.hpp"
#include "smartport_core/serial_link.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

namespace sp = tollary::plugin::smartport;
namespace tu = tollary::trevo::treeutil;
using tollary::schedule::testing::plugin_test_host;

char const* const pages = "<entry name=\"elements\"><entry name=\"12\"/><entry name=\"17\"/>"
                          "<ref name=\"r\">/storage/shows/news/elements/12</ref><video name=\"v\"/>"
                          "<group name=\"g\"><entry name=\"1\"/></group></entry>";

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host(
            "<entry><leaves><entry name=\"t\"><entry name=\"plexo\"/></entry></leaves>"
            "<templates><entry name=\"5\"><entry name=\"layers\"><selector><ref>/leaves/t</ref></selector>"
            "</entry></entry><entry name=\"6\"/></templates>"
            "<directory><shows><entry name=\"news.show\">/storage/shows/news</entry></shows></directory>"
            "<storage><shows><entry name=\"news\"><entry name=\"element_path\">/storage/shows/news/elements</entry>"
            "</entry></shows></storage>"
            "<scheduler><handler name=\"ii\"><entry name=\"directory\">news</entry>"
            "<entry name=\"element_path\">/storage/shows/news/elements</entry>"
            "<entry name=\"set_default_callup\">callup</entry>"
            "<entry name=\"templates_lookup\"><entry>/templates</entry></entry></handler></scheduler></entry>");
        made->start();
        return made;
    }();
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    plugin_test_host& h = host();
    // A fresh show each run: W adds pages.
    h.with_document([](tollary::trevo::node const& root) {
        tollary::trevo::node const show = tu::get_entry(root, "/storage/shows/news");
        if (tollary::trevo::node const old = tu::get_entry(show, "elements")) show->remove_child(old);
        if (tollary::trevo::node const cursors = tu::get_entry(show, "cursors")) show->remove_child(cursors);
    });
    h.insert("/storage/shows/news", pages);
    std::unique_ptr<sp::command_processor> processor;
    std::unique_ptr<sp::serial_link> link;
    h.with_document([&](tollary::trevo::node const& root) {
        auto const handler = h.engine().create_context(tu::get_entry(root, "/scheduler/ii"));
        processor = std::make_unique<sp::command_processor>(handler, h.engine().get_timer());
        link = std::make_unique<sp::serial_link>(*processor, boost::asio::serial_port(h.engine().asio()), "UNITTEST");
    });
    std::size_t at = 0;
    while (at < size) {
        std::size_t const length = data[at++];
        if (length == 0xFF) {
            h.run_for(0.1);
            continue;
        }
        std::size_t const n = std::min(length, size - at);
        std::string const chunk(reinterpret_cast<char const*>(data + at), n);
        at += n;
        link->receive(chunk);
        if (link->held_bytes() >= sp::serial_link::receive_buffer_size) std::abort();
        if (processor->keyboard().held_input().size() > sp::keyboard_emulator_base::max_held_input) std::abort();
    }
    link->receive("\x02\r\n");
    if (link->held_bytes() != 0) std::abort();
    link->receive("Z\\\\\\\r\n");
    if (h.text("/scheduler/ii/response") != "*\r\n") std::abort();
    if (h.attribute("/scheduler/ii", "status") != "error: Unknown command 'Z', Command was: Z\\\\\\\\\\\\")
        std::abort();
    h.run_for(0.1);
    h.with_document([&](tollary::trevo::node const&) {
        link.reset();
        processor.reset();
    });
    h.clear_log();
    return 0;
}
