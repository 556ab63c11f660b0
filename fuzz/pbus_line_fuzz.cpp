// P-Bus controller input in an engine of the plug-in test host. The first
// byte picks the device id (0 to 23); the rest is chunks, each a length
// byte and that many bytes, handed to the line layer as the device
// transport hands over its reads, with the engine's tasks run after each.
// The lines reach a session whose recall and action logic exist, so
// learn, recall and trigger all run. Checks that no more than the caps
// stay buffered (once the tasks ran, no more than the cap of bytes
// without a CR) and that no line is ever answered with bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "device_transport/buffer_transports.hpp"
#include "pbus/pbus_session.hpp"
#include "pbus/pbus_transport.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

namespace tu = tollary::trevo::treeutil;
namespace dt = tollary::device_transport;
using tollary::plugin::pbus_session;
using tollary::plugin::pbus_transport;
using tollary::schedule::testing::plugin_test_host;

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host(
            "<entry><scheduler><handler name=\"pbus\" type=\"pbus\"><profile>p</profile></handler></scheduler>"
            "<config><pbus><entry name=\"on_recall\"/><entry name=\"actions\"><entry name=\"0\"/><entry name=\"5\"/>"
            "<entry name=\"F\"/></entry></pbus></config></entry>");
        made->start();
        return made;
    }();
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    plugin_test_host& h = host();
    auto replies = std::make_shared<dt::shared_bytes>();
    std::unique_ptr<pbus_transport> layer;
    h.with_document([&](tollary::trevo::node const& root) {
        auto session =
            std::make_shared<pbus_session>(tu::get_entry(root, "/scheduler/pbus"), h.engine(), data[0] % 24, h.logger());
        layer = std::make_unique<pbus_transport>(
            h.logger(), session, kerrow::weak_task_serializer(h.engine().get_task_serializer()), h.engine().asio());
        layer->set_device_transport(std::make_shared<dt::to_buffer_transport>(replies, h.logger()));
        return 0;
    });
    std::size_t at = 1;
    while (at < size) {
        // A length byte of 0xFF stands for a long run of its next byte, so
        // the cap is reached.
        std::size_t const n = std::min<std::size_t>(data[at], size - at - 1);
        std::string chunk(reinterpret_cast<char const*>(data + at + 1), n);
        if (data[at] == 0xFF && n > 0) chunk = std::string(5000, chunk[0]);
        at += 1 + n;
        layer->write(chunk);
        if (layer->buffered() > pbus_transport::max_buffered + pbus_transport::max_waiting) std::abort();
        h.settle();
        // Every whole line was processed: what waits is the bytes after the last CR.
        if (layer->buffered() > pbus_transport::max_buffered) std::abort();
    }
    if (!replies->contents().empty()) std::abort();
    layer.reset();
    h.settle();
    h.clear_log();
    return 0;
}
