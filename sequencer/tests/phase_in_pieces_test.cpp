// A phase's work in pieces (phase_in_pieces), and work off the loop within
// the pieces (wait_off_loop): the item keeps its place meanwhile, goes on
// after the last piece, and a failure or its item going ends the work as
// the phase in one piece would have ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sequencer/off_loop.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "sequencer_fixture.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::schedule::testing {
namespace {

// A piece of every step: each piece ends after one.
kerrow::piece_sizes one_step{.piece_time = std::chrono::microseconds(0)};

// Takes an item through its phases as the recorder does; its run goes in
// `pieces` pieces, each journaled ("piece"), then "then". `throws_at`: the
// piece that throws. `pool`: the first piece sends work off the loop
// ("throw": work that throws) and the second journals its outcome (made
// on the pool or, with none, on the loop).
class piecing_actor : public actor_impl {
public:
    piecing_actor(trevo::node config, std::vector<phase_record>* journal)
        : actor_impl(std::move(config)), journal_(journal) {}

    void pre(item i) override {
        note("pre", i);
        i.move_to_run_queue();
    }
    void run(item i) override {
        note("run", i);
        trevo::node const e = i.element();
        int const pieces = std::stoi(e->get_attribute("pieces"));
        std::string const throws_at = e->get_attribute("throws_at");
        std::string const pool = e->get_attribute("pool");
        struct state {
            int done = 0;
            std::shared_ptr<off_loop_outcome<std::string>> made;
        };
        auto const s = std::make_shared<state>();
        phase_in_pieces(
            i, {.what = "a test's pieces", .sizes = &one_step, .hold = trevo::piece_lock(e->get_document())},
            // The journal, not the handler: a reset lets go of the handler
            // while its work may still run.
            [journal = journal_, s, pieces, throws_at, pool, name = trevo::treeutil::name(e)](kerrow::piece& p,
                                                                                              item const& waiting) {
                if (!waiting) {
                    journal->push_back({"gone", name, 0});
                    return true;
                }
                ++s->done;
                journal->push_back({"piece", name, 0});
                if (std::to_string(s->done) == throws_at) throw std::runtime_error("piece went wrong");
                if (!pool.empty() && s->done == 1) {
                    s->made = wait_off_loop<std::string>(
                        p, waiting.get_sequencer(), "a test", [pool, loop = std::this_thread::get_id()] {
                            if (pool == "throw") throw std::runtime_error("pool went wrong");
                            return std::string(std::this_thread::get_id() == loop ? "made on the loop"
                                                                                  : "made on the pool");
                        });
                    return false;
                }
                if (s->made) journal->push_back({s->made->take(), name, 0});
                return s->done >= pieces;
            },
            [this](item const& i) {
                note("then", i);
                i.move_to_post_queue();
            });
    }
    void post(item i) override {
        note("post", i);
        i.deactivate();
    }

private:
    void note(char const* what, item const& i) { journal_->push_back({what, trevo::treeutil::name(i.element()), 0}); }

    std::vector<phase_record>* journal_;
};

class phases_in_pieces : public sequencer_fixture {
protected:
    void SetUp() override {
        start();
        seq.add_actor_factory("piecer", [this](sequencer, trevo::node config) {
            return actor(new piecing_actor(config, &journal), config);
        });
        seq.ensure_handler("piecer", "pieces");
    }
    item schedule_piecer(std::string const& name, double seconds,
                         std::vector<std::pair<std::string, std::string>> attributes) {
        return schedule_element("piecer", "pieces", name, seconds, std::move(attributes));
    }
    // The loop until the engine is idle (work on the pool comes back in
    // real time), at most ten seconds.
    void settle_until_idle() {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (settle(); !engine().is_idle() && std::chrono::steady_clock::now() < limit; settle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

using phases_seen = std::vector<std::string>;

// `seen` for elements whose names end in `tag` (one round of a table).
phases_seen tagged(phases_seen seen, std::string const& tag) {
    for (auto& s : seen) s += tag;
    return seen;
}

TEST_F(phases_in_pieces, the_item_keeps_its_place_until_the_last_piece) {
    schedule_piecer("p", 1, {{"pieces", "3"}});
    schedule_cue("b", 1);
    advance_to(2);
    EXPECT_EQ(phases(), (phases_seen{"pre p", "pre b", "run p", "piece p", "piece p", "piece p", "then p", "run b",
                                     "post p", "post b"}));
    EXPECT_TRUE(engine().is_idle());
}

TEST_F(phases_in_pieces, work_in_one_piece_goes_on_at_once) {
    schedule_piecer("p", 1, {{"pieces", "1"}});
    schedule_cue("b", 1);
    advance_to(2);
    EXPECT_EQ(phases(), (phases_seen{"pre p", "pre b", "run p", "piece p", "then p", "run b", "post p", "post b"}));
}

// In the first piece (within the phase's call) or a later one, a piece
// that throws ends the phase as a throw of the phase itself: the handler
// failed, the item deactivated and reported, those behind it going on.
TEST_F(phases_in_pieces, a_piece_that_throws_fails_the_phase) {
    for (char const* at : {"1", "2"}) {
        SCOPED_TRACE(at);
        journal.clear();
        item const p = schedule_piecer(std::string("p") + at, 1 + now(),
                                       {{"pieces", "3"}, {"throws_at", at}, {"description", "d"}});
        item const b = schedule_cue(std::string("b") + at, 1 + now());
        advance_to(now() + 2);
        EXPECT_FALSE(p.is_active());
        EXPECT_EQ(p.element()->get_attribute("status"), "fail: piece went wrong");
        EXPECT_EQ(seq.get_handler_settings("pieces")->get_attribute("status"), "fail: piece went wrong");
        seq.get_handler_settings("pieces")->set_attribute("status", "");
        EXPECT_FALSE(b.is_active());
        EXPECT_EQ(journal.back().phase, "post");
        EXPECT_EQ(
            std::count(journal.begin(), journal.end(), phase_record{"then", trevo::treeutil::name(p.element()), 0}), 0);
    }
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Handler failure: pieces"});
}

// Its item deactivated between the pieces, or taken by a reset, the work
// sees it gone and ends: nothing runs after it; on a deactivation those
// behind it go on.
TEST_F(phases_in_pieces, an_item_gone_meanwhile_ends_the_work) {
    for (bool const reset : {false, true}) {
        std::string const tag = reset ? "r" : "d";
        SCOPED_TRACE(tag);
        journal.clear();
        item const p = schedule_piecer("p" + tag, 1 + now(), {{"pieces", "3"}});
        schedule_cue("b" + tag, 1 + now());
        bool gone = false;
        one_step.between = [&] {
            if (std::exchange(gone, true)) return;
            if (reset)
                seq.reset();
            else
                p.deactivate();
        };
        advance_to(now() + 2);
        one_step.between = nullptr;
        phases_seen const seen = reset ? phases_seen{"pre p", "pre b", "run p", "piece p", "gone p"}
                                       : phases_seen{"pre p", "pre b", "run p", "piece p", "run b", "post b", "gone p"};
        EXPECT_EQ(phases(), tagged(seen, tag));
        EXPECT_FALSE(p.waits_in_place());
        EXPECT_TRUE(engine().is_idle());
    }
}

// With the engine's pool the work runs there while the chain waits; with
// none it is done within the piece. Either way the next piece takes it.
TEST_F(phases_in_pieces, work_off_the_loop_within_the_pieces_waits_in_the_place) {
    for (bool const pool : {true, false}) {
        std::string const tag = pool ? "_pool" : "_none";
        SCOPED_TRACE(tag);
        journal.clear();
        if (!pool) core->set_thread_pool({});
        schedule_piecer("p" + tag, 1 + now(), {{"pieces", "2"}, {"pool", "yes"}});
        schedule_cue("b" + tag, 1 + now());
        advance_to(now() + 1.1);
        settle_until_idle();
        EXPECT_EQ(phases(),
                  tagged({"pre p", "pre b", "run p", "piece p", "piece p",
                          pool ? "made on the pool p" : "made on the loop p", "then p", "run b", "post p", "post b"},
                         tag));
    }
}

// The chain failing while its work runs on the pool (its `between` throws
// after the piece that sent it) fails the phase once; the work's late
// outcome goes nowhere.
TEST_F(phases_in_pieces, a_chain_that_fails_while_its_work_is_on_the_pool_fails_once) {
    item const p = schedule_piecer("p", 1, {{"pieces", "2"}, {"pool", "yes"}, {"description", "d"}});
    schedule_cue("b", 1);
    bool thrown = false;
    one_step.between = [&] {
        if (!std::exchange(thrown, true)) throw std::runtime_error("between went wrong");
    };
    advance_to(1.1);
    settle_until_idle();
    one_step.between = nullptr;
    EXPECT_FALSE(p.is_active());
    EXPECT_EQ(p.element()->get_attribute("status"), "fail: between went wrong");
    EXPECT_EQ(phases(), (phases_seen{"pre p", "pre b", "run p", "piece p", "run b", "post b"}));
    EXPECT_EQ(count_in_log("between went wrong"), 1u);
}

// What the work off the loop throws is thrown in the piece that takes it.
TEST_F(phases_in_pieces, work_off_the_loop_that_throws_fails_the_phase) {
    item const p = schedule_piecer("p", 1, {{"pieces", "2"}, {"pool", "throw"}, {"description", "d"}});
    schedule_cue("b", 1);
    advance_to(1.1);
    settle_until_idle();
    EXPECT_FALSE(p.is_active());
    EXPECT_EQ(p.element()->get_attribute("status"), "fail: pool went wrong");
    EXPECT_EQ(phases(), (phases_seen{"pre p", "pre b", "run p", "piece p", "piece p", "run b", "post b"}));
}

} // namespace
} // namespace tollary::schedule::testing
