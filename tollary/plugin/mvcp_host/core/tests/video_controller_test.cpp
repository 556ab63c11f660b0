/*
 * Exercises the command dispatch of video_controller with a controller that does nothing but log
 * its callbacks, so a test can compare the exact sequence of calls with an expected list. The
 * fixture starts a plug-in test host on a small tree and holds the document lock while a test
 * runs; items are made from the elements under /show. Other cases look at the text on standard
 * error, at the status attribute written to an element and at whether the pre phase queues the
 * item.
 */
#include <gtest/gtest.h>

#include "mvcp/video_controller.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

using namespace tollary;
using tollary::schedule::item;

namespace {

// `handle_` is the answer handle_command gives: with false, neither an operation nor the message
// about an illegal command follows. `calls` is open so that lambdas registered by a test can
// append to the same sequence.
struct recording_controller : plugin::video_controller {
    explicit recording_controller(trevo::node n, bool handle = true) : video_controller(std::move(n)), handle_(handle) {}
    void cue(item const&) override { calls.push_back("cue"); }
    void take(item const&) override { calls.push_back("take"); }
    void pause(item const&) override { calls.push_back("pause"); }
    bool handle_command(item const&, std::string const& word) override {
        calls.push_back("handle " + word);
        return handle_;
    }
    void on_run(item const&) override { calls.push_back("on_run"); }
    void after_run(item const&) override { calls.push_back("after_run"); }
    std::vector<std::string> calls;
    bool handle_;
};

// Video a carries its command as a child entry, b carries none and c has only a name entry, so
// tests can choose where the command word comes from.
struct fixture {
    fixture()
        : host("<entry><entry name='scheduler'><entry name='vc'/></entry><entry name='show'>"
               "<video name='a'><entry name='command'>take</entry></video>"
               "<video name='b'/><video name='c'><entry name='name'>clip1</entry></video></entry></entry>") {
        host.start();
        lock.emplace(host.document());
    }
    ~fixture() { lock.reset(); }
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(host.document().as_node(), path); }
    item make(std::string const& name, std::string const& command = "") {
        item i(host.engine(), at("/show/" + name), host.at(0));
        // An empty command leaves the variable unset, so only the element's own entry can supply a
        // word.
        if (!command.empty()) i.set_variable("command", command);
        return i;
    }

    // Declared before the lock, whose document it owns, and so destroyed after it.
    schedule::testing::plugin_test_host host;
    std::optional<trevo::document_lock> lock;
};

} // namespace

TEST(video_controller, the_command_word_selects_the_operation) {
    fixture f;
    recording_controller c(f.at("/scheduler/vc"));
    // Element a has the entry "take" while the variable says "cue": the entry wins, and the log
    // shows "take". Element b has no entry, so its variable counts.
    c.run(f.make("a", "cue"));
    c.run(f.make("b", "pause"));
    EXPECT_EQ(c.calls, (std::vector<std::string>{"on_run", "handle take", "take", "after_run", "on_run",
                                                 "handle pause", "pause", "after_run"}));
    EXPECT_EQ(plugin::video::clip_of_item(f.at("/scheduler/vc"), f.make("c")), "clip1");
}

TEST(video_controller, unknown_words_are_reported_on_standard_error) {
    fixture f;
    recording_controller c(f.at("/scheduler/vc"));
    // Words are case-sensitive, so "Take" does not reach take(). on_run and after_run still
    // surround the failed command.
    c.run(f.make("b", "Take"));
    c.run(f.make("b"));
    EXPECT_NE(f.host.std_err().find("Illegal command 'Take', element: '/show/b'.\n"), std::string::npos);
    EXPECT_NE(f.host.std_err().find("Illegal command '', element: '/show/b'.\n"), std::string::npos);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"on_run", "handle Take", "after_run", "on_run", "handle ",
                                                 "after_run"}));
}

TEST(video_controller, a_later_registration_wins_and_handle_command_can_refuse) {
    fixture f;
    recording_controller c(f.at("/scheduler/vc"));
    // "take" is already built in; the expected list shows that only the newer function runs.
    c.register_command("take", [&](item const&) { c.calls.push_back("own take"); });
    c.add_command("stop", [&](item const&) { c.calls.push_back("stop"); });
    // run_command and dispatch are called directly, so on_run and after_run are missing from the
    // sequence.
    c.run_command(f.make("a"));
    c.dispatch(f.make("b", "stop"));
    EXPECT_EQ(c.calls, (std::vector<std::string>{"handle take", "own take", "handle stop", "stop"}));

    recording_controller refusing(f.at("/scheduler/vc"), false);
    f.host.clear_std_streams();
    // The word is unknown too, yet nothing is reported: the refusal comes before the word is
    // looked up.
    refusing.run_command(f.make("b", "Take"));
    EXPECT_EQ(refusing.calls, (std::vector<std::string>{"handle Take"}));
    EXPECT_EQ(f.host.std_err().find("Illegal command"), std::string::npos);
}

TEST(video_controller, set_video_status_codes) {
    fixture f;
    struct { std::int32_t code; char const* message; char const* written; } const cases[] = {
        {1, "", "loaded"},    {2, "", "cued"},      {3, "", "cuedr"},   {4, "", "playing"},
        {5, "", "recording"}, {6, "", "shuttling"}, {7, "", "paused"},  {8, "", "stopped"},
        {9, "Unable to unload the unit", "ERROR: Unable to unload the unit"}, {9, "", "ERROR: "},
    };
    auto const e = f.at("/show/b");
    for (auto const& c : cases) {
        plugin::video_controller::set_video_status(e, c.code, c.message);
        EXPECT_EQ(e->get_attribute("video_status"), c.written) << c.code;
    }
    // Code 0 leaves the attribute alone, so the text of the last case, "ERROR: ", is still there.
    // Codes outside the known range, here 10 and -1, leave it alone as well but are reported.
    plugin::write_video_status(e, 0, "ignored");
    EXPECT_EQ(e->get_attribute("video_status"), "ERROR: ");
    plugin::write_video_status(e, 10, "odd");
    plugin::write_video_status(e, -1, "");
    EXPECT_EQ(e->get_attribute("video_status"), "ERROR: ");
    EXPECT_NE(f.host.std_err().find("Invalid status: '10', message: 'odd'.\n"), std::string::npos);
    EXPECT_NE(f.host.std_err().find("Invalid status: '-1', message: ''.\n"), std::string::npos);
}

TEST(video_controller, the_pre_phase_moves_the_item_to_the_run_queue_when_asked) {
    // Both pre hooks run whatever dispatch_in_pre answers; the answer only decides whether the
    // item ends up in the queue. No "handle" call appears, as pre does not execute the command.
    struct pre_controller : recording_controller {
        using recording_controller::recording_controller;
        bool dispatch_in_pre(item const&) override { return move; }
        void on_pre(item const&) override { calls.push_back("on_pre"); }
        void after_pre(item const&) override { calls.push_back("after_pre"); }
        bool move = false;
    };
    fixture f;
    pre_controller c(f.at("/scheduler/vc"));
    auto const kept = f.make("a");
    c.pre(kept);
    EXPECT_FALSE(kept.in_queue());
    c.move = true;
    auto const moved = f.make("a");
    c.pre(moved);
    EXPECT_TRUE(moved.in_queue());
    EXPECT_EQ(c.calls, (std::vector<std::string>{"on_pre", "after_pre", "on_pre", "after_pre"}));
}
