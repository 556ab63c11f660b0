#pragma once

// plexo.qpx in the plug-in test host with its handler "gfx" on a fake
// render engine: elements below /show, items scheduled at host seconds, the
// commands the fake got after the connect queries.

#include "fake_engine.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plexo_test {

namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;

// Answers to the connect queries; "BAD..." is refused.
inline std::string const default_rules = R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
  {"exact": "TC*TC_INFO GET", "answer": ""},
  {"regex": "BAD.*", "answer": "ERROR no such object"}])";

struct host_fixture {
    explicit host_fixture(std::string const& show, std::string const& settings = "", bool address = true,
                          std::string const& rules = default_rules,
                          std::vector<std::string> const& plugins = {"plexo"})
        : engine(rules),
          host("<entry><scheduler><log_level>95</log_level>"
               "<handler name='gfx' type='plexo'>" +
                   (address ? "<entry name='host'>127.0.0.1</entry><entry name='port'>" + engine.port() + "</entry>"
                            : std::string()) +
                   settings + "</handler></scheduler><show>" + show + "</show></entry>",
               plugins) {
        host.start();
    }
    // The link's connect queries hold their connection while they wait; the
    // engine going away ends them before the host does.
    ~host_fixture() {
        engine.stop();
        pump_until([&] { return host.attribute("/scheduler/gfx", "connected").empty(); });
        host.settle();
    }

    bool pump_until(std::function<bool()> const& done) { return host.settle_until(done); }
    void settle() { host.settle_until_quiet([&] { return engine.commands().size(); }); }
    std::string status() { return host.attribute("/scheduler/gfx", "status"); }
    schedule::item schedule(std::string const& name, double seconds,
                            std::map<std::string, std::string> const& variables = {}) {
        schedule::item scheduled;
        host.with_document([&](trevo::node const& root) {
            scheduled = schedule::item(host.engine(), trevo::treeutil::get_entry(root, "/show/" + name), host.at(seconds));
            for (auto const& [key, value] : variables)
                scheduled.set_variable(key, value);
            scheduled.schedule();
        });
        return scheduled;
    }
    void set_handler_attribute(std::string const& key, std::string const& value) {
        host.with_document([&](trevo::node const& root) {
            trevo::treeutil::get_entry(root, "/scheduler/gfx")->set_attribute(key, value);
        });
    }
    // Schedules the element below a parent that carries a feedback writer,
    // so that a failure of the item shows.
    std::shared_ptr<::trevo_feedback> schedule_with_feedback(std::string const& name, double seconds) {
        std::shared_ptr<::trevo_feedback> feedback;
        host.with_document([&](trevo::node const& root) {
            auto const element = trevo::treeutil::get_entry(root, "/show/" + name);
            schedule::item parent(host.engine(), root, host.at(seconds));
            feedback = std::make_shared<::trevo_feedback>(host.engine(), trevo::treeutil::acquire_entry(root, "fb"), 50);
            parent.set_actor_data(feedback);
            schedule::item child(parent, element);
            child.when(host.at(seconds));
            child.schedule();
            keep.push_back(parent);
        });
        return feedback;
    }
    std::vector<std::string> commands_after_connect() {
        auto all = engine.commands();
        auto const it = std::find(all.begin(), all.end(), "TC*TC_INFO GET");
        return it == all.end() ? all : std::vector<std::string>(it + 1, all.end());
    }

    plexo_test::fake_engine engine;
    tollary::schedule::testing::plugin_test_host host;
    std::vector<schedule::item> keep;
};

} // namespace plexo_test
