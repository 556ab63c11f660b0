// A start's planning in pieces: the same plan as in one piece, also with
// another client changing the children between the pieces, the handler's
// later items waiting behind it, and a start whose element goes meanwhile.
// The handler here is the one of clockfire_core, made by the test, so that
// the test can shrink its pieces.

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "clockfire.hpp"
#include "clockfire_fixture.hpp"
#include "planning.hpp"

namespace tollary::schedule::testing {
namespace {

namespace cf = tollary::plugin::clockfire;

struct utc_zone {
    utc_zone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
} const utc;

// Pieces of one step each while it lives; `at(k, change)` makes a change
// after piece k (on the loop, in the piece's hold).
struct small_pieces {
    std::map<int, std::function<void(trevo::node)>> changes;
    int made = 0;
    explicit small_pieces(plugin_test_host*& host) {
        cf::planning_pieces.piece_time = std::chrono::microseconds(0);
        cf::planning_pieces.steps_per_look = 1;
        cf::planning_pieces.between = [this, &host] {
            auto const c = changes.find(++made);
            if (c != changes.end()) c->second(trevo::node(host->document()->first_child()));
        };
    }
    ~small_pieces() { cf::planning_pieces = {}; }
    small_pieces(small_pieces const&) = delete;
    small_pieces& operator=(small_pieces const&) = delete;
};

struct clockfire_pieces : clockfire_test {
    plugin_test_host* raw = nullptr;

    // As clockfire_test::start, the handler made from clockfire_core.
    void start_core(std::string const& children, std::string const& more_show = "") {
        host.reset(); // one engine at a time
        host = std::make_unique<plugin_test_host>(
            R"(<entry><scheduler><log_level>95</log_level><handler name="clockfire" type="clockfire"/>)"
            R"(</scheduler><show><clockfire name="cf">)" +
                children + "</clockfire>" + more_show + "</show></entry>",
            std::vector<std::string>{"testplug"});
        host->start();
        host->engine().add_actor_factory("clockfire", [](sequencer engine, trevo::node settings) {
            return actor(new cf::clockfire(engine, settings), settings);
        });
        raw = host.get();
    }
    // When each child of /show/cf ran and how often, and its error.
    std::vector<std::string> outcome() {
        return host->with_document([&](trevo::node root) {
            std::vector<std::string> out;
            trevo::node const e = trevo::treeutil::get_entry(root, "/show/cf");
            if (!e) return out;
            for (trevo::node c = e->first_child(); c; c = c->next_sibling()) {
                std::string const name = c->get_attribute("name");
                out.push_back(name + " run=" + c->get_attribute("run") + " at=" + c->get_attribute("last_run") +
                              " error=" + c->get_attribute("timeline_error"));
            }
            out.push_back("paused_at=" + e->get_attribute("paused_at"));
            return out;
        });
    }
};

std::string ten_children() {
    std::string s;
    for (int k = 0; k < 10; ++k)
        s += child("c" + std::to_string(k), 30 + 10 * k, k == 6 ? R"(pause_after_scheduling="yes")" : "");
    return s;
}

trevo::node at(trevo::node const& root, std::string const& path) { return trevo::treeutil::get_entry(root, path); }

void insert_child(trevo::node const& root, std::string const& name, double seconds, trevo::node const& before) {
    trevo::node const e = at(root, "/show/cf");
    trevo::node const c = e->get_document()->create_element("testplug");
    c->set_attribute("name", name);
    c->set_attribute("begin_at", at_utc(seconds));
    e->insert_before(c, before);
}

// The changes, by the piece after which they come: while the children are
// read (pieces 1 to 10 read one each, 11 begins the planning) and while
// the entries are planned.
std::map<int, std::function<void(trevo::node)>> changes() {
    return {
        {2, [](trevo::node r) { at(r, "/show/cf")->remove_child(at(r, "/show/cf/c7")); }},
        {3, [](trevo::node r) { insert_child(r, "n1", 85, trevo::node()); }},
        {4, [](trevo::node r) { at(r, "/show/cf/c1")->set_attribute("begin_at", at_utc(200)); }},
        {5, [](trevo::node r) { at(r, "/show/cf/c9")->set_attribute("begin_at", at_utc(45)); }},
        {6, [](trevo::node r) { at(r, "/show/cf/c8")->set_attribute("begin_at", "never"); }},
        {11, [](trevo::node r) { insert_child(r, "n2", 50, at(r, "/show/cf/c0")); }},
        {13, [](trevo::node r) { at(r, "/show/cf")->remove_child(at(r, "/show/cf/c4")); }},
        {14, [](trevo::node r) { at(r, "/show/cf/c5")->set_attribute("begin_at", at_utc(35)); }},
        {15, [](trevo::node r) { at(r, "/show/cf/c2")->set_attribute("pause_after_scheduling", "yes"); }},
    };
}

// In pieces of one child each, with those changes between the pieces, the
// run plans and runs what a start in one piece followed by the same
// changes does.
TEST_F(clockfire_pieces, changes_between_the_pieces_end_as_after_a_start_in_one_piece) {
    start_core(ten_children());
    execute("/show/cf");
    for (auto const& [piece, change] : changes()) {
        host->with_document(change);
        host->settle();
    }
    host->run_until(600);
    std::vector<std::string> const one_piece = outcome();

    start_core(ten_children());
    {
        small_pieces pieces(raw);
        pieces.changes = changes();
        execute("/show/cf");
        host->settle();
        EXPECT_GT(pieces.made, 15);
    }
    host->run_until(600);
    EXPECT_EQ(outcome(), one_piece);
    EXPECT_NE(one_piece.back(), "paused_at=");
}

// A second start and a later command of the handler wait for the first
// start's pieces: every child runs once, as with starts in one piece.
TEST_F(clockfire_pieces, the_handlers_later_items_wait_for_the_pieces) {
    auto const twice = [this] {
        host->with_document([&](trevo::node root) {
            for (int k = 0; k < 2; ++k)
                item(host->engine(), at(root, "/show/cf"), host->at(host->now())).schedule();
        });
        host->settle();
        host->run_until(600);
        return outcome();
    };
    std::string const children = child("a", 30) + child("b", 40) + child("c", 50);
    start_core(children);
    std::vector<std::string> const one_piece = twice();
    EXPECT_EQ(one_piece.front(), "a run=1 at=" + attr("a", "last_run") + " error=");

    start_core(children);
    small_pieces pieces(raw);
    EXPECT_EQ(twice(), one_piece);
    EXPECT_TRUE(host->log_contains("Stopped trevo event listener for /show/cf."));
}

// The element removed between the pieces: its run's state goes with it,
// the planning ends, nothing of it planned, and the handler's next item
// still has its turn.
TEST_F(clockfire_pieces, an_element_gone_between_the_pieces_ends_the_planning_and_the_next_item_runs) {
    start_core(ten_children(), R"(<clockfire name="other">)" + child("x", 30) + "</clockfire>");
    small_pieces pieces(raw);
    pieces.changes[3] = [](trevo::node r) { at(r, "/show")->remove_child(at(r, "/show/cf")); };
    host->with_document([&](trevo::node root) {
        item(host->engine(), at(root, "/show/cf"), host->at(host->now())).schedule();
        item(host->engine(), at(root, "/show/other"), host->at(host->now())).schedule();
    });
    host->settle();
    host->run_until(600);
    EXPECT_FALSE(host->log_contains("Started scheduling clockfire children from: /show/cf/")) << host->log();
    EXPECT_EQ(host->attribute("/show/other/x", "run"), "1");
}

} // namespace
} // namespace tollary::schedule::testing
