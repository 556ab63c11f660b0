#include "megalane_video/feedback_client.hpp"

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "coro/spawn.hpp"
#include "kerrow/testing/test_log.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "support.hpp"

namespace mv = tollary::plugin::megalane_video;
namespace pv = tollary::plugin::plexo_video_util;
using namespace plexo_test;

namespace {

struct recording_listener : mv::feedback_client_listener {
    void on_clip_status(mv::subchannel const& c, pv::clip_status_message const& m) override {
        statuses.emplace_back(c, m);
    }
    void on_event(mv::feedback_event const& e) override { events.push_back(e); }
    std::vector<std::pair<mv::subchannel, pv::clip_status_message>> statuses;
    std::vector<mv::feedback_event> events;
};

struct fixture {
    explicit fixture(std::string const& rules = "[]") : engine(rules) {}

    std::shared_ptr<mv::feedback_client> acquire(std::string const& port) {
        return mv::feedback_client::acquire("127.0.0.1", port, io, serializer, pv::make_engine_connection_factory(io),
                                            log.logger);
    }
    std::shared_ptr<mv::feedback_client> acquire() { return acquire(engine.port()); }

    bool run_until(std::function<bool()> const& done) {
        for (int i = 0; i < 1000; ++i) {
            io.restart();
            io.poll();
            serializer->run_all();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    void run_for(int rounds) {
        run_until([&] { return --rounds <= 0; });
    }
    // Whether the registration has settled, and how.
    std::string outcome(std::shared_ptr<mv::feedback_client> const& client) {
        std::string result;
        coro::spawn(coro::task_serializer_handler(serializer), [&, f = client->registration()](coro::yield_context y) {
            try {
                f.get(y);
                result = "ok";
            } catch (tollary::plexo_engine::plexo_exception const& e) {
                result = std::string("plexo: ") + e.what();
            } catch (std::exception const& e) {
                result = std::string("other: ") + e.what();
            }
        });
        run_until([&] { return !result.empty(); });
        return result;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (auto const& r : engine.requests())
            out.push_back(r.command);
        return out;
    }

    fake_engine engine;
    boost::asio::io_context io;
    std::shared_ptr<queue_serializer> serializer = std::make_shared<queue_serializer>();
    kerrow::testing::test_log log;
};

std::string const add_prefix = "FEEDBACK*CLIENT ADD 127.0.0.1 ";

// The UDP port the client registered, from the engine's log.
std::string registered_port(fixture const& f) {
    for (auto const& c : f.commands())
        if (c.starts_with(add_prefix))
            return c.substr(add_prefix.size());
    return {};
}

} // namespace

TEST(FeedbackClient, RegistersOnceInOrderOnItsOwnConnection) {
    fixture f;
    auto client = f.acquire();
    EXPECT_EQ(f.outcome(client), "ok");
    auto const requests = f.engine.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::string const port = registered_port(f);
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(requests[0].command, "MAIN VERSION");
    EXPECT_EQ(requests[1].command, add_prefix + port);
    EXPECT_EQ(requests[2].command, "FEEDBACK*COMMAND ADD 127.0.0.1 " + port + " MEGALANE");
    EXPECT_EQ(requests[0].conn, requests[2].conn);
    EXPECT_TRUE(f.log.contains("Connecting to Plexo Engine (127.0.0.1:" + f.engine.port() +
                               ") to register for video clip feedback.\n"));
    EXPECT_EQ(f.log.level_of("to register for video clip feedback"), 40);
}

TEST(FeedbackClient, OneClientPerHostAndPort) {
    fixture f;
    fake_engine other("[]");
    auto a = f.acquire();
    auto b = f.acquire();
    auto c = f.acquire(other.port());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(f.outcome(a), "ok");
    EXPECT_EQ(f.outcome(c), "ok");
    EXPECT_EQ(f.engine.requests().size(), 3u);
    EXPECT_EQ(other.requests().size(), 3u);
    // Once all holders are gone a new client is made.
    std::weak_ptr<mv::feedback_client> old = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(old.expired());
    auto d = f.acquire();
    EXPECT_EQ(f.outcome(d), "ok");
    f.run_until([&] { return f.engine.requests().size() >= 7; });
}

TEST(FeedbackClient, ErrorAnswersFailTheRegistration) {
    struct row {
        char const* rules;
        char const* expected;
    } const cases[] = {
        {R"([{"exact": "MAIN VERSION", "answer": "ERROR no version"}])", "plexo:  no version"},
        {R"([{"regex": "FEEDBACK\\*CLIENT ADD .*", "answer": "ERROR client"},
            {"regex": "FEEDBACK\\*COMMAND ADD .*", "answer": "ERROR command"}])",
         "plexo:  command"},
        {R"([{"regex": "FEEDBACK\\*CLIENT ADD .*", "answer": "ERROR client"}])", "plexo:  client"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rules);
        fixture f(c.rules);
        auto client = f.acquire();
        EXPECT_EQ(f.outcome(client), c.expected);
        // A failed client stays the client of its engine.
        EXPECT_EQ(f.acquire(), client);
    }
}

TEST(FeedbackClient, ListenersOnePerId) {
    fixture f;
    auto client = f.acquire();
    auto first = std::make_shared<recording_listener>();
    auto second = std::make_shared<recording_listener>();
    auto entry = client->add_listener(first, 3);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(client->add_listener(second, 3));
    EXPECT_TRUE(client->add_listener(second, 4));
    client->on_datagram("EVENT {e} SENDER {MEGALANE 3/A}");
    EXPECT_EQ(first->events.size(), 1u);
    EXPECT_TRUE(second->events.empty());
    entry->dispose();
    client->on_datagram("EVENT {e} SENDER {MEGALANE 3/A}");
    EXPECT_EQ(first->events.size(), 1u);
    auto again = client->add_listener(second, 3);
    EXPECT_TRUE(again);
    // Disposing after the client is gone does nothing.
    client.reset();
    f.run_for(20);
    again->dispose();
}

TEST(FeedbackClient, NotOwnedBySharedPointer) {
    fixture f;
    mv::feedback_client plain(f.io, f.serializer, pv::make_engine_connection_factory(f.io), "127.0.0.1",
                              f.engine.port(), f.log.logger);
    EXPECT_THROW(plain.add_listener(std::make_shared<recording_listener>(), 1), std::bad_weak_ptr);
    f.run_for(20);
}

TEST(FeedbackClient, DatagramsFromTheEngineReachTheirListener) {
    fixture f;
    auto client = f.acquire();
    ASSERT_EQ(f.outcome(client), "ok");
    auto listener = std::make_shared<recording_listener>();
    auto entry = client->add_listener(listener, 3);
    auto gone = std::make_shared<recording_listener>();
    auto gone_entry = client->add_listener(gone, 5);
    gone.reset();
    f.engine.datagram("Megalane 3/B {channel_id 1\nplay_mode playing\nfile_name a.mxf}");
    f.engine.datagram(R"(EVENT {onTransitionStarted} SENDER {MEGALANE 3/A} PARAMS {"direction"="A->B"})");
    f.engine.datagram("Megalane 3/A {channel_id x}");
    f.engine.datagram("Megalane 5/A {channel_id 1\nplay_mode playing\nfile_name a.mxf}");
    f.engine.datagram("Megalane 4/A {channel_id 1\nplay_mode playing\nfile_name a.mxf}");
    f.engine.datagram("Megalane 3/C {x}");
    f.engine.datagram("last");
    ASSERT_TRUE(f.run_until([&] { return f.log.contains("   last\n"); }));
    ASSERT_EQ(listener->statuses.size(), 1u);
    EXPECT_EQ(listener->statuses[0].first, mv::subchannel::B);
    EXPECT_EQ(listener->statuses[0].second.play_mode, "playing");
    EXPECT_EQ(listener->statuses[0].second.file_name, "a.mxf");
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].name, "onTransitionStarted");
    EXPECT_EQ(listener->events[0].param("direction"), "A->B");
    EXPECT_TRUE(f.log.contains("Unable to parse UDP message (") );
    EXPECT_TRUE(f.log.contains("): \n   Megalane 3/A {channel_id x}\n"));
    EXPECT_TRUE(f.log.contains("Unable to parse UDP message: \n   Megalane 3/C {x}\n"));
    EXPECT_EQ(f.log.level_of("Unable to parse UDP message: "), 30);
    EXPECT_EQ(f.log.count("Unable to parse UDP message"), 3u);  // x, 3/C and last; 4 and 5 dropped
    EXPECT_TRUE(f.log.contains("Received UDP package:\n  Megalane 3/B {channel_id 1\n  play_mode playing\n"));
    EXPECT_EQ(f.log.level_of("Received UDP package:"), 60);
}

TEST(FeedbackClient, DestructionRemovesTheRegistration) {
    fixture f;
    auto client = f.acquire();
    ASSERT_EQ(f.outcome(client), "ok");
    std::string const port = registered_port(f);
    client.reset();
    ASSERT_TRUE(f.run_until([&] { return f.engine.requests().size() == 4; }));
    EXPECT_EQ(f.engine.requests().back().command, "FEEDBACK*CLIENT REMOVE 127.0.0.1 " + port);
}

TEST(FeedbackClient, NoRemovalWithoutConnectionOrOwner) {
    {
        fixture f;
        auto client = f.acquire();
        ASSERT_EQ(f.outcome(client), "ok");
        f.serializer.reset();
        client.reset();
        f.serializer = std::make_shared<queue_serializer>();
        f.run_for(40);
        EXPECT_EQ(f.engine.requests().size(), 3u);
    }
    {
        fixture f;
        auto client = f.acquire();
        ASSERT_EQ(f.outcome(client), "ok");
        f.engine.stop();
        ASSERT_TRUE(f.run_until([&] { return f.log.contains("Lost connection to Plexo Engine"); }));
        client.reset();
        f.run_for(40);
        EXPECT_FALSE(f.log.contains("FEEDBACK*CLIENT REMOVE"));
    }
}
