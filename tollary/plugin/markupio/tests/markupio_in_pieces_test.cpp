// A long import parsed on the thread pool: the tree changed by someone
// else between the parse and the placement, the item waiting in its place
// meanwhile, what it replaced let go of in pieces, a piece that fails.
// The handlers are the test's own (markupio_core), with every import sent
// to the pool.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "markupio/markupio.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::markupio::import_pieces;

std::string const document = R"(<entry><target name="t" keep="yes"><old/></target><ops/></entry>)";

struct import_in_pieces : ::testing::Test {
    plugin_test_host host{document, {"set"}};
    import_in_pieces() {
        host.link_plugin(plugin::markupio::markupio_plugin());
        import_pieces.at_once = 0;
        host.start();
        host.run_until_idle();
        host.clear_std_streams();
    }
    ~import_in_pieces() override {
        import_pieces = kerrow::piece_sizes{.at_once = 32 * 1024};
        tu::release_pieces = tu::release_piece_sizes();
    }

    // Runs the logic (inserted below /ops) to its end, `between` after the
    // piece that sent the parse to the pool.
    void run(std::string const& logic, std::function<void(trevo::node const& root)> between = {}) {
        if (between) import_pieces.between = [this, between] { host.with_document(between); };
        trevo::node element = host.insert("/ops", logic);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(host.now() + 1)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
        import_pieces.between = nullptr;
    }
};

std::string const import_child = R"(<markupio name="m" entry="/t">&lt;child name="c" v="1"/&gt;</markupio>)";

// Another writer's change of the target an import replaces stands, as
// after an import done at once: the import is not placed. An import to a
// place among the target's children is placed where that place is then.
TEST_F(import_in_pieces, another_writer_s_change_of_the_target_meanwhile_stands) {
    struct change_case {
        char const* what;
        std::string logic;
        std::function<void(trevo::node const& root)> change;
        char const* t; // /t afterwards ("": none)
        bool placed;
    };
    std::vector<change_case> const cases = {
        {"the target removed", import_child,
         [](trevo::node const& root) {
             trevo::node const t = tu::get_entry(root, "/t");
             t->parent()->remove_child(t);
         },
         "", false},
        {"below the target written", import_child, [](trevo::node const& root) { tu::acquire_entry(root, "/t/mine"); },
         R"(<target keep="yes" name="t"><old/><entry name="mine"/></target>)", false},
        {"the target's attribute written", import_child,
         [](trevo::node const& root) { tu::get_entry(root, "/t")->set_attribute("keep", "client"); },
         R"(<target keep="client" name="t"><old/></target>)", false},
        {"beside the target written", import_child, [](trevo::node const& root) { tu::acquire_entry(root, "/beside"); },
         R"(<target keep="yes" name="t"><child v="1" name="c"/></target>)", true},
        {"a place among the children", R"(<markupio name="m" entry="/t" ref="old">&lt;child name="c" v="1"/&gt;</markupio>)",
         [](trevo::node const& root) { tu::acquire_entry(root, "/t/mine"); },
         R"(<target keep="yes" name="t"><child v="1" name="c"/><old/><entry name="mine"/></target>)", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host.with_document([](trevo::node const& root) {
            for (char const* gone : {"/t", "/beside", "/ops/m"})
                if (trevo::node const n = tu::get_entry(root, gone)) n->parent()->remove_child(n);
            trevo::node const t = root->get_document()->create_element("target");
            t->set_attribute("name", "t");
            t->set_attribute("keep", "yes");
            t->insert_before(root->get_document()->create_element("old"), trevo::node::null);
            root->insert_before(t, trevo::node(root->first_child()));
        });
        host.clear_std_streams();
        run(c.logic, c.change);
        EXPECT_EQ(host.exists("/t") ? host.xml("/t") : "", c.t);
        EXPECT_EQ(host.std_err(),
                  c.placed ? "" : "XML import to '/t' not placed: another writer changed it meanwhile.\n");
    }
}

// A target missing when the import began is made when it is placed, as by
// an import at once: nobody sees it empty meanwhile (a write to it then
// finds no entry). One another writer made meanwhile is that writer's.
TEST_F(import_in_pieces, a_new_target_appears_with_the_import) {
    struct new_case {
        char const* target;
        char const* logic;
    };
    for (new_case const& c : {
             new_case{"/fresh", R"(<markupio name="m" entry="/fresh">&lt;child name="c" v="1"/&gt;</markupio>)"},
             new_case{"/deep/er/fresh",
                      R"(<markupio name="m" entry="/deep/er/fresh">&lt;child name="c" v="1"/&gt;</markupio>)"},
             new_case{"/fresh", R"(<markupio name="m" entry="/fresh" ref="x">&lt;child name="c"/&gt;</markupio>)"},
             new_case{"/fresh", R"(<markupio name="m" entry="/fresh">&lt;bad</markupio>)"},
         }) {
        SCOPED_TRACE(c.logic);
        auto const fresh = [&] {
            host.with_document([](trevo::node const& root) {
                for (char const* gone : {"/fresh", "/deep", "/ops/m"})
                    if (trevo::node const n = tu::get_entry(root, gone)) n->parent()->remove_child(n);
            });
        };
        fresh();
        import_pieces.at_once = 1000000;
        run(c.logic);
        std::string const at_once = host.xml("/") + host.std_err();
        import_pieces.at_once = 0;
        fresh();
        host.clear_std_streams();
        bool seen = false;
        run(c.logic, [&](trevo::node const& root) { seen = static_cast<bool>(tu::get_entry(root, c.target)); });
        EXPECT_FALSE(seen);
        EXPECT_EQ(host.xml("/") + host.std_err(), at_once);
        host.clear_std_streams();
    }

    run(R"(<markupio name="made" entry="/mine">&lt;child/&gt;</markupio>)",
        [](trevo::node const& root) { tu::acquire_entry(root, "/mine")->set_attribute("mine", "yes"); });
    EXPECT_EQ(host.xml("/mine"), R"(<entry mine="yes" name="mine"/>)");
    EXPECT_EQ(host.std_err(), "XML import to '/mine' not placed: another writer changed it meanwhile.\n");
}

// An import whose element went meanwhile places nothing.
TEST_F(import_in_pieces, the_tree_changed_between_the_parse_and_the_placement) {
    run(import_child);
    EXPECT_EQ(host.xml("/t"), R"(<target keep="yes" name="t"><child v="1" name="c"/></target>)");

    run(R"(<markupio name="gone" entry="/t">&lt;other/&gt;</markupio>)", [](trevo::node const& root) {
        trevo::node const m = tu::get_entry(root, "/ops/gone");
        m->parent()->remove_child(m);
    });
    EXPECT_EQ(host.xml("/t"), R"(<target keep="yes" name="t"><child v="1" name="c"/></target>)");
    EXPECT_EQ(host.std_err(), "");
}

// Logic behind the import at its moment waits for the placement: a set
// right after it finds the imported element.
TEST_F(import_in_pieces, the_item_keeps_its_place_while_the_text_is_parsed) {
    run(R"(<entry name="both">)" + import_child +
        R"(<set pre="yes"><path>/t/c</path><attribute>seen</attribute><value>yes</value></set></entry>)");
    EXPECT_EQ(host.attribute("/t/c", "seen"), "yes");
}

// What the import replaces goes in pieces: the target's former children.
TEST_F(import_in_pieces, what_it_replaces_goes_in_pieces) {
    host.with_document([](trevo::node root) {
        trevo::node const t = tu::get_entry(root, "/t");
        for (int i = 0; i < 40; ++i) tu::acquire_entry(t, "old" + std::to_string(i));
    });
    tu::release_pieces.at_once = 10;
    tu::release_pieces.steps_per_look = 1;
    tu::release_pieces.piece_time = std::chrono::microseconds(0);
    int releases = 0;
    tu::release_pieces.between = [&] { ++releases; };
    run(import_child);
    EXPECT_EQ(host.xml("/t"), R"(<target keep="yes" name="t"><child v="1" name="c"/></target>)");
    EXPECT_GT(releases, 10);
}

// A piece that fails ends the import as a pre phase that threw.
TEST_F(import_in_pieces, a_failing_piece_fails_the_item) {
    run(import_child, [](trevo::node const&) { throw std::runtime_error("made to fail"); });
    EXPECT_EQ(host.xml("/t"), R"(<target keep="yes" name="t"><old/></target>)");
    EXPECT_EQ(host.attribute("/scheduler/markupio", "status"), "fail: made to fail");
}

} // namespace
} // namespace tollary::schedule::testing
