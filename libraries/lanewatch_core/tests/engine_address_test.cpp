/*
 * Checks how host and port are read from handler entries, how engine_layer sorts, and how layer
 * names turn into numbers. A table row describes a small tree, which the entries helper builds
 * anew for that row before the function under test reads it. The two layer functions agree that
 * FRONT is 0, MAIN and MIDDLE are 1 and BACK is 2, but differ on an empty name: a graphic falls
 * back to MAIN, a clip channel to layer 2. They also report a bad name differently, one by an
 * exception and the other by returning false.
 */
#include "lanewatch_core/engine_address.hpp"

#include "tree_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tollary::plugin::lanewatch;
using trevo_test::tree;
namespace trevo = tollary::trevo;
namespace schedule = tollary::schedule;

// Builds settings as nested entry elements that are told apart by their name attribute, on top of
// the tree helper and its root.
struct entries : tree {
    // An entry named `name` below `parent`, holding `text` when given.
    trevo::node entry(trevo::node const& parent, std::string const& name, std::string const& text = "") {
        trevo::node e = element("entry", parent);
        e->set_attribute("name", name);
        // An empty value yields an entry without a text node. The call needs this-> because the
        // parameter hides the member function of the same name.
        if (!text.empty()) this->text(text, e);
        return e;
    }
    // The running count gives handlers in one tree different names, which matters where a row
    // creates both a renderer and a plexo handler.
    trevo::node handler(std::vector<std::pair<std::string, std::string>> const& children) {
        trevo::node h = entry(root, "handler" + std::to_string(++count));
        for (auto const& [n, v] : children) entry(h, n, v);
        return h;
    }
    // The address of a renderer is the name of an entry below "renderer", not its text. The
    // handler is returned so that the call can wrap handler() in one expression.
    trevo::node with_renderers(trevo::node h, std::vector<std::string> const& names) {
        trevo::node r = entry(h, "renderer");
        for (auto const& n : names) entry(r, n);
        return h;
    }
    int count = 0;
};

struct address_case {
    char const* name;
    // A function and not a node, because the tree it builds in exists only once the loop reaches
    // the row.
    std::function<trevo::node(entries&)> make;
    std::function<engine_address(trevo::node)> read;
    std::string host;
    std::string port;
};

TEST(engine_addresses, the_three_readers) {
    // A host entry switches the renderer list off completely: eng1 with other:1 gives eng1 and
    // 6100, not port 1. Otherwise the first renderer is split at its first colon, so eng3:68:00
    // gives port 68:00, which is passed on unchecked. A port after the colon beats the port entry,
    // which beats the default of 6100, or 5250 for the mvcp reader.
    std::vector<address_case> const cases = {
        {"host, default port, renderer ignored",
         [](entries& t) { return t.with_renderers(t.handler({{"host", "eng1"}}), {"other:1"}); }, read_renderer_address,
         "eng1", "6100"},
        {"hostname and port", [](entries& t) { return t.handler({{"hostname", "eng2"}, {"port", "7000"}}); },
         read_renderer_address, "eng2", "7000"},
        {"renderer with port wins over port",
         [](entries& t) { return t.with_renderers(t.handler({{"port", "7000"}}), {"eng3:6800"}); },
         read_renderer_address, "eng3", "6800"},
        {"renderer with an empty port",
         [](entries& t) { return t.with_renderers(t.handler({}), {"eng3:"}); }, read_renderer_address, "eng3", "6100"},
        {"renderer without colon keeps port",
         [](entries& t) { return t.with_renderers(t.handler({{"port", "7000"}}), {"eng3"}); }, read_renderer_address,
         "eng3", "7000"},
        {"two colons split at the first",
         [](entries& t) { return t.with_renderers(t.handler({}), {"eng3:68:00"}); }, read_renderer_address, "eng3",
         "68:00"},
        {"only the first renderer",
         [](entries& t) { return t.with_renderers(t.handler({}), {"first:1", "second:2"}); }, read_renderer_address,
         "first", "1"},
        {"nothing at all", [](entries& t) { return t.handler({}); }, read_renderer_address, "", "6100"},
        {"null entry", [](entries&) { return trevo::node(); }, read_renderer_address, "", "6100"},
        {"mvcp default port", [](entries& t) { return t.handler({{"hostname", "vs"}}); }, read_mvcp_address, "vs",
         "5250"},
        {"clip channel default port", [](entries& t) { return t.handler({{"hostname", "cc"}}); }, read_engine_address,
         "cc", "6100"},
        {"clip channel reads no host", [](entries& t) { return t.handler({{"host", "h"}, {"port", "1"}}); },
         read_engine_address, "", "1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        entries t;
        engine_address const a = c.read(c.make(t));
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
}

// Host is compared first, then port, then layer: port 7000 with layer 1 sorts after port 6100 with
// layer 2. Both directions are checked, so neighbours can never count as equal.
TEST(engine_addresses, engine_layer_order) {
    std::vector<engine_layer> const sorted = {{"a", "6100", 0}, {"a", "6100", 2}, {"a", "7000", 1}, {"b", "1", 0}};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(sorted[i] < sorted[i + 1]);
        EXPECT_FALSE(sorted[i + 1] < sorted[i]);
    }
    EXPECT_EQ((engine_layer{"a", "1", 2}), (engine_layer{"a", "1", 2}));
}

struct layer_case {
    char const* name;
    std::string variable;
    std::string template_layer;
    bool megalane;
    // A negative number marks a row that must throw; layer_name then holds the whole message.
    int layer;
    std::string layer_name; // or the error text
};

TEST(engine_addresses, layer_of_a_graphic) {
    // A megalane entry overrides everything, even an invalid name. After it comes the item's
    // variable, then the template's entry, then MAIN. Names must match exactly: "main" and "Back "
    // with its trailing space are both refused, and the message repeats them unchanged.
    std::vector<layer_case> const cases = {
        {"unset", "", "", false, 1, "MAIN"},
        {"MIDDLE", "MIDDLE", "", false, 1, "MIDDLE"},
        {"FRONT", "FRONT", "", false, 0, "FRONT"},
        {"BACK", "BACK", "", false, 2, "BACK"},
        {"lower case", "main", "", false, -1, "Invalid layer name: main"},
        {"variable wins", "FRONT", "BACK", false, 0, "FRONT"},
        {"template when no variable", "", "BACK", false, 2, "BACK"},
        {"template invalid", "", "Back ", false, -1, "Invalid layer name: Back "},
        {"megalane forces main", "BACK", "", true, 1, "MAIN"},
        {"megalane hides invalid", "nonsense", "", true, 1, "MAIN"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        entries t;
        trevo::node renderer = t.handler({});
        // The entry has no text; its presence alone switches the rule on.
        if (c.megalane) t.entry(renderer, "megalane");
        // The plexo_layer entry is created for each row, without text when the row gives none. The
        // case of a missing template follows after the loop.
        trevo::node plexo = t.handler({{"plexo_layer", c.template_layer}});
        schedule::item i(kerrow::weak_task_serializer(), t.root);
        // An empty string in the table means that the variable is not set at all, not that it is
        // set to nothing.
        if (!c.variable.empty()) i.set_variable("plexo_layer", c.variable);
        if (c.layer < 0) {
            try {
                resolve_plexo_layer(i, renderer, plexo);
                ADD_FAILURE() << "no error";
            } catch (resolve_plexo_layer_error const& e) {
                EXPECT_EQ(std::string(e.what()), c.layer_name);
                EXPECT_EQ("Invalid layer name: " + e.name(), c.layer_name);
            }
        } else {
            auto const [layer, name] = resolve_plexo_layer(i, renderer, plexo);
            EXPECT_EQ(layer, c.layer);
            EXPECT_EQ(name, c.layer_name);
        }
    }
    // No template entry at all.
    entries t;
    schedule::item i(kerrow::weak_task_serializer(), t.root);
    EXPECT_EQ(resolve_plexo_layer(i, t.handler({}), trevo::node()).second, "MAIN");
}

TEST(engine_addresses, layer_of_a_clip_channel) {
    std::vector<std::pair<std::string, int>> const cases = {
        {"", 2}, {"MAIN", 1}, {"MIDDLE", 1}, {"FRONT", 0}, {"BACK", 2}, {"back", -1}, {" MAIN", -1}};
    for (auto const& [name, expected] : cases) {
        SCOPED_TRACE(name);
        // 99 is not a result in the table, so a call that returns true without writing the layer
        // is caught.
        std::int32_t layer = 99;
        EXPECT_EQ(clip_channel_layer(name, layer), expected >= 0);
        if (expected >= 0) EXPECT_EQ(layer, expected);
    }
}

} // namespace
