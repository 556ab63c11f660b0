#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "kerrow/async/thread_name.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/text_access.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

class run_loop : public sequencer_fixture {
protected:
    // `count` cues of the handler "poster" (actors made by `make`), labelled
    // "a", "b", ..., at one moment a second ahead, run to their end.
    void run_posters_at_one_moment(int count, std::function<actor(trevo::node)> make) {
        seq.add_actor_factory("poster",
                              [make = std::move(make)](sequencer, trevo::node config) { return make(config); });
        seq.ensure_handler("poster", "poster");
        kerrow::time const when = clock->now() + kerrow::timedelta::seconds(1);
        for (int k = 0; k < count; ++k) {
            trevo::node cue = element(root, "poster", {{"label", std::string(1, static_cast<char>('a' + k))}});
            item(seq, cue, moment(when)).schedule();
        }
        advance_to(now() + 1.1);
    }
};

TEST_F(run_loop, an_item_gets_pre_five_seconds_ahead_run_at_its_moment_then_post) {
    start();
    item cue = schedule_cue("cue", 7);
    advance_to(10);
    EXPECT_EQ(journal, (std::vector<phase_record>{{"pre", "cue", 2.0}, {"run", "cue", 7.0}, {"post", "cue", 7.0}}));
    // Taken into its run at most the take margin (50 us) early, on this
    // clock's millisecond steps at the moment itself; the synchronizer
    // waited the rest.
    ASSERT_EQ(sync->waits.size(), 1u);
    EXPECT_LE(sync->waits[0].second - sync->waits[0].first, kerrow::timedelta::microseconds(50));
    EXPECT_EQ(sync->waits[0].second, origin + kerrow::timedelta::seconds(7));
    EXPECT_FALSE(cue.is_active());
    EXPECT_TRUE(engine().is_idle());
}

TEST_F(run_loop, pre_schedule_setting_is_read_at_every_pass) {
    start();
    set_string(settings, "pre_schedule", "1.5");
    schedule_cue("cue", 3);
    advance_to(4);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), (phase_record{"pre", "cue", 1.5}));
    EXPECT_EQ(engine().preschedule(), 1.5f);
}

TEST_F(run_loop, items_leave_in_the_order_of_their_moments) {
    start();
    schedule_cue("late", 0.4);
    schedule_cue("early", 0.2);
    advance_to(1);
    std::vector<std::string> runs;
    for (auto const& r : journal)
        if (r.phase == "run") runs.push_back(r.element);
    EXPECT_EQ(runs, (std::vector<std::string>{"early", "late"}));
}

struct failure_case {
    char const* phase;
    char const* type;
    char const* text; // what the handler's status and the report carry
};

class failing_phase : public sequencer_fixture, public ::testing::WithParamInterface<failure_case> {};

TEST_P(failing_phase, fails_the_item_reports_it_and_the_loop_goes_on) {
    auto const& c = GetParam();
    start();
    item bad = schedule_cue("bad", 1, {{"throw", c.phase}, {"throw_type", c.type}, {"description", "cue"}});
    item good = schedule_cue("good", 2);
    advance_to(3);

    std::vector<std::string> bad_phases, good_phases;
    for (auto const& r : journal) (r.element == "bad" ? bad_phases : good_phases).push_back(r.phase);
    std::vector<std::string> all{"pre", "run", "post"};
    std::vector<std::string> until(all.begin(), std::find(all.begin(), all.end(), c.phase) + 1);
    EXPECT_EQ(bad_phases, until);
    EXPECT_EQ(good_phases, all);

    std::string const failure = std::string("fail: ") + c.text;
    EXPECT_FALSE(bad.is_active());
    EXPECT_FALSE(bad.in_queue());
    EXPECT_EQ(bad.element()->get_attribute("status"), failure);
    trevo::node handler = seq.get_handler_settings("rec");
    EXPECT_EQ(handler->get_attribute("status"), failure);
    EXPECT_EQ(handler->get_attribute("mode"), ""); // an empty mode keeps the handler running
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Handler failure: rec"});
    trevo::node record = trevo::treeutil::get_entry(error_records()->first_child(), "description");
    EXPECT_NE(trevo::treeutil::simple_flatten(record).find(std::string(c.phase) + " of "), std::string::npos);
    EXPECT_NE(output.err().find(c.text), std::string::npos);
    EXPECT_TRUE(engine().is_idle());
}

INSTANTIATE_TEST_SUITE_P(cases, failing_phase,
                         ::testing::Values(failure_case{"pre", "std", "pre went wrong"},
                                           failure_case{"run", "std", "run went wrong"},
                                           failure_case{"post", "std", "post went wrong"},
                                           failure_case{"pre", "int", "unknown exception"},
                                           failure_case{"run", "int", "unknown exception"},
                                           failure_case{"post", "int", "unknown exception"}),
                         [](auto const& info) {
                             return std::string(info.param.phase) + "_" + info.param.type;
                         });

TEST_F(run_loop, a_failing_item_marks_the_feedback_on_its_chain_failed) {
    start();
    item bad = schedule_cue("bad", 1, {{"throw", "run"}, {"throw_type", "std"}});
    item good = schedule_cue("good", 2);
    auto bad_feedback = std::make_shared<trevo_feedback>(seq, element(root, "bad_feedback"), 50);
    auto good_feedback = std::make_shared<trevo_feedback>(seq, element(root, "good_feedback"), 50);
    bad.set_actor_data(bad_feedback);
    good.set_actor_data(good_feedback);
    advance_to(3);
    EXPECT_TRUE(bad_feedback->failed());
    EXPECT_FALSE(good_feedback->failed());
}

TEST_F(run_loop, a_failing_document_task_is_logged_and_the_next_one_runs) {
    start();
    std::vector<int> ran;
    auto tasks = seq.get_task_serializer();
    tasks->add_task([] { throw std::runtime_error("task broke"); }, "broken");
    tasks->add_task([&] { ran.push_back(2); }, "fine");
    settle();
    EXPECT_EQ(ran, std::vector<int>{2});
    EXPECT_NE(log_target->text().find("task broke"), std::string::npos);
}

TEST_F(run_loop, a_very_late_item_is_reported_once_until_reset) {
    start();
    // Queued in time, its pre due at 25 s, and the engine held until 60 s.
    schedule_cue("first", 30);
    clock->advance(kerrow::timedelta::seconds(60));
    settle();
    EXPECT_EQ(count_in_log(" Very delayed. 35 seconds late.\n"), 1u);
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Actions very delayed. Reinitialize recommended."});
    EXPECT_NE(output.err().find("Warning: lateness reached 35 highmark\n"), std::string::npos);

    schedule_cue("second", 31);
    settle();
    EXPECT_EQ(count_in_log(" Very delayed. "), 2u);
    EXPECT_EQ(error_summaries().size(), 1u);
    // Late items still run.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(), [](auto const& r) { return r.phase == "post"; }), 2);

    seq.reset();
    schedule_cue("third", 32);
    settle();
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Actions very delayed. Reinitialize recommended."});
}

// How late a pre is taken counts from when it could first have been taken:
// its moment less the pre-schedule (5 s), or its entry into the pre queue
// when that came later. An item queued for now, or a second ahead as the
// start-up logic is, was otherwise already 4-5 s late when it entered, and
// an engine held for a second or two beside a busy machine warned of a
// lateness of 6 s that never was.
struct lateness_case {
    char const* name;
    double ahead; // its moment, seconds after its entry into the pre queue
    double held;  // seconds the engine takes no look after the entry
    int mark;     // the "lateness" warning's figure; 0: none
};

class pre_lateness : public sequencer_fixture, public ::testing::WithParamInterface<lateness_case> {};

TEST_P(pre_lateness, counts_from_when_the_pre_could_first_be_taken) {
    auto const& c = GetParam();
    start();
    clock->advance(kerrow::timedelta::seconds(100));
    settle();
    schedule_cue("cue", now() + c.ahead);
    clock->advance(kerrow::timedelta::from_seconds(c.held));
    settle();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front().phase, "pre");
    std::string const err = output.err();
    if (c.mark == 0) {
        EXPECT_EQ(err.find("Warning: lateness reached"), std::string::npos) << err;
    } else {
        EXPECT_NE(err.find("Warning: lateness reached " + std::to_string(c.mark) + " highmark\n"), std::string::npos)
            << err;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, pre_lateness,
                         ::testing::Values(lateness_case{"due_now_taken_at_once", 0, 0, 0},
                                           lateness_case{"due_now_taken_after_1_5_s", 0, 1.5, 0},
                                           lateness_case{"due_in_1_s_taken_after_2_5_s", 1, 2.5, 0},
                                           lateness_case{"due_now_held_7_s", 0, 7, 7},
                                           lateness_case{"due_in_20_s_held_22_s", 20, 22, 7},
                                           lateness_case{"moment_30_s_past_taken_at_once", -30, 0, 0}),
                         [](auto const& info) { return std::string(info.param.name); });

// The engine thread waits for a run item's moment under the document lock
// only for the take margin (50 us, the pass's own start): until then the
// event loop has the time, and what a client asks meanwhile, however close
// to the moment, is answered before the run.
TEST_F(run_loop, a_run_queue_item_is_taken_at_its_moment_and_the_event_loop_has_the_time_before) {
    start();
    item cue = schedule_cue("cue", 0.05);
    cue.move_to_run_queue();
    settle();
    EXPECT_TRUE(journal.empty());
    std::vector<std::string> order;
    std::vector<std::string> expected;
    // Microseconds from the start: 5 ms, 1 ms and 0.1 ms before the moment.
    for (std::int64_t const at_us : {45000, 49000, 49900}) {
        clock->advance(origin + kerrow::timedelta::microseconds(at_us) - clock->now());
        core->add_task([&order, at_us] { order.push_back("io at " + std::to_string(at_us)); }, "a request");
        expected.push_back("io at " + std::to_string(at_us));
        settle();
        EXPECT_TRUE(journal.empty()) << at_us;
        EXPECT_TRUE(sync->waits.empty()) << at_us;
    }
    EXPECT_EQ(order, expected);
    // Within the take margin.
    clock->advance(origin + kerrow::timedelta::microseconds(49960) - clock->now());
    settle();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), (phase_record{"run", "cue", 0.05}));
    ASSERT_EQ(sync->waits.size(), 1u);
    EXPECT_EQ(sync->waits[0].first, origin + kerrow::timedelta::microseconds(49960));
}

// Waits for the moment as the default synchronizer would, for as long as
// the test keeps it closed: while an engine sits in it (the document lock
// held, its event loop idle) it answers no one.
class gated_synchronizer : public stepping_synchronizer {
public:
    using stepping_synchronizer::stepping_synchronizer;
    int wait_until(kerrow::timer& timer, kerrow::time target) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            // Bounded, so an engine that waits here early cannot hang the test.
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
        }
        return stepping_synchronizer::wait_until(timer, target);
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false, entered_ = false;
};

// A line server on the engine's event loop, as the control server is:
// each line read is answered with "ok LINE".
class line_server {
public:
    explicit line_server(boost::asio::io_context& io)
        : acceptor_(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), socket_(io) {
        acceptor_.async_accept(socket_, [this](boost::system::error_code const& ec) {
            if (!ec) read();
        });
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    // Once the loop's thread has ended: what waits ends unrun.
    void close() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        socket_.close(ec);
    }

private:
    void read() {
        boost::asio::async_read_until(socket_, in_, '\n', [this](boost::system::error_code const& ec, std::size_t n) {
            if (ec) return;
            std::string line(boost::asio::buffers_begin(in_.data()), boost::asio::buffers_begin(in_.data()) + static_cast<long>(n));
            in_.consume(n);
            out_ = "ok " + line;
            boost::asio::async_write(socket_, boost::asio::buffer(out_),
                                     [this](boost::system::error_code const& e, std::size_t) {
                                         if (!e) read();
                                     });
        });
    }

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf in_;
    std::string out_;
};

// One round trip with the line server on a socket of 127.0.0.1; false when
// the answer did not come within 10 s.
bool round_trip(int fd, std::string const& line) {
    std::string const sent = line + "\n";
    if (::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) return false;
    std::string got;
    while (got.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        char chunk[256];
        ssize_t const n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got == "ok " + sent;
}

// The engine runs on its own thread as a server's does; a run item is a
// millisecond away on its clock. A client's round trip with a server on
// the engine's loop is answered, and another thread takes the document
// lock, while the engine waits for the moment; then the item runs at it.
TEST_F(run_loop, a_client_is_answered_and_the_document_lock_is_free_while_the_engine_waits_for_a_moment) {
    auto gate = std::make_shared<gated_synchronizer>(clock);
    args = args.sync(gate);
    start();
    item cue = schedule_cue("cue", 0.05);
    cue.move_to_run_queue();
    settle();
    ASSERT_TRUE(journal.empty());
    line_server server(seq.asio());
    clock->advance(kerrow::timedelta::milliseconds(49));
    std::thread loop([&] { seq.run(false, false); });
    struct ending {
        std::function<void()> f;
        ~ending() { f(); }
    } const end{[&] {
        gate->open();
        seq.stop();
        seq.notify();
        loop.join();
        server.close();
        seq.asio().poll();
    }};

    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr const*>(&to), sizeof to), 0);
    struct closing {
        int fd;
        ~closing() { ::close(fd); }
    } const close_fd{fd};
    // The engine has had its pass at 49 ms once a task of its own has run.
    std::promise<void> passed;
    seq.get_task_serializer()->add_task([&] { passed.set_value(); }, "a pass");
    seq.notify();
    ASSERT_EQ(passed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the engine ran no document task a millisecond before the moment";

    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(round_trip(fd, "get /a " + std::to_string(k))) << "no answer a millisecond before the moment, " << k;
    {
        trevo::document_lock lock(doc(), boost::defer_lock);
        bool locked = false;
        for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !locked && std::chrono::steady_clock::now() < until;)
            locked = lock.try_lock() || (std::this_thread::yield(), false);
        ASSERT_TRUE(locked) << "the engine held the document lock a millisecond before the moment";
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(gate->entered());
    }

    gate->open();
    clock->advance(kerrow::timedelta::milliseconds(1));
    bool ran = false;
    for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !ran && std::chrono::steady_clock::now() < until;) {
        trevo::document_lock lock(doc());
        ran = !journal.empty();
        if (!ran) std::this_thread::yield();
    }
    ASSERT_TRUE(ran);
    trevo::document_lock lock(doc());
    EXPECT_EQ(journal.front(), (phase_record{"run", "cue", 0.05}));
}

// Each run posts a task on the event loop, as a player's coroutine or a
// socket write of the item would be; with a clock, each run first works
// for `work` on it.
class posting_actor : public actor_impl {
public:
    // `io_work`: the clock moves by it in the I/O task, which then posts a
    // second step ("reply"), as a client's round trip takes two handlers.
    posting_actor(trevo::node config, std::shared_ptr<kerrow::asyncore> core, std::vector<std::string>* order,
                  std::shared_ptr<kerrow::manual_clock> clock = nullptr,
                  kerrow::timedelta work = kerrow::timedelta::zero(),
                  std::optional<kerrow::timedelta> io_work = std::nullopt)
        : actor_impl(std::move(config)), core_(std::move(core)), order_(order), clock_(std::move(clock)),
          work_(work), io_work_(io_work) {}
    void pre(item i) override { i.move_to_run_queue(); }
    void run(item i) override {
        if (clock_) clock_->advance(work_);
        std::string const name = i.element()->get_attribute("label");
        order_->push_back("run " + name);
        core_->add_task(
            [order = order_, name, core = core_, clock = clock_, io_work = io_work_] {
                order->push_back("io " + name);
                if (!io_work) return;
                clock->advance(*io_work);
                core->add_task([order, name] { order->push_back("reply " + name); }, "reply of " + name);
            },
            "io of " + name);
        i.deactivate();
    }

private:
    std::shared_ptr<kerrow::asyncore> core_;
    std::vector<std::string>* order_;
    std::shared_ptr<kerrow::manual_clock> clock_;
    kerrow::timedelta work_;
    std::optional<kerrow::timedelta> io_work_;
};

TEST_F(run_loop, a_dense_run_lets_ready_io_through_between_items) {
    struct spacing_case {
        double spacing_ms;
        bool interleaved;
    };
    std::vector<std::string> const interleaved = {"run a", "io a", "run b", "io b", "run c", "io c"};
    std::vector<std::string> const back_to_back = {"run a", "run b", "run c", "io a", "io b", "io c"};
    // Beyond the take margin (50 us) the event loop gets its turn after
    // each run; items of one moment, or closer than the margin, still run
    // back to back. The clock moves in steps finer than the spacing.
    for (auto const& c :
         std::vector<spacing_case>{{10, true}, {1, true}, {5, true}, {0.2, true}, {0.02, false}, {0, false}}) {
        SCOPED_TRACE(c.spacing_ms);
        if (seq) seq.destroy();
        std::vector<std::string> order;
        start();
        seq.add_actor_factory("poster", [&](sequencer, trevo::node config) {
            return actor(new posting_actor(config, core, &order), config);
        });
        seq.ensure_handler("poster", "poster");
        kerrow::time const first = clock->now() + kerrow::timedelta::seconds(1);
        for (int k = 0; k < 3; ++k) {
            trevo::node cue = element(root, "poster", {{"label", std::string(1, static_cast<char>('a' + k))}});
            item(seq, cue, moment(first + kerrow::timedelta::from_seconds(c.spacing_ms * k / 1000.0))).schedule();
        }
        advance_to(now() + 0.999);
        advance_to(now() + 0.1, c.spacing_ms >= 0.1 ? std::min(0.001, c.spacing_ms / 2000.0) : 0.001);
        EXPECT_EQ(order, c.interleaved ? interleaved : back_to_back);
    }
}

// Items of one moment whose runs each work past the pass's time bound:
// the event loop gets its turn after each of them, and they still all run
// in their order; runs that stay within the bound together keep running
// back to back.
TEST_F(run_loop, a_pass_past_its_time_bound_lets_ready_io_through_between_items_of_one_moment) {
    struct work_case {
        double work_ms;
        std::vector<std::string> order;
    };
    std::vector<work_case> const cases = {
        {1.5, {"run a", "io a", "run b", "io b", "run c", "io c", "run d", "io d"}},
        // The event loop's turn on a clock that stands still runs all that is ready.
        {0.4, {"run a", "run b", "run c", "io a", "io b", "io c", "run d", "io d"}},
        {0, {"run a", "run b", "run c", "run d", "io a", "io b", "io c", "io d"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.work_ms);
        if (seq) seq.destroy();
        std::vector<std::string> order;
        start();
        run_posters_at_one_moment(4, [&](trevo::node config) {
            return actor(new posting_actor(config, core, &order, clock, kerrow::timedelta::from_seconds(c.work_ms / 1000)),
                         config);
        });
        EXPECT_EQ(order, c.order);
    }
}

// After a pass cut by its time bound the event loop's ready work gets about
// as long as the pass had, not one handler: a round trip of two handlers
// ends before the next item of the moment runs.
TEST_F(run_loop, after_a_pass_past_its_time_bound_ready_io_gets_as_long_as_the_pass) {
    std::vector<std::string> order;
    start();
    run_posters_at_one_moment(3, [&](trevo::node config) {
        return actor(new posting_actor(config, core, &order, clock, kerrow::timedelta::from_seconds(0.0015),
                                       kerrow::timedelta::from_seconds(0.0001)),
                     config);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"run a", "io a", "reply a", "run b", "io b", "reply b", "run c", "io c",
                                               "reply c"}));
}

// The bound in rounds is each pass's own: a burst longer than the limit runs
// in passes of that many rounds, the event loop's turn between them, not in
// passes of one round each once the limit has been passed.
TEST_F(run_loop, the_bound_in_rounds_holds_for_each_pass_of_a_long_burst) {
    args = args.rounds_without_sleep(4);
    std::vector<std::string> order;
    start();
    run_posters_at_one_moment(
        12, [&](trevo::node config) { return actor(new posting_actor(config, core, &order), config); });
    // An item a round: passes of four runs, their I/O after each.
    std::vector<std::string> expected;
    for (char const* phase : {"run ", "io ", "run ", "io ", "run ", "io "}) {
        char const first = static_cast<char>('a' + 4 * (expected.size() / 8));
        for (char k = first; k < first + 4; ++k) expected.push_back(phase + std::string(1, k));
    }
    EXPECT_EQ(order, expected);
}

// A run item comes due while a document task waits behind a flood of
// ready event-loop work (each handler lets 1 ms pass): the pass still runs
// at its deadline, instead of after the flood has let the tasks' drain
// through.
TEST_F(run_loop, a_pass_comes_at_its_deadline_while_document_tasks_wait_behind_ready_work) {
    start();
    item cue = schedule_cue("cue", 0.05);
    cue.move_to_run_queue();
    settle();
    ASSERT_TRUE(journal.empty());
    for (int n = 0; n < 200; ++n)
        core->add_task([this] { clock->advance(kerrow::timedelta::milliseconds(1)); }, "flood");
    bool task_ran = false;
    seq.get_task_serializer()->add_task([&] { task_ran = true; }, "waiting document task");
    settle();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), (phase_record{"run", "cue", 0.05}));
    EXPECT_TRUE(task_ran);
}

// An item's pre queues document tasks that work past the pass's time
// bound: the pass ends after the tasks of its time, ready I/O gets its
// turn before the last of them, and the next item's pre still comes after
// every task queued ahead of it.
class tasking_actor : public actor_impl {
public:
    tasking_actor(trevo::node config, sequencer seq, std::shared_ptr<kerrow::manual_clock> clock,
                  std::vector<std::string>* order)
        : actor_impl(std::move(config)), seq_(std::move(seq)), clock_(std::move(clock)), order_(order) {}
    void pre(item i) override {
        std::string const name = i.element()->get_attribute("label");
        order_->push_back("pre " + name);
        if (name == "a")
            for (int k = 1; k <= tasks; ++k)
                seq_.get_task_serializer()->add_task(
                    [k, order = order_, clock = clock_, io = &seq_.asio()] {
                        order->push_back("t" + std::to_string(k));
                        if (k == 1) boost::asio::post(*io, [order] { order->push_back("io"); });
                        // Work on both clocks: the pass counts the engine's,
                        // the loop's own drain the steady one.
                        clock->advance(kerrow::timedelta::from_seconds(0.0004));
                        auto const until = std::chrono::steady_clock::now() + std::chrono::microseconds(400);
                        while (std::chrono::steady_clock::now() < until) {}
                    },
                    "work");
        i.deactivate();
    }
    static constexpr int tasks = 12;

private:
    sequencer seq_;
    std::shared_ptr<kerrow::manual_clock> clock_;
    std::vector<std::string>* order_;
};

TEST_F(run_loop, document_tasks_past_the_pass_bound_end_the_pass_and_still_run_before_the_next_round) {
    std::vector<std::string> order;
    start();
    run_posters_at_one_moment(
        2, [&](trevo::node config) { return actor(new tasking_actor(config, seq, clock, &order), config); });
    auto const at = [&](std::string const& what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    std::string const last = "t" + std::to_string(tasking_actor::tasks);
    ASSERT_EQ(order.size(), tasking_actor::tasks + 3u);
    EXPECT_EQ(order.front(), "pre a");
    for (int k = 1; k < tasking_actor::tasks; ++k)
        EXPECT_LT(at("t" + std::to_string(k)), at("t" + std::to_string(k + 1))) << k;
    EXPECT_LT(at("io"), at(last));
    EXPECT_GT(at("pre b"), at(last));
}

TEST_F(run_loop, with_stop_when_idle_an_idle_engine_returns) {
    start();
    seq.run(true, false);
    EXPECT_FALSE(engine().needs_initialization());
}

TEST_F(run_loop, the_engine_thread_runs_in_short_slices) {
    start();
    auto const before = kerrow::thread::current_thread_slice();
    seq.run(true, false);
    if (before == std::chrono::nanoseconds::zero()) GTEST_SKIP() << "this kernel keeps no slice for normal threads";
    EXPECT_EQ(kerrow::thread::current_thread_slice(), std::chrono::milliseconds(1));
}

TEST_F(run_loop, stop_from_another_thread_ends_the_main_loop) {
    start();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seq.stop();
        seq.notify();
    });
    seq.run(false, false);
    stopper.join();
    EXPECT_FALSE(engine().is_running());
}

TEST_F(run_loop, rounds_without_sleep_warn_at_growing_marks_and_show_the_busy_status) {
    args = args.rounds_without_sleep(700);
    start();
    attribute_recorder status(settings, "status");
    doc()->add_document_listener(&status);
    for (int n = 0; n < 800; ++n) schedule_cue("c" + std::to_string(n), 5);
    settle();
    doc()->remove_document_listener(&status);
    std::string const err = output.err();
    for (char const* mark : {"256", "384", "576"})
        EXPECT_NE(err.find(std::string("Warning: rounds without sleep reached ") + mark + " highmark\n"),
                  std::string::npos)
            << mark;
    EXPECT_EQ(std::count(journal.begin(), journal.end(), phase_record{"pre", "c0", 0}), 1);
    EXPECT_EQ(journal.size(), 800u);
    bool busy_shown = false;
    for (auto const& v : status.values) busy_shown = busy_shown || v.rfind("busy: 700 rounds, ", 0) == 0;
    EXPECT_TRUE(busy_shown);
}

TEST_F(run_loop, slow_phases_warn_on_standard_error) {
    struct level_case {
        int level;
        std::vector<double> takes;
        std::size_t warnings;
    };
    for (auto const& c : std::vector<level_case>{{40, {0.3, 0.3}, 1}, {40, {0.6, 0.6}, 2}, {50, {0.3, 0.3}, 2},
                                                 {40, {0.1}, 0}, {20, {0.6}, 0}}) {
        if (seq) seq.destroy();
        output.clear();
        journal.clear();
        set_string(settings, "log_level", std::to_string(c.level));
        start();
        for (std::size_t n = 0; n < c.takes.size(); ++n)
            schedule_cue("slow" + std::to_string(n), 1 + static_cast<double>(n),
                         {{"takes", std::to_string(c.takes[n])}});
        advance_to(4);
        std::string const err = output.err();
        std::size_t warnings = 0;
        for (std::size_t at = err.find(" slow run, "); at != std::string::npos; at = err.find(" slow run, ", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warnings) << "level " << c.level << " first " << c.takes.front();
    }
}

TEST_F(run_loop, statistics_print_one_line_per_run) {
    set_string(settings, "statistics", "yes");
    start();
    EXPECT_TRUE(engine().statistics_enabled());
    schedule_cue("cue", 1);
    advance_to(2);
    std::string const log = output.log();
    std::size_t line = log.find("edsp ");
    ASSERT_NE(line, std::string::npos) << log;
    std::string edsp = log.substr(line, log.find('\n', line) - line);
    // Started on time, took no time, with one clock reading.
    EXPECT_NE(edsp.find(" 0ps 0ps "), std::string::npos) << edsp;
    EXPECT_EQ(edsp.back(), '1');
}

TEST_F(run_loop, feedback_shows_the_next_item_and_idle) {
    start();
    attribute_recorder status(settings, "status");
    doc()->add_document_listener(&status);
    settle();
    ASSERT_FALSE(status.values.empty());
    EXPECT_EQ(status.values.back(), "idle");

    item cue = schedule_cue("cue", 65 + 5);
    clock->advance(kerrow::timedelta::seconds(1));
    settle();
    doc()->remove_document_listener(&status);
    std::ostringstream expected;
    expected << "(" << cue << ") -01:09 1/0/0 items, 69 secs)";
    EXPECT_EQ(status.values.back(), expected.str());
}

// Counts the recalibrations of a standard synchronizer.
class counting_synchronizer : public standard_synchronizer {
public:
    void recalibrate(kerrow::timer& timer) override {
        ++count;
        standard_synchronizer::recalibrate(timer);
    }
    std::atomic<int> count{0};
};

TEST_F(run_loop, the_first_quiet_wait_of_a_second_leads_to_a_recalibration) {
    // Calibration follows a real wait in the event loop, so this engine
    // runs on the system clock.
    auto counting = std::make_shared<counting_synchronizer>();
    args = args.timer(kerrow::get_system_timer()).sync(counting);
    start();
    std::thread stopper([&] {
        // Bounded, so a loop that never calibrates fails the test instead of hanging it.
        for (int n = 0; n < 1000 && counting->count == 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seq.stop();
        seq.notify();
    });
    seq.run(false, false);
    stopper.join();
    EXPECT_EQ(counting->count, 1);
    EXPECT_EQ(sync->recalibrations, 0);
}

// A handler on the event loop that re-arms its one-second timer when it
// is done (a player retrying its connection) lands just before the
// deadline that the pass after it sets, so every later wait ends with it:
// such a wait still counts as quiet.
TEST_F(run_loop, a_timer_that_keeps_the_loops_phase_does_not_starve_the_recalibration) {
    auto counting = std::make_shared<counting_synchronizer>();
    args = args.timer(kerrow::get_system_timer()).sync(counting);
    start();
    boost::asio::steady_timer retry(seq.asio());
    std::function<void(std::chrono::milliseconds)> arm = [&](std::chrono::milliseconds after) {
        retry.expires_after(after);
        retry.async_wait([&](boost::system::error_code const& ec) {
            if (ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            arm(std::chrono::seconds(1));
        });
    };
    arm(std::chrono::milliseconds(0));
    std::thread stopper([&] {
        for (int n = 0; n < 600 && counting->count == 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seq.stop();
        seq.notify();
    });
    seq.run(false, false);
    stopper.join();
    retry.cancel();
    EXPECT_EQ(counting->count, 1);
}

} // namespace
} // namespace tollary::schedule::testing
