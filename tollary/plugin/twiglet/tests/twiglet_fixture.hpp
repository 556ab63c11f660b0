#pragma once

// The control server in a real engine, with twiglet clients on its port.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "twiglet/command_pieces.hpp"
#include "twiglet_client.hpp"

namespace twiglet_testing {

// /show holds a (an item with a text) and b; e is an entry to flatten, env
// an environment.
inline constexpr char const* default_show =
    "<show name=\"show\"><item name=\"a\" x=\"1\">text</item><item name=\"b\"/></show>"
    "<flat name=\"flat\"><entry name=\"e\">one<var>v</var></entry>"
    "<entry name=\"label\"><var>__protocol_transport_label__</var></entry><env name=\"env\" v=\"1\"/></flat>";

// Every piece of work a node or a child long, so that a small tree is done
// in many pieces; the server's sizes again afterwards.
struct small_pieces {
    small_pieces() {
        using tollary::plugin::parlex::command_pieces;
        command_pieces.move_at_once = command_pieces.schedule_at_once = command_pieces.flatten_at_once = 4;
        command_pieces.steps_per_look = command_pieces.schedule_steps_per_look = 1;
        command_pieces.piece_time = std::chrono::microseconds(0);
    }
    ~small_pieces() { tollary::plugin::parlex::command_pieces = {}; }
};

class twiglet_fixture : public ::testing::Test {
protected:
    // `linked`: plug-ins of the test's own (plugin_test_host::link_plugin).
    void start(std::string const& body = default_show, std::vector<std::string> plugins = {"twiglet", "var"},
               std::vector<tollary::plugin::plugin_definition const*> const& linked = {}) {
        clients.clear();
        host.reset();
        host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
            "<entry><scheduler><handler name=\"twiglet\" type=\"twiglet\"><port>0</port></handler></scheduler>" +
                body + "</entry>",
            plugins);
        for (auto const* definition : linked) host->link_plugin(*definition);
        host->start();
        port = std::stoi(host->text("/scheduler/twiglet/opened_port"));
        ASSERT_GT(port, 0);
    }

    // A client whose first line is `protocol` with these options; what its
    // promotion changes in the tree has passed when this returns.
    twiglet_client& connect(fields_t const& options = {"twiglet"}) {
        clients.push_back(std::make_unique<twiglet_client>(port, [this] { pump(); }));
        auto& c = *clients.back();
        EXPECT_TRUE(c.connected());
        fields_t first{"p", "protocol"};
        first.insert(first.end(), options.begin(), options.end());
        c.ask(first);
        host->settle();
        host->settle();
        c.ask({"sync", "get", "#", "0"});
        // What the events of the promotion named is given back, so that the
        // client starts without references.
        for (auto const& e : c.ask({"sync", "list_refed", "all"}).events) c.ask({"sync", "unref", e.at(1), e.at(2)});
        return c;
    }

    // Lets the server work; the clock moves on, so that a writer waiting
    // between message groups goes on.
    void pump() { host->run_for(0.01); }

    // The client's reference of the node at `path` (one more mention).
    std::string ref(twiglet_client& c, std::string const& path) {
        auto const a = c.ask({"r", "get", path, "1"});
        EXPECT_EQ(a.reply, (fields_t{"r", "ok"})) << path;
        return a.events.empty() || a.events.back().size() < 5 ? std::string() : a.events.back()[4];
    }

    // Entry names of the children of the node at `path`, comma-separated.
    std::string children(std::string const& path) {
        return host->with_document([&](tollary::trevo::node root) {
            std::string out;
            auto const n = tollary::trevo::treeutil::get_entry(root, path);
            for (auto* c = n ? n->first_child() : nullptr; c; c = c->next_sibling()) {
                if (!out.empty()) out += ',';
                out += c->get_entry_name();
            }
            return out;
        });
    }

    std::unique_ptr<tollary::schedule::testing::plugin_test_host> host;
    int port = 0;
    std::vector<std::unique_ptr<twiglet_client>> clients;

    void TearDown() override {
        clients.clear();
        host.reset();
    }
};

} // namespace twiglet_testing
