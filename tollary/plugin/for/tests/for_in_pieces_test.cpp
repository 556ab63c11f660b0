// A loop's pre in pieces, one item (or `in` child) a piece and every
// `range` and `dir` worked out on the pool: the loop keeping its place in
// the pre queue, the tree changed by another client between two pieces,
// the loop gone meanwhile, a piece that fails. The handler is the test's
// own (for_core); the records of `hookprobe` below /probe give the order
// in which the items ran.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "for/for_handler.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::for_pieces;

// /data/n: n0 ... n9; /data/words: texts and elements to flatten.
std::string document() {
    std::string s = R"(<entry><data><entry name="n">)";
    for (int i = 0; i < 10; ++i) s += "<entry name=\"n" + std::to_string(i) + "\"/>";
    return s + R"(</entry><entry name="words">alpha<entry name="w1">beta</entry><entry name="w2">gamma</entry>)"
               R"(<entry name="w3">delta</entry></entry></data><ops/></entry>)";
}

struct loop_in_pieces : ::testing::Test {
    plugin_test_host host{document(), {"hookprobe", "ref"}};
    loop_in_pieces() {
        host.link_plugin(plugin::for_plugin());
        for_pieces = kerrow::piece_sizes{.at_once = 0, .steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};
        host.start();
        host.run_until_idle();
    }
    ~loop_in_pieces() override { for_pieces = kerrow::piece_sizes{.at_once = 4096, .steps_per_look = 64}; }

    // Runs the logic (below /ops); `between` gets the count of pieces so
    // far after each piece that leaves work.
    void run(std::string const& logic, std::function<void(int, trevo::node const& root)> between = {}) {
        int pieces = 0;
        if (between)
            for_pieces.between = [&] { host.with_document([&](trevo::node root) { between(++pieces, root); }); };
        trevo::node element = host.insert("/ops", logic);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(host.now() + 1)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
        for_pieces.between = nullptr;
    }
    // What ran, in order: "by:value" for each record below /probe.
    std::string records() {
        return host.with_document([](trevo::node root) {
            std::string out;
            trevo::node const probe = tu::get_entry(root, "/probe");
            for (trevo::node r = probe ? trevo::node(probe->first_child()) : trevo::node(); r;
                 r = trevo::node(r->next_sibling()))
                out += r->get_attribute("by") + ":" + r->get_attribute("v") + " ";
            return out;
        });
    }
};

// What comes after the loop at its moment runs after every item the loop
// made, as when the items are all made at once.
TEST_F(loop_in_pieces, the_loop_keeps_its_place_in_the_pre_queue) {
    run(R"(<entry name="both"><for var="v"><dir>/data/n</dir><hookprobe name="body" vars="v"/></for>)"
        R"(<hookprobe name="after"/></entry>)");
    EXPECT_EQ(records(), "body:n0 body:n1 body:n2 body:n3 body:n4 body:n5 body:n6 body:n7 body:n8 body:n9 after: ");
}

// A `dir` lists its target as it was when the loop reached it; an `in`
// gives the values of one instant: its target changed between two pieces,
// the read starts again (here: w2 gone, w3 changed, w4 come).
TEST_F(loop_in_pieces, the_tree_changed_between_two_pieces) {
    run(R"(<for var="v"><dir>/data/n</dir><hookprobe name="listed" vars="v"/></for>)",
        [](int piece, trevo::node const& root) {
            if (piece != 1) return;
            trevo::node const n = tu::get_entry(root, "/data/n");
            n->remove_child(tu::get_entry(n, "n0"));
            tu::acquire_entry(n, "late");
        });
    EXPECT_EQ(records(),
              "listed:n0 listed:n1 listed:n2 listed:n3 listed:n4 listed:n5 listed:n6 listed:n7 listed:n8 listed:n9 ");
    host.with_document([](trevo::node root) { root->remove_child(tu::get_entry(root, "/probe")); });

    run(R"(<for var="v"><in>/data/words</in><hookprobe name="flat" vars="v"/></for>)",
        [](int piece, trevo::node const& root) {
            if (piece != 2) return;
            trevo::node const words = tu::get_entry(root, "/data/words");
            words->remove_child(tu::get_entry(words, "w2"));
            tu::get_entry(words, "w3")->first_child()->value("changed");
            tu::acquire_entry(words, "w4");
        });
    EXPECT_EQ(records(), "flat:alpha flat:beta flat:changed flat: ");
}

// Another client writes a child the `in` has read and then one it has not:
// the values are never the old first with the new last, a pair no state of
// the tree holds. A change elsewhere starts the read again to the same
// values.
TEST_F(loop_in_pieces, the_values_of_an_in_are_of_one_instant) {
    struct instant_case {
        char const* what;
        std::function<void(int piece, trevo::node const& words)> change;
        char const* values;
    };
    auto const text_of = [](trevo::node const& words, char const* child, char const* text) {
        tu::get_entry(words, child)->first_child()->value(text);
    };
    std::vector<instant_case> const cases = {
        {"a read child, then one not read",
         [&](int piece, trevo::node const& words) {
             if (piece == 3) text_of(words, "w1", "new1");
             if (piece == 4) text_of(words, "w3", "new3");
         },
         "flat:alpha flat:new1 flat:gamma flat:new3 "},
        {"a change beside the target",
         [](int piece, trevo::node const& words) {
             if (piece == 3) tu::acquire_entry(trevo::node(words->parent()), "beside");
         },
         "flat:alpha flat:beta flat:gamma flat:delta "},
        {"a target changed at every piece is read at once after three reads",
         [&](int piece, trevo::node const& words) {
             text_of(words, "w1", ("v" + std::to_string(piece)).c_str());
         },
         "flat:alpha flat:v3 flat:gamma flat:delta "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host.with_document([](trevo::node root) {
            if (trevo::node const probe = tu::get_entry(root, "/probe")) root->remove_child(probe);
            if (trevo::node const beside = tu::get_entry(root, "/data/beside")) beside->parent()->remove_child(beside);
            tu::get_entry(root, "/data/words/w1")->first_child()->value("beta");
            tu::get_entry(root, "/data/words/w3")->first_child()->value("delta");
        });
        run(R"(<for var="v"><in>/data/words</in><hookprobe name="flat" vars="v"/></for>)",
            [&](int piece, trevo::node const& root) { c.change(piece, tu::get_entry(root, "/data/words")); });
        EXPECT_EQ(records(), c.values);
    }
}

// Everything a loop reads is of one instant: two `in` children, and the
// targets of references an `in` flattens. Another client writes a value
// read already and then one not read yet: never the old first with the
// new last.
TEST_F(loop_in_pieces, everything_a_loop_reads_is_of_one_instant) {
    struct instant_case {
        char const* what;
        char const* loop;
        char const *first, *last; // the entries written, after the pieces that read the first
        int first_piece, last_piece;
        char const* values;
    };
    for (instant_case const& c : {
             instant_case{"two in children", R"(<in>/data/a</in><in>/data/b</in>)", "/data/a/a0", "/data/b/b2", 4, 6,
                          "flat:new flat:a1 flat:b0 flat:b1 flat:new "},
             instant_case{"references outside the target", R"(<in>/data/refs</in>)", "/ext/x", "/ext/y", 2, 2,
                          "flat:new flat:new "},
         }) {
        SCOPED_TRACE(c.what);
        host.with_document([](trevo::node root) {
            for (char const* gone : {"/probe", "/data/a", "/data/b", "/data/refs", "/ext"})
                if (trevo::node const n = tu::get_entry(root, gone)) n->parent()->remove_child(n);
        });
        host.insert("/data", R"(<entry name="a"><entry name="a0">old</entry><entry name="a1">a1</entry></entry>)");
        host.insert("/data", R"(<entry name="b"><entry name="b0">b0</entry><entry name="b1">b1</entry>)"
                             R"(<entry name="b2">old</entry></entry>)");
        host.insert("/data", R"(<entry name="refs"><ref>/ext/x</ref><ref>/ext/y</ref></entry>)");
        host.insert("/", R"(<entry name="ext"><entry name="x">old</entry><entry name="y">old</entry></entry>)");
        run(std::string(R"(<for var="v">)") + c.loop + R"(<hookprobe name="flat" vars="v"/></for>)",
            [&](int piece, trevo::node const& root) {
                if (piece == c.first_piece) tu::get_entry(root, c.first)->first_child()->value("new");
                if (piece == c.last_piece) tu::get_entry(root, c.last)->first_child()->value("new");
            });
        EXPECT_EQ(records(), c.values);
    }
}

// The loop deactivated between two pieces: nothing more is made, and what
// was made never runs.
TEST_F(loop_in_pieces, a_loop_gone_meanwhile_makes_nothing_more) {
    run(R"(<for name="gone" var="v"><dir>/data/n</dir><hookprobe name="body" vars="v"/></for>)",
        [this](int piece, trevo::node const& root) {
            if (piece == 4) host.engine().deactivate(tu::get_entry(root, "/ops/gone"));
        });
    EXPECT_EQ(records(), "");
}

// A piece that fails ends the loop as a pre that threw.
TEST_F(loop_in_pieces, a_failing_piece_fails_the_loop) {
    run(R"(<for var="v"><dir>/data/n</dir><hookprobe name="body" vars="v"/></for>)", [](int piece, trevo::node const&) {
        if (piece == 4) throw std::runtime_error("made to fail");
    });
    EXPECT_EQ(records(), "");
    EXPECT_EQ(host.attribute("/scheduler/for", "status"), "fail: made to fail");
}

} // namespace
} // namespace tollary::schedule::testing
