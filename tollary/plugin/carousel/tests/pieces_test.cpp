// The planning walk in pieces, one child asked a piece: what plays and
// when is what the walk in one piece gives, the carousel item keeps its
// place in the pre queue, another client changes the tree between the
// pieces, a forced next comes meanwhile, the carousel is
// deactivated meanwhile, a piece fails. `hookprobe` entries record below
// /probe the order in which their items' pre phases ran.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "carousel/carousel.hpp"
#include "carousel/planning_walk.hpp"
#include "carousel_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

namespace tu = trevo::treeutil;

// 03:00 to 04:00 every day; the host starts at midnight.
std::string const closed = R"(begin="0 0 3 * * *" end="0 0 4 * * *" duration="00:00:01:00")";

// Children c0 ... c<n-1> outside their windows, then `rest`.
std::string closed_then(int n, std::string const& rest) {
    std::string s;
    for (int k = 0; k < n; ++k) s += entry("c" + std::to_string(k), closed);
    return s + rest;
}

// A hookprobe entry of the carousel, 2 s long.
std::string recorded(std::string const& name) {
    return "<hookprobe name=\"" + name + "\" exposure=\"carousel\" duration=\"00:00:02:00\"/>";
}

using change = std::function<void(int piece, trevo::node const& root)>;

class planning_in_pieces : public carousel_test {
protected:
    ~planning_in_pieces() override { carousel_pieces = saved_; }

    // A host with the hookprobe; the planning walks in one piece, or one
    // child a piece with `between` after each piece that leaves work.
    void begin(bool pieces, change between = {}) {
        items.clear();
        pieces_ = 0;
        // The host before goes first: each takes over the standard streams.
        host.reset();
        // The handler linked, not loaded: the module's own carousel_pieces
        // are not the test's.
        start("", "", {"varprobe", "set", "sequence", "hookprobe"}, {&carousel_plugin()});
        if (!pieces) {
            carousel_pieces.at_once = SIZE_MAX;
            return;
        }
        carousel_pieces = kerrow::piece_sizes{
            .at_once = 0, .steps_per_look = 1, .piece_time = std::chrono::microseconds(0), .between = [this, between] {
                ++pieces_;
                if (between) host->with_document([&](trevo::node const& root) { between(pieces_, root); });
            }};
    }

    // What ran below /probe, in order.
    std::string records() {
        return host->with_document([](trevo::node const& root) {
            std::string out;
            trevo::node const probe = tu::get_entry(root, "/probe");
            for (trevo::node r = probe ? trevo::node(probe->first_child()) : trevo::node(); r;
                 r = trevo::node(r->next_sibling()))
                out += r->get_attribute("by") + " ";
            return out;
        });
    }

    int pieces_ = 0;

private:
    kerrow::testing::scoped_time_zone zone_{"UTC0"};
    kerrow::piece_sizes const saved_ = carousel_pieces;
};

struct same_play {
    char const* name;
    std::string children;
    std::string attributes;
    double until;
    std::vector<std::string> names;
};

class same_as_in_one_piece : public planning_in_pieces, public ::testing::WithParamInterface<same_play> {
protected:
    // What played and when, the pre phases in order, the plannings.
    std::string play(bool pieces) {
        same_play const& c = GetParam();
        begin(pieces);
        carousel(c.children, c.attributes);
        run_at("<hookprobe name=\"after\"/>", 2);
        host->run_until(c.until);
        std::string out;
        for (std::string const& played : order(c.names)) out += played + " ";
        return out + "| " + records() + "| " + std::to_string(host->log_count(" scheduled at ")) + " " +
               attr("/work/c", "status");
    }
};

TEST_P(same_as_in_one_piece, plays_what_and_when_the_walk_in_one_piece_plays) {
    std::string const once = play(false);
    std::string const in_pieces = play(true);
    EXPECT_EQ(in_pieces, once);
    EXPECT_GT(pieces_, 10);
}

INSTANTIATE_TEST_SUITE_P(
    cases, same_as_in_one_piece,
    ::testing::Values(
        // The carousel's child planned in its pre runs before an item of a
        // later moment whose pre came due while the walk went on.
        same_play{"the_item_keeps_its_place", closed_then(12, recorded("late")), "", 3, {"late"}},
        same_play{"two_rounds", closed_then(12, timed("a", 2) + timed("b", 3)), "", 12, {"a", "b"}},
        same_play{"the_list_once",
                  closed_then(12, timed("a", 2) + timed("b", 2)),
                  "deactivate_on_end=\"yes\"",
                  12,
                  {"a", "b"}},
        same_play{"the_earliest_next_beginning",
                  closed_then(12, entry("early", R"(duration="00:00:10:00" begin="0 30 0 * * *" end="0 40 0 * * *")")),
                  "",
                  1830,
                  {"early", "c0"}},
        // Dynamic children that end at once: the loop guard stops it.
        same_play{"too_fast", closed_then(12, entry("a") + entry("b")), "", 3, {"a", "b"}}),
    [](auto const& info) { return std::string(info.param.name); });

// A change behind the walk: the child it passed is inside its window now,
// so a walk at the instant it plans would choose it.
TEST_F(planning_in_pieces, a_child_passed_and_changed_between_two_pieces_is_chosen) {
    begin(true, [](int piece, trevo::node const& root) {
        if (piece != 3) return;
        trevo::node const c0 = tu::get_entry(root, "/work/c/c0");
        c0->set_attribute("begin", "");
        c0->set_attribute("end", "");
    });
    carousel(closed_then(12, timed("late", 2)));
    host->run_until(4);
    EXPECT_EQ(order({"c0", "c1", "late"}), (names_t{"c0@1", "late@2", "c0@4"}));
}

// The child the walk would come to leaves the carousel before it does: a
// walk at the last instant finds nothing and waits for 03:00.
TEST_F(planning_in_pieces, a_child_ahead_of_the_walk_taken_away_between_two_pieces_is_not_chosen) {
    begin(true, [](int piece, trevo::node const& root) {
        if (piece == 3) tu::get_entry(root, "/work/c/late")->set_attribute("exposure", "off");
    });
    carousel(closed_then(12, timed("late", 2)));
    host->run_until(4);
    EXPECT_EQ(attr("/work/c/late", "run"), "");
    EXPECT_TRUE(host->log_contains("Waiting for next beginning 2024-01-01T03:00:00.000000000Z.\n"));
}

// A forced next while the walk goes on replans at once: only the forced
// child is planned, as when the mark came right after the pre phase.
TEST_F(planning_in_pieces, a_forced_next_meanwhile_plans_the_forced_child_alone) {
    std::string const children = closed_then(12, timed("a", 2) + timed("b", 3));
    // Forced at the clock's time, 0, after a pre that planned a at 1.
    names_t const forced{"b@0", "a@3", "b@5", "a@8"};
    begin(false);
    carousel(children);
    host->settle();
    set_attr("/work/c", "force_next_exposure", "b");
    host->run_until(9);
    EXPECT_EQ(order({"a", "b"}), forced);

    begin(true, [](int piece, trevo::node const& root) {
        if (piece == 3) tu::get_entry(root, "/work/c")->set_attribute("force_next_exposure", "b");
    });
    carousel(children);
    host->run_until(9);
    EXPECT_EQ(order({"a", "b"}), forced);
}

// The carousel deactivated between two pieces: nothing is planned, and the
// pre queue goes on behind it.
TEST_F(planning_in_pieces, a_carousel_deactivated_meanwhile_plans_nothing) {
    begin(true, [this](int piece, trevo::node const& root) {
        if (piece == 3) host->engine().deactivate(tu::get_entry(root, "/work/c"));
    });
    carousel(closed_then(12, recorded("late")));
    run_at("<hookprobe name=\"after\"/>", 2);
    host->run_until(4);
    EXPECT_EQ(records(), "after ");
    EXPECT_EQ(attr("/work/c/late", "runs"), "");
}

// A piece that fails fails the carousel's pre as a throw of it would:
// nothing is planned, and the pre queue goes on.
TEST_F(planning_in_pieces, a_failing_piece_fails_the_pre) {
    begin(true, [](int piece, trevo::node const&) {
        if (piece == 3) throw std::runtime_error("made to fail");
    });
    carousel(closed_then(12, recorded("late")));
    run_at("<hookprobe name=\"after\"/>", 2);
    host->run_until(4);
    EXPECT_EQ(records(), "after ");
    EXPECT_EQ(attr("/scheduler/carousel", "status"), "fail: made to fail");
    EXPECT_TRUE(host->log_contains("the planning of carousel /work/c"));
}

// A continue that steps back (the item's `resume` "backstep") leaves its search to the
// walk: the next child that can play after the one that played (b, past
// the closed ones), the rerun entry before it (r) first. r and a play, a
// is paused at 4 s and continued at 6 s; `before` changes the tree just
// before the continue, `between` between two pieces after it.
class backstep_in_pieces : public planning_in_pieces {
protected:
    names_t pause_and_continue(bool pieces, change before = {}, change between = {}) {
        bool continued = false;
        begin(pieces, [&](int piece, trevo::node const& root) {
            if (continued && between) between(piece, root);
        });
        trevo::node const c =
            host->insert("/work", "<carousel name=\"c\">" + timed("r", 2, R"(backstep="rerun")") + timed("a", 2) +
                                      closed_then(12, timed("b", 2)) + "</carousel>");
        host->with_document([&](trevo::node const&) {
            schedule::item i(host->engine(), c, host->at(1));
            i.set_variable("resume", "backstep");
            i.schedule();
            items.emplace_back(i);
        });
        host->run_until(4);
        set_attr("/work/c", "exposure", "none");
        host->run_until(6);
        if (before) host->with_document([&](trevo::node const& root) { before(0, root); });
        continued = true;
        set_attr("/work/c", "exposure", "carousel");
        host->run_until(11);
        return order({"r", "a", "b"});
    }
};

TEST_F(backstep_in_pieces, steps_back_as_the_search_at_once_does) {
    names_t const once = pause_and_continue(false);
    EXPECT_EQ(once, (names_t{"r@1", "a@3", "r@6", "b@8", "r@10"}));
    EXPECT_TRUE(host->log_contains("Back stepping to /work/c/r\n"));
    int const at_once = pieces_;
    EXPECT_EQ(at_once, 0);
    EXPECT_EQ(pause_and_continue(true), once);
    EXPECT_TRUE(host->log_contains("Back stepping to /work/c/r\n"));
    EXPECT_GT(pieces_, 20);
}

// The child the search would come to leaves the carousel before it does:
// the search at the last instant finds r again (b gone, round the
// circle), which is marked rerun itself: no back step, a plays next.
TEST_F(backstep_in_pieces, a_change_between_two_pieces_ends_as_the_search_at_its_last_instant) {
    auto const b_off = [](int, trevo::node const& root) {
        tu::get_entry(root, "/work/c/b")->set_attribute("exposure", "off");
    };
    names_t const once = pause_and_continue(false, b_off);
    int seen = 0;
    EXPECT_EQ(once, (names_t{"r@1", "a@3", "r@6", "a@8", "r@10"}));
    EXPECT_EQ(pause_and_continue(true, {}, [&](int piece, trevo::node const& root) {
                  if (++seen == 3) b_off(piece, root);
              }),
              once);
    EXPECT_FALSE(host->log_contains("Back stepping to"));
}

} // namespace
} // namespace tollary::plugin::testing
