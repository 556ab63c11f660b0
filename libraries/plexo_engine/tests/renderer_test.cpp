/*
 * Drives a renderer against fake engines on local ports and checks its status attributes, log
 * lines, queries and cleanup through connects, losses, time-outs and destruction. The fixture
 * builds host, spawner and renderer; tests change them inside `host.with_document` and then poll,
 * because network events arrive in their own time. A connect goes from "connecting" to
 * "connected", after which three set-up commands and three queries are sent. A loss leaves an
 * "error: ..." status and a fresh, unstarted connection object, which the next connect or send
 * starts.
 */
#include "plexo_engine/renderer.hpp"

#include "fake_engine.hpp"

#include "coro/spawn.hpp"
#include "cuecard/resources.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace tollary;
using namespace tollary::plugin::plexo_util;
using plexo_test::fake_engine;
using tollary::schedule::testing::plugin_test_host;

namespace {

// COMMAND_TIMEOUT is replaced by `with_timeout` before the document is parsed. Log level 70 lets
// the lines about single requests through, which some tests look for.
std::string const document = R"(<entry>
  <scheduler><log_level>70</log_level></scheduler>
  <handlers><entry name="gfx">COMMAND_TIMEOUT</entry></handlers>
  <targets>
    <entry name="r1"><active><entry name="scene_b"/><entry name="scene_a"/></active></entry>
    <entry name="r2"/>
  </targets>
</entry>)";

// The version is exactly the lowest supported one. Commands without a rule, such as the PLAY ones,
// get the fake engine's default "OK". HANG is never answered, and BYE makes the engine close the
// link.
std::string const connect_rules = R"([
  {"exact": "MAIN VERSION", "answer": "Version: 3.8.3.61429"},
  {"exact": "COMMAND_EXIST SCENE STATUS*READY_TO_DRAW GET_ASYNC", "answer": "1"},
  {"exact": "TC*TC_INFO GET", "answer": "{0,'a','b';1,'c','d'}"},
  {"exact": "HANG", "action": "silence"},
  {"exact": "BYE", "action": "close"}
])";

std::string with_timeout(std::string const& element) {
    std::string doc = document;
    // 15 is the length of "COMMAND_TIMEOUT". An empty `element` leaves the handler entry without
    // the setting.
    doc.replace(doc.find("COMMAND_TIMEOUT"), 15, element);
    return doc;
}

struct renderer_fixture : ::testing::Test {
    explicit renderer_fixture(std::string const& timeout_element = "<command_timeout>2</command_timeout>")
        : host(with_timeout(timeout_element)) {
        host.start();
        make("targets/r1");
    }
    ~renderer_fixture() override { drop(); }

    // Declared before spawner and renderer, so it is destroyed after them.
    plugin_test_host host;
    std::shared_ptr<coro::task_serializer_handler> spawner;
    std::unique_ptr<plexo_renderer> renderer;

    void make(std::string const& target) {
        host.with_document([&](trevo::node root) {
            auto const& engine = host.engine();
            spawner = std::make_shared<coro::task_serializer_handler>(engine.get_task_serializer());
            renderer = std::make_unique<plexo_renderer>(trevo::treeutil::get_entry(root, target),
                                                        trevo::treeutil::get_entry(root, "handlers/gfx"), *spawner,
                                                        engine.asio(), engine.get_task_serializer(),
                                                        engine.get_timer(), host.logger());
        });
    }
    // As the actor's destructor does: the spawner first, then the renderer.
    void drop() {
        // Empty when a test has destroyed the renderer itself or called `drop` already. The
        // spawner is then not shut down here, so such a test has to do it if coroutines are left.
        if (!renderer)
            return;
        host.with_document([&](trevo::node) {
            spawner->shutdown();
            renderer->shut_down();
            renderer.reset();
        });
        // Lets tasks queued by the shutdown run before the test goes on or the host is destroyed.
        host.settle();
    }
    bool wait_for(std::function<bool()> const& done, double seconds = 10) {
        auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // Queued tasks run before the condition is read, so it sees their results; the short
            // sleep below gives the fake engine and the sockets time.
            host.settle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The condition is never true, so this keeps the host running for the whole time. Tests use it
    // to show that something does not happen.
    void quiet(double seconds = 0.2) { wait_for([] { return false; }, seconds); }
    std::string status() { return host.attribute("/handlers/gfx", "status"); }
    std::string connected() { return host.attribute("/handlers/gfx", "connected"); }
    void connect(std::string const& port) {
        host.with_document([&](trevo::node) { renderer->connect("127.0.0.1", port); });
    }
    bool wait_status(std::string const& s) { return wait_for([&] { return status() == s; }); }
    // A killed engine shows as the end of the stream, as a reset when it
    // died with bytes unread, or as a broken pipe when the renderer's next
    // write came after the close.
    static bool is_loss_message(std::string const& m) {
        return m == "End of file" || m == "Connection reset by peer" || m == "Broken pipe";
    }
    bool wait_lost() {
        return wait_for([&] {
            auto const s = status();
            // "error: " has 7 characters, so the message starts at 7. The prefix test has to come
            // first: `substr` throws when the status is shorter than that.
            return s.rfind("error: ", 0) == 0 && is_loss_message(s.substr(7));
        });
    }

    // Runs `f(yield)` as a coroutine of the spawner and waits for its end.
    void in_coroutine(std::function<void(coro::yield_context)> f) {
        bool done = false;
        coro::spawn(*spawner, [&, f](coro::yield_context y) {
            f(y);
            done = true;
        });
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(wait_for([&] { return done; }));
    }
    // The result of a query future as text.
    template <class T>
    std::string read(coro::future<T> f, std::function<std::string(T const&)> show) {
        std::string out;
        // Errors come back as "error: " plus the message, the same form as the status attribute,
        // so the two can be compared directly.
        in_coroutine([&](coro::yield_context y) {
            try {
                out = show(f.get(y));
            } catch (std::exception const& e) {
                out = std::string("error: ") + e.what();
            }
        });
        return out;
    }
    std::string supported() {
        return read<bool>(renderer->set_tc_supported(), [](bool const& b) { return std::string(b ? "yes" : "no"); });
    }
};

// The status turns to "connecting" within the call to `connect`; everything later needs polling.
// The six expected commands are the three that prepare playing, followed by the three queries.
TEST_F(renderer_fixture, first_connect_runs_the_connected_sequence_and_the_queries_in_order) {
    fake_engine engine(connect_rules);
    connect(engine.port());
    EXPECT_EQ(status(), "connecting: 127.0.0.1:" + engine.port());
    ASSERT_TRUE(wait_status("connected"));
    EXPECT_EQ(connected(), "yes");
    // "connected" may be seen before all six commands have reached the engine.
    ASSERT_TRUE(wait_for([&] { return engine.requests().size() >= 6; }));
    auto const commands = engine.commands();
    EXPECT_EQ(commands, (std::vector<std::string>{"PLAY INIT", "PLAY*SCENE*ANIM*ACTIVE SET ON",
                                                  "PLAY*SCENE*ANIM*TIME SET 0", "MAIN VERSION",
                                                  "COMMAND_EXIST SCENE STATUS*READY_TO_DRAW GET_ASYNC",
                                                  "TC*TC_INFO GET"}));
    EXPECT_EQ(engine.requests()[0].id, "1");
    EXPECT_EQ(supported(), "yes");
    EXPECT_EQ(read<bool>(renderer->ready_to_draw_supported(), [](bool const& b) { return std::string(b ? "1" : "0"); }),
              "1");
    EXPECT_EQ(read<tc_info_table>(renderer->tc_info(), [](tc_info_table const& t) { return t->at("c:d"); }), "1");
    EXPECT_TRUE(host.log_contains("Sending: \"PLAY INIT\""));
    // Connected, same address: nothing is written, nothing sent again.
    host.with_document([&](trevo::node root) {
        // Overwrites the status so that a renewed write would show, even one with the same value
        // "connected".
        trevo::treeutil::get_entry(root, "handlers/gfx")->set_attribute("status", "marker");
    });
    connect(engine.port());
    quiet();
    EXPECT_EQ(status(), "marker");
    EXPECT_EQ(engine.requests().size(), 6u);
    EXPECT_EQ(renderer->address(), "127.0.0.1:" + engine.port());
    // The names come from the target's `active` entries; as a set they compare equal whatever
    // their order in the document.
    EXPECT_EQ(renderer->active_names(), (std::set<std::string>{"scene_a", "scene_b"}));
}

// Gives the renderer state that is valid only while this engine lives (a loaded resource, a scene
// copy, an item handler), then stops the engine and expects all of it to be gone.
TEST_F(renderer_fixture, a_loss_writes_the_error_logs_resets_resources_and_the_next_connect_starts_over) {
    auto engine = std::make_unique<fake_engine>(connect_rules);
    auto const port = engine->port();
    connect(port);
    ASSERT_TRUE(wait_status("connected"));
    cuecard::resource_on_engine_key const key(std::string("gfx"), "scene1");
    host.with_document([&](trevo::node root) {
        auto handler = trevo::treeutil::get_entry(root, "handlers/gfx");
        cuecard::acquire_resource_on_engine(handler, key)->set_state(cuecard::resource_on_engine::loaded);
        auto const first = renderer->add_scene_copy("s");
        // A second copy of the scene replaces the record.
        EXPECT_NE(renderer->add_scene_copy("s"), first);
        EXPECT_TRUE(renderer->has_scene_copy("s"));
        renderer->register_item_handler();
    });
    engine->stop();
    ASSERT_TRUE(wait_lost()) << status();
    // Kept because the wording depends on how the loss was noticed; the log line has to carry the
    // same reason.
    auto const lost = status();
    EXPECT_EQ(connected(), "");
    EXPECT_TRUE(host.log_contains("Lost connection to Plexo Engine (127.0.0.1:" + port + "): " + lost.substr(7)));
    // Polled, as the state may be cleared after the status has been written.
    ASSERT_TRUE(wait_for([&] { return !renderer->has_scene_copy("s"); }));
    EXPECT_TRUE(renderer->item_handlers().empty());
    host.with_document([&](trevo::node root) {
        EXPECT_FALSE(cuecard::get_resource_on_engine(trevo::treeutil::get_entry(root, "handlers/gfx"), key));
    });
    // No retry by itself; the next connect tries again with a new object.
    engine = std::make_unique<fake_engine>(connect_rules, port);
    // An engine listens on the old port again, so an automatic retry would succeed and change the
    // status.
    quiet();
    EXPECT_EQ(status(), lost);
    connect(port);
    EXPECT_EQ(status(), "connecting: 127.0.0.1:" + port);
    ASSERT_TRUE(wait_status("connected"));
    ASSERT_TRUE(wait_for([&] { return engine->requests().size() >= 6; }));
    EXPECT_EQ(engine->requests()[0].id, "1"); // a fresh object counts from 1
}

TEST_F(renderer_fixture, a_refused_port_gives_the_error_status_and_fails_the_waiting_senders) {
    // A gone engine's port stays this program's: refused, taken by no other.
    std::string port;
    {
        fake_engine engine(connect_rules);
        port = engine.port();
    }
    auto ready = renderer->connection_state()->ready; // empty before the first connect
    connect(port);
    // Taken before the failure, so it is the future that senders of this attempt wait on.
    auto const waiting = renderer->connection_state()->ready;
    ASSERT_TRUE(wait_status("error: Connection refused")) << status();
    std::string got;
    in_coroutine([&](coro::yield_context y) {
        try {
            // The future fails with the reason of the refused connection, so waiting senders end
            // instead of hanging.
            waiting.get(y);
            got = "ready";
        } catch (boost::system::system_error const& e) {
            got = e.code().message();
        }
    });
    EXPECT_EQ(got, "Connection refused");
}

TEST_F(renderer_fixture, an_address_change_connects_anew_and_the_old_loss_is_silent) {
    fake_engine first(connect_rules);
    fake_engine second(connect_rules);
    connect(first.port());
    ASSERT_TRUE(wait_status("connected"));
    connect(second.port());
    EXPECT_EQ(status(), "connecting: 127.0.0.1:" + second.port());
    ASSERT_TRUE(wait_status("connected"));
    // The renderer has already moved on to `second`, so the end of `first` may touch neither
    // status nor log.
    first.stop();
    quiet(0.3);
    EXPECT_EQ(status(), "connected");
    EXPECT_FALSE(host.log_contains("Lost connection"));
}

// A connect to the current address does nothing while the renderer counts as connected. A link
// started by a send must therefore have its loss noticed as well, or the later connect would be
// taken as already done.
TEST_F(renderer_fixture, a_send_after_a_loss_then_the_engine_dies_does_not_leave_the_renderer_stuck) {
    auto engine = std::make_unique<fake_engine>(connect_rules);
    auto const port = engine->port();
    connect(port);
    ASSERT_TRUE(wait_status("connected"));
    engine->stop();
    ASSERT_TRUE(wait_lost()) << status();
    engine = std::make_unique<fake_engine>(connect_rules, port);
    // A send on the fresh object starts it without connect.
    host.with_document([&](trevo::node) { renderer->make_sender().send("HELLO"); });
    ASSERT_TRUE(wait_status("connected"));
    engine->stop();
    ASSERT_TRUE(wait_lost()) << status();
    engine = std::make_unique<fake_engine>(connect_rules, port);
    connect(port);
    // Shows that the connect really starts over after the second loss.
    EXPECT_EQ(status(), "connecting: 127.0.0.1:" + port);
    ASSERT_TRUE(wait_status("connected"));
}

TEST_F(renderer_fixture, a_query_error_of_one_connection_does_not_hide_the_next_answer) {
    // The link closes on the first query, after the connected sequence, so the version query
    // itself fails with the loss.
    auto engine = std::make_unique<fake_engine>(R"([{"exact": "MAIN VERSION", "action": "close"}])");
    auto const port = engine->port();
    connect(port);
    ASSERT_TRUE(wait_lost()) << status();
    auto const lost = status();
    // A failed query keeps its error as the result until the next connection asks again.
    EXPECT_EQ(supported(), lost);
    EXPECT_TRUE(host.log_contains("Error while retrieving MAIN VERSION: " + lost.substr(7)));
    engine->set_rules(connect_rules);
    connect(port);
    ASSERT_TRUE(wait_status("connected"));
    // The fake engine's log runs on over both connections. The first can have sent six commands at
    // most, so a seventh belongs to the second.
    ASSERT_TRUE(wait_for([&] { return engine->requests().size() >= 7; }));
    EXPECT_EQ(supported(), "yes");
}

TEST_F(renderer_fixture, a_silent_engine_times_commands_out_without_a_loss) {
    fake_engine engine(connect_rules);
    connect(engine.port());
    ASSERT_TRUE(wait_status("connected"));
    std::string got;
    in_coroutine([&](coro::yield_context y) {
        auto const started = std::chrono::steady_clock::now();
        try {
            // The engine stays connected but does not reply, so only the answer timer can end this
            // request.
            renderer->make_sender().send("HANG").get(y);
        } catch (boost::system::system_error const& e) {
            got = e.code().message();
        }
        auto const took = std::chrono::steady_clock::now() - started;
        // A little under the 2 seconds set by the fixture, to leave room for timer tolerance.
        EXPECT_GE(took, std::chrono::milliseconds(1900)); // command_timeout 2
    });
    EXPECT_EQ(got, "Command never got an answer in time");
    // A time-out fails the request but not the link.
    EXPECT_EQ(status(), "connected");
    EXPECT_TRUE(host.log_contains("Plexo Engine (127.0.0.1:" + engine.port() +
                                  "): 1 request got no answer: Command never got an answer in time\n"))
        << host.log();
}

// A lost link with a batch of requests waiting: one line with the count and
// the reason in words (the requests' own lines are detail, level 70).
// No answer time-out comes before the loss, however slow the machine.
struct with_long_timeout : renderer_fixture {
    with_long_timeout() : renderer_fixture("<command_timeout>600</command_timeout>") {}
};

TEST_F(with_long_timeout, a_lost_link_is_one_line_with_the_count_of_the_requests_it_left_unanswered) {
    auto engine = std::make_unique<fake_engine>(connect_rules);
    auto const port = engine->port();
    connect(port);
    ASSERT_TRUE(wait_status("connected"));
    // The connect queries have to be through first, or they could be counted among the unanswered
    // requests.
    ASSERT_TRUE(wait_for([&] { return engine->requests().size() >= 6; }));
    std::size_t const batch = 400;
    std::size_t failed = 0;
    coro::spawn(*spawner, [&, sender = renderer->make_sender()](coro::yield_context y) mutable {
        std::vector<coro::future<std::string>> answers;
        // All requests are sent before the first wait; waiting inside this loop would leave only
        // one of them open at a time.
        for (std::size_t i = 0; i < batch; ++i)
            answers.push_back(sender.send("HANG"));
        for (auto& a : answers) {
            try {
                a.get(y);
            } catch (boost::system::system_error const&) {
                ++failed;
            }
        }
    });
    // 6 + 400 = 406 requests: the whole batch has reached the engine before it is stopped.
    ASSERT_TRUE(wait_for([&] { return engine->requests().size() >= 6 + batch; }));
    engine->stop();
    ASSERT_TRUE(wait_lost()) << status();
    ASSERT_TRUE(wait_for([&] { return failed == batch; }));
    std::string const reason = status().substr(7);
    // 400 failed requests still give a single loss line, which ends in "; 400 requests got no
    // answer".
    EXPECT_EQ(host.log_count("Lost connection to Plexo Engine"), 1u);
    EXPECT_TRUE(host.log_contains("Lost connection to Plexo Engine (127.0.0.1:" + port + "): " + reason + "; " +
                                  std::to_string(batch) + " requests got no answer\n"))
        << host.log();
    // The detail lines remain, one for each request, with the same reason as the status.
    EXPECT_EQ(host.log_count("No answer to \"HANG\": " + reason + "\n"), batch);
    EXPECT_FALSE(host.log_contains("Got boost error code"));
}

TEST_F(renderer_fixture, destroyed_with_work_pending_nothing_runs_on_what_is_gone) {
    fake_engine engine(connect_rules);
    connect(engine.port());
    ASSERT_TRUE(wait_status("connected"));
    bool resumed = false;
    coro::spawn(*spawner, [&, sender = renderer->make_sender()](coro::yield_context y) mutable {
        try {
            sender.send("HANG").get(y);
        } catch (...) {
        }
        resumed = true;
    });
    // The seventh command is HANG, so the request is under way when the renderer goes.
    ASSERT_TRUE(wait_for([&] { return engine.commands().size() >= 7; }));
    // Destroys the renderer without `shut_down`, unlike `drop`, so the open request is not ended
    // here.
    host.with_document([&](trevo::node) { renderer.reset(); }); // the spawner stays active
    // The sender keeps the old object; its answer timer ends the request,
    // whose late answer handler finds the renderer gone and drops the promise.
    EXPECT_TRUE(wait_for([&] { return resumed; }, 6));
    // With the renderer gone, `drop` returns early and would leave the spawner active.
    host.with_document([&](trevo::node) { spawner->shutdown(); });
}

// A connect query whose coroutine first runs after its link failed sends on
// the dead object, where the request waits for the answer timer while the
// coroutine holds the object. Shutting the renderer down ends it at once.
TEST_F(renderer_fixture, shutting_down_ends_a_request_sent_on_a_failed_connection_object) {
    fake_engine engine(connect_rules);
    connect(engine.port());
    ASSERT_TRUE(wait_status("connected"));
    // The engine closes the link: the object fails on the end of its stream,
    // with no read or write of its own left to complete.
    plexo_connection_helper::connection_ptr failed = renderer->connection_state()->connection;
    host.with_document([&](trevo::node) { (void)renderer->make_sender().send("BYE"); });
    ASSERT_TRUE(wait_lost()) << status();
    ASSERT_NE(renderer->connection_state()->connection, failed);
    // Reports the coroutine's end whether it returns or is unwound.
    struct on_end {
        bool& ended;
        ~on_end() { ended = true; }
    };
    bool ended = false;
    coro::spawn(*spawner,
                [&, sender = command_sender(failed, host.logger(), renderer->alive())](coro::yield_context y) mutable {
                    on_end const end{ended};
                    try {
                        sender.send("LATE").get(y);
                    } catch (boost::system::system_error const&) {
                    } catch (coro::no_result_exception const&) {}
                });
    std::weak_ptr<plexo_engine::plexo_engine_connection_impl> const object = failed;
    // Gives up the test's own reference; from here on `object` shows whether the coroutine still
    // holds the connection.
    failed.reset();
    // Lets the coroutine run as far as its wait for the answer.
    host.settle();
    ASSERT_FALSE(ended);
    ASSERT_FALSE(object.expired()); // held by the waiting coroutine
    drop();
    // Checked without polling: the request has to end during the shutdown, not when its 2-second
    // timer fires.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(object.expired());
}

// Disposing removes just the handler it came with (2 handlers become 1), while
// `clear_engine_state` removes the rest. A disposer may outlive both its handler and the renderer.
TEST_F(renderer_fixture, item_handlers_registered_and_disposed) {
    host.with_document([&](trevo::node) {
        auto [h1, d1] = renderer->register_item_handler();
        auto [h2, d2] = renderer->register_item_handler();
        EXPECT_EQ(renderer->item_handlers().size(), 2u);
        d1->dispose();
        EXPECT_EQ(renderer->item_handlers().size(), 1u);
        renderer->clear_engine_state();
        EXPECT_TRUE(renderer->item_handlers().empty());
        renderer.reset();
        d2->dispose(); // after the renderer: nothing
    });
}

struct timeout_row {
    std::string element;
    double seconds;
    // Whether the complaint about an invalid setting is expected in the log.
    bool logged;
};

struct command_timeouts : renderer_fixture, ::testing::WithParamInterface<timeout_row> {
    // `GetParam` is static and its value is set before the fixture is constructed, so it can be
    // passed to the first base class.
    command_timeouts() : renderer_fixture(GetParam().element) {}
};

TEST_P(command_timeouts, setting_gives_the_answer_timeout) {
    // Read without any connect: the renderer takes the setting when it is constructed.
    EXPECT_DOUBLE_EQ(renderer->connection_state()->command_timeout, GetParam().seconds);
    EXPECT_EQ(host.log_contains("command_timeout configuration is invalid"), GetParam().logged);
    // An element without text reads as missing: it is given the default.
    if (GetParam().element.empty() || GetParam().element == "<command_timeout></command_timeout>") {
        // The default is also written into the document, so the element exists afterwards.
        EXPECT_EQ(host.text("/handlers/gfx/command_timeout"), "30.");
    }
}

// The whole text has to be a usable number: "3e", a leading blank, "nan" and the huge 1e300 are
// all logged and replaced by 30. A missing or empty element gives 30 as well, but without a
// complaint.
INSTANTIATE_TEST_SUITE_P(table, command_timeouts,
                         ::testing::Values(timeout_row{"", 30, false},
                                           timeout_row{"<command_timeout>2.5</command_timeout>", 2.5, false},
                                           timeout_row{"<command_timeout>abc</command_timeout>", 30, true},
                                           timeout_row{"<command_timeout>3e</command_timeout>", 30, true},
                                           timeout_row{"<command_timeout></command_timeout>", 30, false},
                                           timeout_row{"<command_timeout>1e300</command_timeout>", 30, true},
                                           timeout_row{"<command_timeout>nan</command_timeout>", 30, true},
                                           timeout_row{"<command_timeout> 2</command_timeout>", 30, true}));

} // namespace
