#pragma once

// A carousel in the plug-in test host: the handler entry /scheduler/carousel
// (log level 100), carousel nodes below /work scheduled by the test, varprobe
// entries whose stamps tell when they ran, and the carousel's run state
// reached through its item's tag.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "carousel/carousel_impl.hpp"
#include "kerrow/testing/time_zone.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::testing {

using schedule::testing::plugin_test_host;

inline std::vector<std::string> const carousel_plugins = {"carousel", "varprobe", "set", "sequence"};

// Time patterns are local times: the tests run in UTC (a
// kerrow::testing::scoped_time_zone of "UTC0" each).

// A varprobe entry of the carousel.
// Its `exposure` is "carousel" unless the attributes give one.
inline std::string entry(std::string const& name, std::string const& attributes = "") {
    std::string const mark = attributes.find("exposure=") == std::string::npos ? "exposure=\"carousel\" " : "";
    return "<varprobe name=\"" + name + "\" " + mark + attributes + "/>";
}
// One with a duration of whole seconds.
inline std::string timed(std::string const& name, int seconds, std::string const& attributes = "") {
    char text[32];
    std::snprintf(text, sizeof text, "00:00:%02d:00", seconds);
    return entry(name, "duration=\"" + std::string(text) + "\" " + attributes);
}

class carousel_test : public ::testing::Test {
protected:
    // The document with the handler entry (its children `settings`) and
    // `rest` below the root; /work takes the carousels. `linked`: plug-ins
    // linked into the test instead of loaded.
    void start(std::string const& settings = "", std::string const& rest = "",
               std::vector<std::string> plugins = carousel_plugins,
               std::vector<::tollary::plugin::plugin_definition const*> const& linked = {}) {
        host = std::make_unique<plugin_test_host>(
            "<entry><scheduler><handler type=\"carousel\" name=\"carousel\"><log_level>100</log_level>" + settings +
                "</handler></scheduler><work/><state/>" + rest + "</entry>",
            plugins);
        for (auto const* definition : linked) host->link_plugin(*definition);
        host->start();
    }

    // The element made from `xml` below /work, run as an item at `seconds`.
    trevo::node run_at(std::string const& xml, double seconds) {
        trevo::node const n = host->insert("/work", xml);
        host->with_document([&](trevo::node const&) {
            schedule::item i(host->engine(), n, host->at(seconds));
            i.schedule();
            items.emplace_back(i);
        });
        return n;
    }
    // A carousel "c" below /work with the children, started at `seconds`.
    trevo::node carousel(std::string const& children, std::string const& attributes = "", double seconds = 1) {
        return run_at("<carousel name=\"c\" " + attributes + ">" + children + "</carousel>", seconds);
    }

    // f(run state) under the document lock, for the carousel item started
    // last (null before its first pre phase, and once the item is gone).
    template <class F>
    auto with_state(F&& f) {
        return host->with_document([&](trevo::node const&) {
            std::shared_ptr<carousel_impl> impl;
            if (!items.empty())
                if (schedule::item const i = items.back().lock())
                    if (auto const tag = i.get_actor_data<carousel_item_tag>()) impl = tag->carousel();
            return std::forward<F>(f)(impl.get());
        });
    }

    // The run moments a varprobe stamped, in seconds since the start.
    std::vector<double> runs_of(std::string const& path) {
        std::vector<double> out;
        std::string const stamps = host->attribute(path, "run_at");
        double const origin = static_cast<double>(host->origin().count()) / 1e9;
        std::size_t at = 0;
        while (at < stamps.size()) {
            std::size_t const end = stamps.find(' ', at);
            out.push_back(std::stod(stamps.substr(at, end - at)) - origin);
            if (end == std::string::npos || end + 1 >= stamps.size()) break;
            at = end + 1;
        }
        return out;
    }
    // The probe's entries as "name@second" in the order they ran.
    std::vector<std::string> order(std::vector<std::string> const& names, std::string const& base = "/work/c") {
        std::vector<std::pair<double, std::string>> all;
        for (auto const& n : names)
            for (double t : runs_of(base + "/" + n)) all.emplace_back(t, n);
        std::stable_sort(all.begin(), all.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
        std::vector<std::string> out;
        for (auto const& [t, n] : all) {
            char text[64];
            std::snprintf(text, sizeof text, "%s@%g", n.c_str(), t);
            out.emplace_back(text);
        }
        return out;
    }
    std::string attr(std::string const& path, std::string const& name) { return host->attribute(path, name); }
    void set_attr(std::string const& path, std::string const& name, std::string const& value) {
        host->with_document([&](trevo::node const& root) {
            trevo::node const n = trevo::treeutil::get_entry(root, path);
            ASSERT_TRUE(n) << path;
            n->set_attribute(name, value);
        });
    }

    std::unique_ptr<plugin_test_host> host;
    std::vector<schedule::weak_item> items;
};

using names_t = std::vector<std::string>;

} // namespace tollary::plugin::testing
