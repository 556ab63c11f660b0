#pragma once

// A command processor and a serial link without a device ("UNITTEST":
// replies go to the handler entry's `response`) over a document of the
// plug-in test host, with the probe plug-in for the elements that
// commands run.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/serial_port.hpp>

#include "sequencer/testing/plugin_test_host.hpp"
#include "smartport_core/command_processor.hpp"
#include "smartport_core/serial_link.hpp"
#include "smartport_core/smartport_command_map.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::smartport::testing {

using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

inline std::string const settings_path = "/scheduler/ii";

// The document: `extra` beside the scheduler, the handler entry with
// `settings` (log level 100 unless they say otherwise).
inline std::string document(std::string const& settings, std::string const& extra = "") {
    return "<entry>" + extra + "<scheduler><log_level>100</log_level><handler name=\"ii\">" + settings +
           "</handler></scheduler></entry>";
}

struct ii_host {
    explicit ii_host(std::string const& settings, std::string const& extra = "")
        : host(document(settings, extra), {"varprobe"}) {
        host.start();
        host.with_document([&](trevo::node const&) {
            processor = std::make_unique<command_processor>(handler_item(), host.engine().get_timer());
            link = std::make_unique<serial_link>(*processor, boost::asio::serial_port(host.engine().asio()),
                                                 "UNITTEST");
            return 0;
        });
    }
    ~ii_host() {
        host.with_document([&](trevo::node const&) {
            link.reset();
            processor.reset();
            return 0;
        });
    }

    schedule::item handler_item() {
        return host.with_document(
            [&](trevo::node const& root) { return host.engine().create_context(tu::get_entry(root, settings_path)); });
    }

    // The line (without CR LF) as the controller sends it; the last reply.
    std::string line(std::string const& text) {
        host.with_document([&](trevo::node const&) {
            link->process_line(text.data(), text.data() + text.size());
            return 0;
        });
        host.run_for(0.5);
        return response();
    }
    // Bytes as a read brings them.
    void receive(std::string const& bytes) {
        link->receive(bytes);
        host.run_for(0.5);
    }
    void keys(std::string const& bytes) {
        host.with_document([&](trevo::node const&) {
            processor->keyboard().feed(bytes);
            return 0;
        });
        host.run_for(0.5);
    }

    std::string response() { return host.text(settings_path + "/response"); }
    std::string status() { return host.attribute(settings_path, "status"); }
    std::string setting(std::string const& name) { return host.text(settings_path + "/" + name); }
    bool has_setting(std::string const& name) { return host.exists(settings_path + "/" + name); }
    keyboard_emulator& keyboard() { return processor->keyboard(); }

    plugin_test_host host;
    std::unique_ptr<command_processor> processor;
    std::unique_ptr<serial_link> link;
};

} // namespace tollary::plugin::smartport::testing
