#include "kerrow/async/run_in_pieces.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/piece_chains.hpp"
#include "kerrow/testing/tcp_pair.hpp"

namespace {

using namespace std::chrono_literals;

// Set while the test runs a loop: an end called then ran on the loop.
thread_local bool running_a_loop = false;

std::size_t run(boost::asio::io_context& io) {
    running_a_loop = true;
    io.restart();
    std::size_t const n = io.run();
    running_a_loop = false;
    return n;
}

// What a chain did: its pieces, its end, whether its work was let go of
// and whether the hold was held then.
struct record {
    int pieces = 0;
    int ends = 0;
    std::string error;
    bool dropped = false;     // the end's error was a pieces_dropped
    bool end_on_loop = false; // the end ran within a run of the loop
    bool end_held = false;    // the hold was held when the end ran
    bool let_go = false;
    bool let_go_held = false;
    int held = 0; // holds alive now
};

// The work's state: tells the record when it goes, and whether the hold
// was held then.
struct work_state {
    record* r;
    ~work_state() {
        r->let_go = true;
        r->let_go_held = r->held > 0;
    }
};

// A serializer whose tasks the test runs; its add_task throws at the
// call `throws_at` (counted from 1; 0: never).
struct queue_serializer : kerrow::task_serializer {
    std::vector<kerrow::task_function> tasks;
    int adds = 0;
    int throws_at = 0;
    void add_task(kerrow::task_function task, std::string const&) override {
        if (++adds == throws_at) throw std::runtime_error("add_task failed");
        tasks.push_back(std::move(task));
    }
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta) override {
        add_task(std::move(task), name);
    }
    bool run_one() {
        if (tasks.empty()) return false;
        auto t = std::move(tasks.front());
        tasks.erase(tasks.begin());
        t();
        return true;
    }
};

struct chain_case {
    char const* name;
    int pieces;    // the work is done after so many
    int throws_at; // the piece that throws (0: none)
    int between_throws_after = 0; // `between` throws after this piece
};

struct fixture {
    boost::asio::io_context io;
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(target);
        return l;
    }();
    kerrow::piece_sizes sizes{.piece_time = 0us};

    kerrow::pieces_of how(record& r, std::string what = "the test's work") {
        return {.what = std::move(what),
                .sizes = &sizes,
                .hold = [&r]() -> std::shared_ptr<void> {
                    ++r.held;
                    return std::shared_ptr<void>(nullptr, [&r](void*) { --r.held; });
                },
                .logger = logger};
    }

    kerrow::piece_function work(record& r, chain_case const& c) {
        return [&r, c, state = std::make_shared<work_state>(&r)](kerrow::piece&) {
            ++r.pieces;
            if (r.pieces == c.throws_at) throw std::runtime_error("piece " + std::to_string(r.pieces) + " failed");
            return r.pieces == c.pieces;
        };
    }

    kerrow::pieces_end end(record& r) {
        return [&r](std::exception_ptr e) {
            ++r.ends;
            r.end_on_loop = running_a_loop;
            r.end_held = r.held > 0;
            r.dropped = kerrow::is_pieces_dropped(e);
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (std::exception const& x) {
                r.error = x.what();
            }
        };
    }
};

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// The chain's end was called once, out of the hold, with a pieces_dropped
// or not, whose text has `says`; the work was let go of.
void expect_one_end(record const& r, bool dropped, std::string const& says, bool on_loop) {
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.dropped, dropped);
    EXPECT_TRUE(contains(r.error, says)) << r.error;
    EXPECT_EQ(r.end_on_loop, on_loop);
    EXPECT_FALSE(r.end_held);
    EXPECT_TRUE(r.let_go);
    EXPECT_EQ(r.held, 0);
}

// A throw in the first, a middle or the last piece (or from the tests'
// hook between pieces) ends the work: the end gets the error once, no
// piece runs after it, the work is let go of under the hold, the failure
// is logged once with what the work was, and other work on the loop goes
// on.
TEST(run_in_pieces, an_error_in_a_piece_ends_the_work_with_it) {
    chain_case const cases[] = {
        {"done", 3, 0},
        {"first", 3, 1},
        {"middle", 3, 2},
        {"last", 3, 3},
        {"between", 3, 0, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool const first_now : {false, true}) {
            SCOPED_TRACE(first_now);
            fixture f;
            record r;
            if (c.between_throws_after)
                f.sizes.between = [&] {
                    if (r.pieces == c.between_throws_after) throw std::runtime_error("between failed");
                };
            int others = 0;
            std::function<void()> other = [&] {
                if (++others < 10) boost::asio::post(f.io, other);
            };
            boost::asio::post(f.io, other);
            if (first_now)
                EXPECT_EQ(kerrow::run_in_pieces(f.io, f.how(r), f.work(r, c), f.end(r)), c.throws_at == 1);
            else
                kerrow::post_in_pieces(f.io, f.how(r), f.work(r, c), f.end(r));
            f.io.run();
            int const last = c.throws_at ? c.throws_at : c.between_throws_after ? c.between_throws_after : c.pieces;
            EXPECT_EQ(r.pieces, last);
            EXPECT_EQ(r.ends, 1);
            EXPECT_TRUE(r.let_go);
            EXPECT_TRUE(r.let_go_held);
            EXPECT_EQ(r.held, 0);
            EXPECT_EQ(others, 10);
            EXPECT_EQ(kerrow::piece_chains::of(f.io).running(), 0);
            std::string const log = f.target->text();
            if (c.throws_at) {
                EXPECT_EQ(r.error, "piece " + std::to_string(c.throws_at) + " failed");
                EXPECT_EQ(log, "Exception in a piece of the test's work in pieces: " + r.error + "\n");
            } else if (c.between_throws_after) {
                EXPECT_EQ(r.error, "between failed");
                EXPECT_NE(log.find("between failed"), std::string::npos);
            } else {
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(log, "");
            }
        }
    }
}

// A chain that ends with its work unfinished and no error of its own
// calls its end once with pieces_dropped, which says why: its owner gone
// before a piece, its serializer gone at the next post or dropping the
// piece queued, the loop destroyed with a piece (or the end itself)
// queued, a wait dropped unresumed, or resumed once the loop is gone. The
// end runs on the loop while the loop takes handlers, never within the
// call that let the chain go, out of the hold; once the loop is gone,
// where the chain is let go of. The work is let go of under the hold, and
// the loop counts the chain no more.
TEST(run_in_pieces, a_chain_whose_owner_or_loop_is_gone_calls_its_end_once) {
    enum class gone {
        owner,             // before the second piece
        first_owner,       // before the first piece, run within the call
        loop,              // the io_context destroyed with the next piece queued
        serializer,        // before the next piece is posted
        first_serializer,  // before the first piece is posted
        serializer_drops,  // destroyed with the next piece queued
        wait,              // the resume dropped, the loop running
        wait_end_unrun,    // the resume dropped, then the loop destroyed
        wait_outlives_loop // the resume kept past the loop, then dropped
    };
    struct drop_case {
        char const* name;
        gone g;
        char const* why;
        bool on_loop; // the end ran within a run of the loop
    };
    drop_case const cases[] = {
        {"owner", gone::owner, "its owner is gone", true},
        {"first owner", gone::first_owner, "its owner is gone", true},
        {"loop", gone::loop, "the loop ended with a piece queued", false},
        {"serializer", gone::serializer, "its serializer is gone", true},
        {"first serializer", gone::first_serializer, "its serializer is gone", true},
        {"serializer drops", gone::serializer_drops, "its serializer dropped its next piece", true},
        {"wait", gone::wait, "its wait was never resumed", true},
        {"wait, end unrun", gone::wait_end_unrun, "its wait was never resumed", false},
        {"wait outlives loop", gone::wait_outlives_loop, "its wait was never resumed", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        record r;
        std::shared_ptr<kerrow::piece_chains::loop> chains;
        std::optional<kerrow::resume_pieces> resume;
        {
            fixture f;
            chains = kerrow::piece_chains::of(f.io).shared();
            auto owner = std::make_shared<int>(0);
            auto tasks = std::make_shared<queue_serializer>();
            auto how = f.how(r);
            if (c.g == gone::owner || c.g == gone::first_owner)
                how.owner = kerrow::owned_by(std::weak_ptr<int>(owner));
            if (c.g == gone::first_owner) owner.reset();
            bool const on_tasks =
                c.g == gone::serializer || c.g == gone::first_serializer || c.g == gone::serializer_drops;
            if (on_tasks) how.tasks = tasks;
            if (c.g == gone::first_serializer) tasks.reset();
            bool const waits = c.g == gone::wait || c.g == gone::wait_end_unrun || c.g == gone::wait_outlives_loop;
            kerrow::piece_function work = [&, state = std::make_shared<work_state>(&r)](kerrow::piece& p) {
                ++r.pieces;
                if (c.g == gone::owner) owner.reset();
                if (waits) resume.emplace(p.wait());
                return false;
            };
            if (c.g == gone::first_owner) {
                // Within the call, as a piece on the loop.
                running_a_loop = true;
                EXPECT_TRUE(kerrow::run_in_pieces(f.io, std::move(how), std::move(work), f.end(r)));
                running_a_loop = false;
            } else {
                kerrow::post_in_pieces(f.io, std::move(how), std::move(work), f.end(r));
                // Never within the call.
                EXPECT_EQ(r.ends, 0);
            }
            switch (c.g) {
            case gone::owner:
            case gone::first_owner:
            case gone::first_serializer:
            case gone::wait: run(f.io); break;
            case gone::loop:
                // The first piece (behind its hops); its next one is queued
                // when the loop goes.
                while (r.pieces == 0 && f.io.run_one() > 0) {
                }
                EXPECT_EQ(r.pieces, 1);
                break;
            case gone::serializer:
            case gone::serializer_drops: {
                // The first piece is its task; the next one is posted to a
                // serializer gone by then, or queued when it goes.
                {
                    auto const first = std::move(tasks->tasks.front());
                    tasks->tasks.clear();
                    if (c.g == gone::serializer) tasks.reset();
                    running_a_loop = true;
                    first();
                    running_a_loop = false;
                }
                EXPECT_EQ(r.pieces, 1);
                // Gone at the post: at once, in the piece's turn. Dropping
                // the piece queued: posted.
                EXPECT_EQ(r.ends, c.g == gone::serializer ? 1 : 0);
                tasks.reset();
                if (c.g == gone::serializer_drops) {
                    EXPECT_EQ(r.ends, 0);
                }
                run(f.io);
                break;
            }
            case gone::wait_end_unrun:
            case gone::wait_outlives_loop: f.io.run(); break;
            }
            if (waits) {
                EXPECT_EQ(r.pieces, 1);
                EXPECT_EQ(chains->running(), 0);
                EXPECT_EQ(r.ends, 0);
                EXPECT_FALSE(r.let_go);
                if (c.g != gone::wait_outlives_loop) resume.reset();
                EXPECT_EQ(r.ends, 0);
                if (c.g == gone::wait) run(f.io);
            }
            if (c.g != gone::loop && c.g != gone::wait_end_unrun && c.g != gone::wait_outlives_loop) {
                EXPECT_EQ(chains->running(), 0);
            }
            // The loop destroyed here, what it still queues with it.
        }
        if (c.g == gone::wait_outlives_loop) {
            EXPECT_EQ(r.ends, 0);
            resume.reset();
        }
        expect_one_end(r, true, c.why, c.on_loop);
        EXPECT_TRUE(contains(r.error, "the test's work")) << r.error;
        EXPECT_EQ(r.pieces, c.g == gone::first_owner || c.g == gone::first_serializer ? 0 : 1);
        EXPECT_TRUE(r.let_go_held);
        EXPECT_EQ(chains->running(), 0);
    }
}

// A resume called once the loop is gone ends the chain there: its end is
// called at once, with pieces_dropped, and nothing is posted.
TEST(run_in_pieces, a_resume_after_the_loop_is_gone_ends_the_chain) {
    record r;
    kerrow::resume_pieces resume;
    std::shared_ptr<kerrow::piece_chains::loop> chains;
    {
        fixture f;
        chains = kerrow::piece_chains::of(f.io).shared();
        kerrow::post_in_pieces(
            f.io, f.how(r),
            [&, state = std::make_shared<work_state>(&r)](kerrow::piece& p) {
                ++r.pieces;
                resume = p.wait();
                return false;
            },
            f.end(r));
        run(f.io);
        EXPECT_EQ(r.ends, 0);
    }
    EXPECT_TRUE(chains->gone());
    EXPECT_EQ(r.ends, 0);
    resume();
    expect_one_end(r, true, "the loop is gone", false);
    EXPECT_TRUE(r.let_go_held);
    resume();
    resume = {};
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.pieces, 1);
    EXPECT_EQ(chains->running(), 0);
}

// What the runner does outside the work can fail too: the owner's look-up,
// the hold, the post of the next piece (a serializer whose add_task
// throws), at the first piece, a later one, or a resume. Each ends the
// chain as a piece's throw does: the end gets that error once, on the
// loop (never within post_in_pieces), the failure is logged once, the work
// is let go of, and the loop counts the chain no more.
TEST(run_in_pieces, an_error_of_the_runner_ends_the_chain_with_it) {
    enum class fails { owner, hold, add_task };
    struct runner_case {
        char const* name;
        fails what;
        int at;          // the owner's, the hold's or add_task's call that throws
        bool first_now;  // run_in_pieces, else post_in_pieces
        bool waits;      // the first piece waits, resumed from the test
        int pieces;      // run before the failure
        char const* log; // where the log line says it failed
    };
    runner_case const cases[] = {
        {"owner, first piece", fails::owner, 1, false, false, 0, "the owner"},
        {"owner, first piece now", fails::owner, 1, true, false, 0, "the owner"},
        {"owner, second piece", fails::owner, 2, false, false, 1, "the owner"},
        {"hold, first piece", fails::hold, 1, false, false, 0, "a piece"},
        {"hold, second piece", fails::hold, 2, false, false, 1, "a piece"},
        {"add_task, first post", fails::add_task, 1, false, false, 0, "the post of the next piece"},
        {"add_task, after the first piece now", fails::add_task, 1, true, false, 1, "the post of the next piece"},
        {"add_task, after a piece", fails::add_task, 2, false, false, 1, "the post of the next piece"},
        {"add_task, at a resume", fails::add_task, 2, false, true, 1, "the post of the next piece"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f;
        record r;
        auto const tasks = std::make_shared<queue_serializer>();
        auto how = f.how(r);
        if (c.what == fails::owner)
            how.owner = [&, calls = 0]() mutable -> std::shared_ptr<void const> {
                if (++calls == c.at) throw std::runtime_error("owner failed");
                return std::make_shared<int>(0);
            };
        if (c.what == fails::hold)
            how.hold = [&r, &c, calls = 0]() mutable -> std::shared_ptr<void> {
                if (++calls == c.at) throw std::runtime_error("hold failed");
                ++r.held;
                return std::shared_ptr<void>(nullptr, [&r](void*) { --r.held; });
            };
        if (c.what == fails::add_task) {
            how.tasks = tasks;
            tasks->throws_at = c.at;
        }
        kerrow::resume_pieces resume;
        kerrow::piece_function work = [&, state = std::make_shared<work_state>(&r)](kerrow::piece& p) {
            ++r.pieces;
            if (c.waits) resume = p.wait();
            return r.pieces == 3;
        };
        // The serializer's tasks and the loop's handlers, until neither
        // has any.
        auto run_all = [&] {
            running_a_loop = true;
            for (bool more = true; more;) {
                more = tasks->run_one();
                f.io.restart();
                more = f.io.run() > 0 || more;
            }
            running_a_loop = false;
        };
        if (c.first_now) {
            // Within the call, as a piece on the loop.
            running_a_loop = true;
            kerrow::run_in_pieces(f.io, std::move(how), std::move(work), f.end(r));
            running_a_loop = false;
        } else {
            kerrow::post_in_pieces(f.io, std::move(how), std::move(work), f.end(r));
            EXPECT_EQ(r.ends, 0);
        }
        run_all();
        if (c.waits) {
            EXPECT_EQ(r.ends, 0);
            resume();
            EXPECT_EQ(r.ends, 0);
            run_all();
            resume = {};
        }
        EXPECT_EQ(r.pieces, c.pieces);
        expect_one_end(r, false, " failed", true);
        EXPECT_EQ(kerrow::piece_chains::of(f.io).running(), 0);
        EXPECT_EQ(f.target->text(),
                  "Exception in " + std::string(c.log) + " of the test's work in pieces: " + r.error + "\n");
    }
}

// A wait resumed from another thread goes on with the next piece on the
// loop; resumed twice, it goes on once.
TEST(run_in_pieces, a_wait_goes_on_when_resumed) {
    fixture f;
    record r;
    auto guard = boost::asio::make_work_guard(f.io);
    std::thread helper;
    kerrow::post_in_pieces(
        f.io, f.how(r),
        [&](kerrow::piece& p) {
            if (++r.pieces == 1) {
                helper = std::thread([resume = p.wait()] {
                    resume();
                    resume();
                });
                return false;
            }
            return true;
        },
        [&](std::exception_ptr) {
            ++r.ends;
            guard.reset();
        });
    f.io.run();
    helper.join();
    EXPECT_EQ(r.pieces, 2);
    EXPECT_EQ(r.ends, 1);
}

// A piece that waits and then fails (or whose `between` fails) ends the
// work; the resume called afterwards runs nothing and logs nothing more.
TEST(run_in_pieces, a_resume_after_the_work_failed_runs_nothing) {
    for (bool const in_between : {false, true}) {
        SCOPED_TRACE(in_between);
        fixture f;
        record r;
        kerrow::resume_pieces resume;
        if (in_between) f.sizes.between = [] { throw std::runtime_error("between failed"); };
        kerrow::post_in_pieces(
            f.io, f.how(r),
            [&](kerrow::piece& p) {
                ++r.pieces;
                resume = p.wait();
                if (!in_between) throw std::runtime_error("piece failed");
                return false;
            },
            f.end(r));
        f.io.run();
        resume();
        f.io.restart();
        f.io.run();
        EXPECT_EQ(r.pieces, 1);
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(f.target->messages().size(), 1u) << f.target->text();
    }
}

// On a serializer, the next piece goes in order among its other tasks.
TEST(run_in_pieces, pieces_on_a_serializer_keep_their_order_among_its_tasks) {
    auto core = std::make_shared<kerrow::asyncore>();
    record r;
    fixture f;
    std::string order;
    auto how = f.how(r);
    how.tasks = core;
    kerrow::post_in_pieces(core->get_io_service(), std::move(how), [&](kerrow::piece&) {
        order += 'p';
        core->add_task([&] { order += 't'; }, "after the piece");
        return order.size() >= 5;
    });
    while (core->process(kerrow::timedelta::zero())) {
    }
    EXPECT_EQ(order, "ptptpt");
}

// Work in pieces on a context: a client's byte that arrives while a piece
// runs is read before the next piece, which goes behind the ready I/O; a
// piece posted straight away would go first.
TEST(run_in_pieces, a_read_ready_during_a_piece_runs_before_the_next_piece) {
    for (bool const runner : {false, true}) {
        SCOPED_TRACE(runner);
        boost::asio::io_context io;
        kerrow::testing::tcp_pair sockets(io);
        std::string order;
        sockets.note_read(order);
        int pieces = 0;
        auto piece = [&] {
            order += 'p';
            if (++pieces == 1) {
                EXPECT_EQ(sockets.send_byte(), 1u);
            }
            return pieces == 3;
        };
        std::function<void()> posted = [&] {
            if (!piece()) boost::asio::post(io, posted);
        };
        if (runner)
            kerrow::post_in_pieces(io, {.what = "reads"}, [&](kerrow::piece&) { return piece(); });
        else
            boost::asio::post(io, posted);
        while (io.poll_one() > 0) {
        }
        EXPECT_EQ(order, runner ? "prpp" : "pprp");
    }
}

// A chain's next piece, or the hop before it, queued before another
// handler during which a client's byte arrives (a long write-back while a
// framing piece waits): the byte is read before that piece too.
TEST(run_in_pieces, a_read_ready_during_a_handler_ahead_of_the_piece_runs_before_it) {
    for (bool const chain_first : {false, true}) {
        SCOPED_TRACE(chain_first);
        boost::asio::io_context io;
        kerrow::testing::tcp_pair sockets(io);
        std::string order;
        sockets.note_read(order);
        // The loop's first look (nothing ready) is behind us.
        io.poll_one();
        auto const chain = [&] {
            kerrow::post_in_pieces(io, {.what = "framing"}, [&](kerrow::piece&) {
                order += 'p';
                return true;
            });
        };
        if (chain_first) chain();
        boost::asio::post(io, [&] {
            order += 'h';
            EXPECT_EQ(sockets.send_byte(), 1u);
            // A long one.
            std::this_thread::sleep_for(2ms);
        });
        if (!chain_first) chain();
        while (io.poll_one() > 0) {
        }
        EXPECT_EQ(order, "hrp");
    }
}

// Steps run with the first piece within the call: one look of them before
// the call returns, the rest in pieces on the loop, then the end.
TEST(run_in_pieces, steps_run_now_do_their_first_piece_within_the_call) {
    boost::asio::io_context io;
    kerrow::piece_sizes sizes{.steps_per_look = 2, .piece_time = 0us};
    std::vector<std::size_t> asked;
    std::size_t left = 5;
    int ends = 0;
    EXPECT_FALSE(kerrow::run_steps_in_pieces(
        io, {.what = "steps", .sizes = &sizes},
        [&](std::size_t n) {
            asked.push_back(n);
            left -= std::min(left, n);
            return left == 0;
        },
        [&](std::exception_ptr e) { ends += e ? 100 : 1; }));
    EXPECT_EQ(asked, (std::vector<std::size_t>{2}));
    io.run();
    EXPECT_EQ(asked, (std::vector<std::size_t>{2, 2, 2}));
    EXPECT_EQ(ends, 1);
}

// Chains of pieces on one loop count while they run, and share a piece
// among them (down to a quarter): a client waits behind one piece of each.
// Another loop's chains are not counted.
TEST(run_in_pieces, chains_under_way_are_counted_and_share_a_piece) {
    boost::asio::io_context io, other;
    auto& chains = kerrow::piece_chains::of(io);
    kerrow::piece_sizes sizes;
    sizes.steps_per_look = 1;
    sizes.piece_time = 0us; // a step a piece
    std::vector<int> seen;
    auto start = [&](int steps) {
        kerrow::steps_in_pieces(io, {.what = "steps", .sizes = &sizes}, [&, left = steps](std::size_t) mutable {
            seen.push_back(chains.running());
            return --left == 0;
        });
    };
    start(2);
    start(4);
    kerrow::piece_chains::member const elsewhere(kerrow::piece_chains::of(other));
    EXPECT_EQ(chains.running(), 2);
    io.run();
    // Both while the shorter runs, then the longer alone.
    EXPECT_EQ(seen, (std::vector<int>{2, 2, 2, 1, 1, 1}));
    EXPECT_EQ(chains.running(), 0);
    EXPECT_EQ(kerrow::piece_chains::of(other).running(), 1);

    using us = std::chrono::microseconds;
    std::vector<kerrow::piece_chains::member> members;
    std::vector<us> shares;
    for (int n = 0; n <= 5; ++n) {
        shares.push_back(chains.share(us(1000)));
        members.emplace_back(chains);
    }
    EXPECT_EQ(shares, (std::vector<us>{us(1000), us(1000), us(500), us(333), us(250), us(250)}));
    members.clear();
    EXPECT_EQ(chains.running(), 0);
}

} // namespace
