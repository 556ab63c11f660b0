/*
 * Drives a connection manager over real loopback sockets but with a hand-moved clock, so that
 * retry delays are exact and cost no waiting. The tests pump the I/O context until an expected
 * event shows up, then move the clock or run the queue serializer to let the next step happen.
 * They cover the pace of retries and of log lines, the immediate reconnect after a loss,
 * coroutines left over from a replaced connection, and destruction with an attempt under way.
 */
#include "plexo_video_core/connection_manager.hpp"

#include <gtest/gtest.h>

#include "coro/spawn.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/test_log.hpp"
#include "plexo_engine/command_sender.hpp"
#include "support.hpp"

using namespace std::string_literals;
using namespace tollary::plugin::plexo_video_util;
using namespace plexo_test;

namespace {

// A port of 127.0.0.1 that nobody listens on.
std::string refused_port() { return std::to_string(kerrow::testing::free_port()); }

struct fixture {
    // Building the fixture starts no connection; a test has to call make_new_connection. The
    // handlers capture this, so the fixture must stay where it was built.
    explicit fixture(std::string const& port)
        : manager(std::make_shared<plexo_connection_manager>("127.0.0.1", port, make_engine_connection_factory(io),
                                                             serializer, log.logger, io,
                                                             std::make_unique<manual_timer_factory>(clock))) {
        manager->set_disconnected_handler([this](boost::system::error_code ec) {
            losses.push_back(ec);
            // Sampled inside the handler, because the point is what the manager says at that very
            // moment; by the time a test looks, it may have reconnected.
            connected_at_loss.push_back(manager->is_connected());
        });
        manager->set_connected_handler([this] { ++connects; });
    }

    // The members down to the log come before the manager because its construction uses them, and
    // because members are destroyed in reverse order the fixture lets go of the manager first.
    boost::asio::io_context io;
    manual_clock clock;
    std::shared_ptr<queue_serializer> serializer = std::make_shared<queue_serializer>();
    kerrow::testing::test_log log;
    std::shared_ptr<plexo_connection_manager> manager;
    std::vector<boost::system::error_code> losses;
    std::vector<bool> connected_at_loss;
    int connects = 0;
};

} // namespace

TEST(connection_manager, a_refused_engine_costs_one_attempt_a_second) {
    std::string const port = refused_port();
    fixture f(port);
    std::string const making = "Making new connection to Plexo Engine (127.0.0.1:" + port + ")\n";
    std::string const lost = "Lost connection to Plexo Engine (127.0.0.1:" + port + "): ";
    EXPECT_FALSE(f.manager->connection());
    f.manager->make_new_connection(f.manager->host(), f.manager->port());
    // Attempts once a second; the log hears of the first failure, then of
    // the same failure once a minute, with how many it held back.
    f.manager->set_clock([&] { return kerrow::timedelta::microseconds(f.clock.now()); });
    std::vector<bool> reported;
    f.manager->set_disconnected_handler([&](boost::system::error_code ec) {
        f.losses.push_back(ec);
        reported.push_back(f.manager->loss_reported());
    });
    // Each pass waits for one more failure, shows that 0.9 seconds bring no new attempt, and then
    // adds the 0.1 that completes the second. The third pass jumps 60 seconds instead, which takes
    // the fourth failure past the one-minute report interval.
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(pump(f.io, [&] { return f.losses.size() == attempt; }));
        settle(f.io);
        EXPECT_EQ(f.log.count(making), attempt);
        EXPECT_EQ(f.log.count(lost), 1u);
        f.clock.advance_seconds(0.9);
        settle(f.io);
        EXPECT_EQ(f.log.count(making), attempt);
        f.clock.advance_seconds(attempt == 3 ? 60 : 0.1);
    }
    ASSERT_TRUE(pump(f.io, [&] { return f.losses.size() == 4; }));
    // Failures one and four are logged, two and three are held back, hence two lines and "2 more
    // failed attempts". loss_reported gives the same pattern when read from within the handler.
    EXPECT_EQ(f.log.count(lost), 2u);
    EXPECT_TRUE(f.log.contains(" (2 more failed attempts since the last report)\n")) << f.log.text();
    EXPECT_EQ(reported, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(f.log.level_of(making), 90);
    EXPECT_EQ(f.log.level_of(lost), 20);
    EXPECT_TRUE(f.log.contains(lost + boost::system::error_code(boost::asio::error::connection_refused).message()));
    EXPECT_EQ(f.connects, 0);
    EXPECT_FALSE(f.manager->is_connected());
}

TEST(connection_manager, a_lost_connection_is_made_again_at_once) {
    // The port here is a placeholder: the responder needs the fixture's I/O context, and its port
    // is known only once it exists. The manager built by the fixture is therefore replaced before
    // it is used, and the handlers have to be set again on the new one.
    fixture f("0");
    responder engine(f.io);
    f.manager = std::make_shared<plexo_connection_manager>("127.0.0.1", engine.port(), make_engine_connection_factory(f.io),
                                                           f.serializer, f.log.logger, f.io,
                                                           std::make_unique<manual_timer_factory>(f.clock));
    f.manager->set_disconnected_handler([&](boost::system::error_code ec) {
        f.losses.push_back(ec);
        f.connected_at_loss.push_back(f.manager->is_connected());
    });
    f.manager->set_connected_handler([&] { ++f.connects; });
    f.manager->make_new_connection(f.manager->host(), f.manager->port());
    ASSERT_TRUE(pump(f.io, [&] { return f.connects == 1 && engine.accepted() == 1; }));
    EXPECT_TRUE(f.manager->is_connected());
    EXPECT_EQ(f.log.level_of("Connected to Plexo Engine (127.0.0.1:" + engine.port() + ")\n"), 40);
    // Holding the old connection keeps its address from being reused, so the comparison further
    // down really tells two objects apart.
    auto const first = f.manager->connection();
    engine.close();
    // No clock move: the first attempt after a lost connection goes at once.
    ASSERT_TRUE(pump(f.io, [&] { return f.connects == 2 && engine.accepted() == 2; }));
    ASSERT_EQ(f.losses.size(), 1u);
    // When the loss handler runs the manager already reports itself as not connected, even though
    // the next attempt follows at once.
    EXPECT_EQ(f.connected_at_loss, std::vector<bool>{false});
    EXPECT_NE(f.manager->connection(), first);
    EXPECT_TRUE(f.manager->is_connected());
}

TEST(connection_manager, an_old_handler_resumes_nothing_after_a_reconnect) {
    fixture f("0");
    responder engine(f.io);
    f.manager = std::make_shared<plexo_connection_manager>("127.0.0.1", engine.port(), make_engine_connection_factory(f.io),
                                                           f.serializer, f.log.logger, f.io,
                                                           std::make_unique<manual_timer_factory>(f.clock));
    f.manager->make_new_connection(f.manager->host(), f.manager->port());
    ASSERT_TRUE(pump(f.io, [&] { return f.manager->is_connected(); }));
    // This flag stays true throughout, so it cannot be what keeps the coroutine from resuming;
    // that has to come from the replaced connection.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    bool resumed = false;
    bool unwound = false;
    coro::spawn(f.manager->handler(), [&, c = f.manager->connection()](coro::yield_context y) {
        // The destructor of this local runs when the coroutine's stack unwinds. Together with
        // resumed it tells a coroutine that was torn down from one that went on past get or still
        // hangs there.
        struct mark {
            bool& b;
            ~mark() { b = true; }
        } m{unwound};
        tollary::plugin::plexo_util::command_sender sender(c, f.log.logger, alive);
        auto answer = sender.send("SLOW");
        answer.get(y);
        resumed = true;
    });
    // Runs the coroutine up to its wait for the answer, so that the command goes out. The s suffix
    // on the literals below keeps the NUL that ends a message, which a plain C string would lose.
    f.serializer->run_all();
    ASSERT_TRUE(pump(f.io, [&] { return engine.received() == "1 SLOW\0"s; }));
    // Replaces the connection while the command is still unanswered. The engine then answers on
    // the old socket, and waiting for "late" in the log proves that the text arrived before the
    // serializer gets its chance to resume anything.
    f.manager->make_new_connection(f.manager->host(), f.manager->port());
    engine.write("1 late\0"s);
    ASSERT_TRUE(pump(f.io, [&] { return f.log.contains("late"); }));
    f.serializer->run_all();
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(unwound);
    ASSERT_TRUE(pump(f.io, [&] { return f.manager->is_connected() && engine.accepted() == 2; }));
}

TEST(connection_manager, empty_callbacks_are_skipped_and_destruction_ignores_late_events) {
    std::string const port = refused_port();
    boost::asio::io_context io;
    manual_clock clock;
    auto serializer = std::make_shared<queue_serializer>();
    kerrow::testing::test_log log;
    auto m = std::make_shared<plexo_connection_manager>("127.0.0.1", port, make_engine_connection_factory(io),
                                                        serializer, log.logger, io,
                                                        std::make_unique<manual_timer_factory>(clock));
    m->make_new_connection("127.0.0.1", port);
    ASSERT_TRUE(pump(io, [&] { return log.contains("Lost connection"); }));
    // Starts a second attempt and then drops the test's reference while it is under way. No
    // handlers were set, so the first loss also showed that empty callbacks are not called. Five
    // seconds later the counts still stand at two attempts and one loss: no retry fires after
    // destruction.
    m->make_new_connection("127.0.0.1", port);
    m.reset();
    clock.advance_seconds(5);
    settle(io);
    EXPECT_EQ(log.count("Making new connection"), 2u);
    EXPECT_EQ(log.count("Lost connection"), 1u);

    // The manager needs a shared_ptr owner to start a connection. One built on the stack can be
    // constructed, but connecting throws std::bad_weak_ptr.
    plexo_connection_manager unowned("h", "1", make_engine_connection_factory(io), serializer, log.logger, io);
    EXPECT_THROW(unowned.make_new_connection("127.0.0.1", port), std::bad_weak_ptr);
}
