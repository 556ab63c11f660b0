#pragma once
// The plug-in in a real engine (the plug-in test host, manual clock) with
// the client product's stand-in: the handler entry "zarn" below /scheduler,
// its log at level 100.

#include "zarn_test_support.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zarn_test {

namespace trevo = tollary::trevo;

struct service_host {
    quenby_peer peer;
    std::unique_ptr<tollary::schedule::testing::plugin_test_host> host;

    // The handler entry's settings (XML children); @BASE@ is the peer's
    // address. `extra`: more of the document (beside /scheduler), and more
    // handler entries of /scheduler.
    void start(std::string settings, std::string const& extra = "", std::string const& handlers = "") {
        for (std::size_t at; (at = settings.find("@BASE@")) != std::string::npos;)
            settings.replace(at, 6, peer.base());
        host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
            "<entry><scheduler><log_level>100</log_level><handler type=\"zarn_service\" name=\"zarn\">"
            "<log_level>100</log_level>" +
                settings + "</handler>" + handlers + "</scheduler>" + extra + "</entry>",
            std::vector<std::string>{"zarn_service"});
        host->start();
    }
    // The default service document of the peer, from the peer.
    void start_served(std::string const& more_settings = "", std::string const& extra = "",
                      std::string const& handlers = "") {
        start("<service_document>@BASE@/service</service_document>" + more_settings, extra, handlers);
    }

    std::string status() { return host->attribute("/scheduler/zarn", "status"); }
    // Settles in wall-clock time (for the peer) until `done`.
    bool until(std::function<bool()> const& done, int rounds = 6000) { return host->settle_until(done, rounds); }
    bool status_is(std::string const& s) {
        return until([&] { return status() == s; });
    }
    std::size_t log_count(std::string const& text) const { return host->log_count(text); }
    // Drops the service actor (the entry's mode becomes disabled).
    void drop_actor() {
        host->with_document([](trevo::node root) {
            trevo::treeutil::get_entry(root, "/scheduler/zarn")->set_attribute("mode", "disabled");
            return 0;
        });
        host->settle();
    }
};

} // namespace zarn_test
