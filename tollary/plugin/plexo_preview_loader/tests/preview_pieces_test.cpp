// The preview loader's walk in pieces, one node a piece: what it reads and
// schedules is what the walk in one piece reads at the instant it ends,
// with the tree changed by another client between the pieces; the item
// keeps its place in the run queue; a deactivation or a failing piece
// meanwhile reads nothing. The handler is the one of
// plexo_preview_loader_core, linked, so that the test can shrink its pieces.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plexo_preview_loader/preview_loader.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::preview_walk_pieces;

// A playlist of plain elements e0 ... e9 (an inner entry each, so the walk
// has inner nodes too), a ref to a plain element, and a renderer last.
std::string document() {
    std::string s = R"(<entry><scheduler><log_level>95</log_level></scheduler>)"
                    R"(<lib><varprobe name="plain" vars="command"/></lib>)"
                    R"(<profiles><studio><handlers><entry name="plexo_preview">preview_engine</entry></handlers>)"
                    R"(</studio></profiles><show><pl><elements>)";
    for (int k = 0; k < 10; ++k)
        s += "<varprobe name=\"e" + std::to_string(k) + "\" vars=\"command\"><entry name=\"d\">x</entry></varprobe>";
    return s + R"(<ref name="r">/lib/plain</ref><varprobe name="end" category="quenby" vars="command,plexo_preview"/>)"
               R"(</elements></pl></show><work/></entry>)";
}

using change = std::function<void(int piece, trevo::node const& root)>;

struct preview_pieces : ::testing::Test {
    std::optional<plugin_test_host> host;
    int pieces = 0;
    int loaders = 0;

    ~preview_pieces() override { preview_walk_pieces = {}; }

    void start() {
        host.reset();
        host.emplace(document(), std::vector<std::string>{"varprobe", "ref"});
        host->link_plugin(plugin::plexo_preview_loader_plugin());
        host->start();
        host->run_until_idle();
        host->clear_log();
        pieces = 0;
        loaders = 0;
    }
    // One node a piece; `between(k, root)` after piece k.
    void small_pieces(change between) {
        preview_walk_pieces = kerrow::piece_sizes{.steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};
        preview_walk_pieces.between = [this, between = std::move(between)] {
            host->with_document([&](trevo::node const& root) {
                ++pieces;
                if (between) between(pieces, root);
            });
        };
    }
    // Loaders named l0, l1, ... (on from the last) at one moment, with these cursors, in order.
    void load(std::vector<std::string> const& cursors) {
        std::vector<trevo::node> elements;
        for (auto const& cursor : cursors)
            elements.push_back(host->insert("/work", "<plexo_preview_loader name=\"l" + std::to_string(loaders++) +
                                                         "\" playlist=\"/show/pl\" cursor=\"" + cursor + "\"/>"));
        host->with_document([&](trevo::node) {
            for (auto const& e : elements) {
                item i(host->engine(), e, host->at(host->now() + 1));
                i.set_variable("profile", "/profiles/studio");
                i.schedule();
            }
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
        preview_walk_pieces.between = nullptr;
    }
    // What the loaders told and what the elements saw.
    std::string outcome() {
        std::istringstream lines(host->log());
        std::string out;
        for (std::string line; std::getline(lines, line);)
            if (line.find("found") != std::string::npos || line.find("Cursor") != std::string::npos ||
                line.find("plexo_preview:") != std::string::npos)
                out += line + "\n";
        host->with_document([&](trevo::node const& root) {
            for (char const* p : {"/show/pl/elements", "/lib"})
                for (trevo::node n(tu::get_entry(root, p)->first_child()); n; n = trevo::node(n->next_sibling()))
                    out += n->get_entry_name() + ":" + n->get_attribute("seen") + " ";
        });
        return out;
    }
};

void set(trevo::node const& root, std::string const& path, std::string const& name, std::string const& value) {
    tu::get_entry(root, path)->set_attribute(name, value);
}

TEST_F(preview_pieces, reads_what_the_walk_in_one_piece_reads) {
    struct start_case {
        char const* cursor;
        std::function<void(trevo::node const&)> tree; // made before the run
    };
    std::vector<start_case> const cases = {
        {"/show/pl/elements/e0", {}},
        {"/show/pl/elements/e4/d", {}},
        {"/show/pl/elements", {}},
        {"/show/pl/elements/e1", [](trevo::node const& r) { set(r, "/lib/plain", "category", "quenby"); }},
        {"/show/pl/elements/e1", [](trevo::node const& r) { set(r, "/show/pl/elements/e7", "category", "quenby"); }},
        {"/show/pl/elements/e1",
         [](trevo::node const& r) {
             tu::get_entry(r, "/show/pl/elements")->remove_child(tu::get_entry(r, "/show/pl/elements/end"));
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cursor);
        start();
        if (c.tree) host->with_document([&](trevo::node const& r) { c.tree(r); });
        load({c.cursor});
        std::string const one_piece = outcome();
        EXPECT_NE(one_piece, "");

        start();
        if (c.tree) host->with_document([&](trevo::node const& r) { c.tree(r); });
        small_pieces({});
        load({c.cursor});
        EXPECT_EQ(outcome(), one_piece);
    }
    EXPECT_GT(pieces, 20);
}

// Another client changes the tree between the pieces (after piece `at`,
// once the walk has passed e0 ... e3; -1: after the last piece that leaves
// work, the renderer reached): the run reads what one walk reads on the
// tree as it is then.
TEST_F(preview_pieces, a_change_between_the_pieces_reads_the_tree_as_it_is_then) {
    struct change_case {
        char const* name;
        int at;
        std::function<void(trevo::node const&)> tree;
        // The cursor of the walk in one piece: the change is of the loader
        // itself, so it is not made there.
        char const* cursor = nullptr;
    };
    std::vector<change_case> const cases = {
        {"an element passed becomes a renderer", 12,
         [](trevo::node const& r) { set(r, "/show/pl/elements/e2", "category", "quenby"); }},
        {"a renderer put where the walk passed", 12,
         [](trevo::node const& r) {
             trevo::node const e = r->get_document()->create_element("varprobe");
             e->set_attribute("name", "new");
             e->set_attribute("category", "quenby");
             e->set_attribute("vars", "command");
             tu::get_entry(r, "/show/pl/elements")->insert_before(e, tu::get_entry(r, "/show/pl/elements/e2"));
         }},
        {"the renderer ahead gone", 12,
         [](trevo::node const& r) {
             tu::get_entry(r, "/show/pl/elements")->remove_child(tu::get_entry(r, "/show/pl/elements/end"));
         }},
        {"the renderer reached no longer one", -1,
         [](trevo::node const& r) { set(r, "/show/pl/elements/end", "category", "none"); }},
        {"a reference's target passed becomes a renderer", -1,
         [](trevo::node const& r) { set(r, "/lib/plain", "category", "quenby"); }},
        {"a reference's target passed replaced by a renderer", -1,
         [](trevo::node const& r) {
             trevo::node const e = r->get_document()->create_element("varprobe");
             e->set_attribute("name", "plain");
             e->set_attribute("category", "quenby");
             e->set_attribute("vars", "command");
             tu::get_entry(r, "/lib")->replace_child(tu::get_entry(r, "/lib/plain"), e);
         }},
        {"a reference's way renamed", -1,
         [](trevo::node const& r) {
             set(r, "/lib", "name", "gone");
             trevo::node const lib = tu::acquire_entry(r, "/lib");
             lib->insert_before(
                 tu::xml_to_element(r->get_document(), R"(<varprobe name="plain" category="quenby" vars="command"/>)"),
                 trevo::node());
         }},
        {"the cursor gone", 12,
         [](trevo::node const& r) {
             tu::get_entry(r, "/show/pl/elements")->remove_child(tu::get_entry(r, "/show/pl/elements/e1"));
         }},
        {"the loader's cursor set elsewhere", 12,
         [](trevo::node const& r) { set(r, "/work/l0", "cursor", "/show/pl/elements"); }, "/show/pl/elements"},
    };
    char const* const cursor = "/show/pl/elements/e1";
    start();
    small_pieces({});
    load({cursor});
    std::string const unchanged = outcome();
    int const all = pieces;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (!c.cursor) host->with_document([&](trevo::node const& r) { c.tree(r); });
        load({c.cursor ? c.cursor : cursor});
        std::string const one_piece = outcome();
        EXPECT_NE(one_piece, unchanged);

        start();
        int const at = c.at < 0 ? all : c.at;
        small_pieces([&](int piece, trevo::node const& r) {
            if (piece == at) c.tree(r);
        });
        load({cursor});
        EXPECT_GE(pieces, at);
        EXPECT_EQ(outcome(), one_piece) << host->log();
    }
}

// A tree that changes below the walk at every piece: after three restarts
// it reads to its end in one piece.
TEST_F(preview_pieces, a_tree_changing_all_the_time_still_ends) {
    start();
    load({"/show/pl/elements/e0"});
    std::string const one_piece = outcome();
    start();
    small_pieces([](int piece, trevo::node const& r) { set(r, "/show/pl/elements/e9/d", "n", std::to_string(piece)); });
    load({"/show/pl/elements/e0"});
    EXPECT_EQ(outcome(), one_piece);
}

// The first loader's walk keeps its place: the second of the moment runs
// only after it.
TEST_F(preview_pieces, the_walk_keeps_its_place_in_the_run_queue) {
    start();
    small_pieces({});
    load({"/show/pl/elements/e0", "/show/pl/elements/end"});
    std::string const log = host->log();
    EXPECT_EQ(host->log_count("Next plexo element found at : /show/pl/elements/end\n"), 2u) << log;
    EXPECT_EQ(host->attribute("/show/pl/elements/end", "seen"),
              "{command=read,plexo_preview=preview_engine}{command=read,plexo_preview=preview_engine}");
    EXPECT_LT(log.find("Next plexo element found at"), log.find("cursor   : /show/pl/elements/end\n")) << log;
    EXPECT_GT(pieces, 20);
}

TEST_F(preview_pieces, a_deactivation_or_a_failure_between_the_pieces_reads_nothing) {
    std::vector<std::pair<char const*, change>> const cases = {
        {"deactivated",
         [this](int piece, trevo::node const& r) {
             if (piece == 5) host->engine().deactivate(tu::get_entry(r, "/work/l0"));
         }},
        {"failed",
         [](int piece, trevo::node const&) {
             if (piece == 5) throw std::runtime_error("made to fail");
         }},
    };
    for (auto const& [name, between] : cases) {
        SCOPED_TRACE(name);
        start();
        small_pieces(between);
        load({"/show/pl/elements/e0"});
        EXPECT_FALSE(host->log_contains("found at")) << host->log();
        EXPECT_EQ(host->attribute("/show/pl/elements/end", "seen"), "");
        EXPECT_EQ(host->log_count("Exception in a piece of the preview walk of /show/pl"),
                  std::string(name) == "failed" ? 1u : 0u)
            << host->log();
        // The handler goes on with the next item.
        load({"/show/pl/elements/end"});
        EXPECT_EQ(host->attribute("/show/pl/elements/end", "seen"), "{command=read,plexo_preview=preview_engine}");
    }
}

} // namespace
} // namespace tollary::schedule::testing
