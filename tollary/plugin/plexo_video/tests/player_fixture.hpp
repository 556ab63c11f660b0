/*
 * Builds a player against scripted engine answers and steps it from the test thread. A test
 * constructs the fixture, calls make() or make_registered(), then passes a task to start() and the
 * result to run(). Waiting goes through poll(), which alternates between the I/O context and the
 * serializer queue. Progress is read from three places: the commands the engine received, the log
 * and the status attribute in the tree. task_commands() then reduces the received commands to
 * those a test wants to compare.
 */
#pragma once

// A clip player on a real connection to the fake engine: its coroutines and
// tree writes run on a queue serializer that the test drives with the I/O
// context; jog sleeps wait on a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_engine.hpp"
#include "kerrow/testing/test_log.hpp"
#include "locked_xml_document.hpp"
#include "plexo_video/player.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace plexo_video_test {

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;

// The answers of an engine with 25 frames per second, no scenes and the
// given pending-player support and version.
inline std::string engine_rules(std::string const& pending = "1", std::string const& version = "Version: 3.8.3.61429",
                                std::string const& extra = "") {
    // The result is a JSON array. extra goes in front of the first rule without a separator, so a
    // non-empty value must end with a comma. pending and version are pasted inside quotes
    // unescaped. The refresh rate is the length of a frame: 1 / 25 = 0.04 seconds.
    return "[" + extra + R"({"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
      {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
      {"exact": "SCENE INFO", "answer": ""},
      {"exact": "ONAIR GET_PEER_INFO", "answer": ""},
      {"exact": "SCENE NEW", "answer": "SCENE*#40"},
      {"regex": ".*\\*PENDING\\*SUPPORT GET", "answer": ")" +
           pending + R"("},
      {"exact": "MAIN VERSION", "answer": ")" +
           version + R"("}])";
}

inline std::string setting(std::string const& name, std::string const& text) {
    // Neither argument is escaped, so both must already be valid XML text.
    return "<entry name='" + name + "'>" + text + "</entry>";
}

struct player_fixture {
    // settings holds further entries, as setting() makes them, which become siblings of hostname
    // and port. No player exists until make() runs.
    explicit player_fixture(std::string const& rules = engine_rules(), std::string const& settings = "",
                            std::string const& bind = "", std::string const& host = "127.0.0.1")
        : engine(rules, "0", "", bind),
          doc("<entry><entry name='scheduler'><entry name='clips'>" + setting("hostname", host) +
              setting("port", engine.port()) + settings + "</entry></entry></entry>") {}

    ~player_fixture() {
        // Drops the fixture's reference while the context, serializer and log still exist; the
        // polls below need them too.
        player.reset();
        // Lets waiting coroutines end so that their stacks unwind.
        for (int i = 0; i < 20; ++i)
            poll();
    }

    void make() {
        settings = std::make_shared<plexo_video_settings_impl>(serializer, handler(), log.logger);
        player = std::make_shared<plexo_video>(io, serializer, make_engine_connection_factory(io),
                                               std::make_unique<plexo_engine::plexo_engine_udp_listener_impl>(io),
                                               settings, log.logger,
                                               std::make_unique<plexo_test::manual_timer_factory>(clock));
        player->attach_connection_handlers();
    }
    // Made and registered for feedback.
    void make_registered() {
        make();
        // A failed ASSERT leaves just this function, not the calling test. The wait is for two
        // registration commands, and settle() then lets the rest of the traffic pass.
        ASSERT_TRUE(pump_until([&] { return count_commands_with("FEEDBACK*COMMAND ADD") >= 2; }));
        settle();
    }

    trevo::node handler() const { return doc.at("/scheduler/clips"); }
    std::string status() const { return handler()->get_attribute("status"); }
    std::string text(std::string const& path) const {
        return trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(doc.root, path));
    }
    std::string channel(int n, std::string const& field) const {
        return text("/state/video_playout/clips/channels/" + std::to_string(n) + "/" + field);
    }

    void poll() {
        // A context that ran out of work is stopped, and poll() would then return at once without
        // running new handlers; restart() clears that state.
        io.restart();
        io.poll();
        // Runs after the I/O handlers, so work they queued on the serializer is done in the same
        // round.
        serializer->run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool pump_until(std::function<bool()> const& done) {
        // The sleeps alone make this at least 1000 * 5 ms = 5 seconds before it gives up. done may
        // be called twice in a row at the end, so it should have no side effects.
        for (int i = 0; i < 1000; ++i) {
            poll();
            if (done())
                return true;
        }
        return done();
    }
    // About 60 ms of nothing new at the engine.
    void settle() {
        std::size_t seen = engine.commands().size();
        // Twelve polls in a row without a new command end the loop, 12 * 5 ms of sleep. A command
        // seen after eleven quiet polls sets the count back to 0.
        for (int quiet = 0; quiet < 12;) {
            poll();
            std::size_t const now = engine.commands().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
    }

    std::size_t count_commands_with(std::string const& part) const {
        std::size_t n = 0;
        // Adds 1 for a command containing part, however often it occurs there.
        for (auto const& c : engine.commands())
            n += c.find(part) != std::string::npos;
        return n;
    }

    // The promises that release a task's later phases, with the success count and status from
    // before it was handed over. A future can be taken from a promise once, so each task needs its
    // own object.
    struct phases {
        coro::promise<void> run, post;
        std::size_t done = 0;
        std::string status;
    };
    // Hands the task over and lets its prepare phase go out.
    std::shared_ptr<phases> start(plexo_video_task_ptr const& task) {
        auto p = std::make_shared<phases>();
        // Taken before run_task(), so that a report during the prepare phase also counts as a
        // change in run().
        p->done = log.count("Successfully ran task: ");
        p->status = status();
        player->run_task(task, p->run.get_future(), p->post.get_future());
        settle();
        return p;
    }
    // The run phase, then until the task reported (or nothing more happens).
    void run(std::shared_ptr<phases> const& p) {
        p->run.set_value();
        // With done at 2, a third success message ends the wait, and so does a changed status. A
        // status equal to the earlier one goes unnoticed, and the wait then runs to its limit.
        // post is left for the test to fulfil.
        pump_until([&] { return log.count("Successfully ran task: ") > p->done || status() != p->status; });
        settle();
    }

    // Declared before doc, whose initializer asks it for the port. Members are destroyed in
    // reverse order, so player and settings go before what they were built with.
    plexo_test::fake_engine engine;
    trevo_test::test_document doc;
    boost::asio::io_context io;
    std::shared_ptr<plexo_test::queue_serializer> serializer = std::make_shared<plexo_test::queue_serializer>();
    kerrow::testing::test_log log;
    plexo_test::manual_clock clock;
    std::shared_ptr<plexo_video_settings_impl> settings;
    std::shared_ptr<plexo_video> player;
};

struct task_values {
    std::string command;
    std::string clip;
    std::string mark_in;
    std::string mark_out;
    std::string layer;
    std::string rotation;
    std::string effect_duration;
    std::string speed;
    std::string frames;
    std::string timecode;
    bool loop = false;
};

inline plexo_video_task_ptr make_task(task_values const& v) {
    auto t = std::make_shared<plexo_video_task>();
    t->command = v.command;
    t->clip = v.clip;
    t->mark_in = v.mark_in;
    t->mark_out = v.mark_out;
    t->layer = v.layer;
    t->rotation = v.rotation;
    t->effect_duration = v.effect_duration;
    t->speed = v.speed;
    t->frames = v.frames;
    t->timecode = v.timecode;
    t->loop = v.loop;
    // Derived from the clip so that tests can predict them: "intro" gives "about intro" and
    // "/show/intro".
    t->description = "about " + v.clip;
    t->element_path = "/show/" + v.clip;
    return t;
}

// The commands of the clip tasks: what the engine got without the set-up
// queries and the feedback registration.
inline std::vector<std::string> task_commands(std::vector<std::string> const& all) {
    std::vector<std::string> out;
    for (auto const& c : all) {
        // rfind(text, 0) == 0 tests for a prefix. Among load commands just that of the scene intro
        // is dropped; loads of other scenes stay, in the order received.
        bool const setup = c.rfind("MAIN", 0) == 0 || c.rfind("FEEDBACK", 0) == 0 || c == "SCENE INFO" ||
                           c == "ONAIR GET_PEER_INFO" || c == "SCENE NEW" || c.rfind("SCENE CLOSE", 0) == 0 ||
                           c == "SCENE*intro LOAD" || c.find("PENDING*SUPPORT GET") != std::string::npos;
        if (!setup)
            out.push_back(c);
    }
    return out;
}

} // namespace plexo_video_test
