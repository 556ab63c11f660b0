// Scene preparation on the fake render engine: one copy per key node,
// its do-children with the copy as their scene, waiting items, failures,
// re-preparation, deactivation during the copy and the close when the key
// node goes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cuecard/resources.hpp"
#include "fake_engine.hpp"
#include "plexo_engine/scene_records.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

namespace {

std::string rules(std::string const& copy_rule) {
    return R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
      {"exact": "TC*TC_INFO GET", "answer": ""},
      {"exact": "COMMAND_EXIST SCENE STATUS*READY_TO_DRAW GET_ASYNC", "answer": "1"},
      )" + copy_rule + R"(])";
}
std::string const copy_ok = R"x({"regex": "SCENE NEW SCENE\\*(.*)", "answer": "COPY: $1_copy"})x";

// `request` goes into each preparing element below /show; the key nodes
// are /show/keys/k1 and /show/keys/k2.
std::string preparing(std::string const& name, std::string const& key = "/show/keys/k1",
                      std::string const& attributes = "", std::string const& data = "<data/>") {
    return "<gfx name='" + name + "'><preparescene" + attributes + "><key_node>" + key +
           "</key_node><scene>SCENE*news</scene><object>ctl</object>" + data +
           "</preparescene><do><gfx name='child'><text name='t'>" + name + "</text></gfx></do></gfx>";
}

struct prepare_fixture {
    explicit prepare_fixture(std::string const& show, std::string const& copy_rule = copy_ok)
        : engine(rules(copy_rule)),
          host("<entry><scheduler><log_level>95</log_level><handler name='gfx' type='plexo'>"
               "<entry name='host'>127.0.0.1</entry><entry name='port'>" +
                   engine.port() + "</entry></handler></scheduler><show><keys><entry name='k1'/><entry name='k2'/></keys>" +
                   show + "</show></entry>",
               {"plexo"}) {
        host.start();
    }
    ~prepare_fixture() {
        engine.stop();
        pump_until([&] { return host.attribute("/scheduler/gfx", "connected").empty(); });
        host.settle();
    }
    bool pump_until(std::function<bool()> const& done) { return host.settle_until(done); }
    void settle() { host.settle_until_quiet([&] { return engine.commands().size(); }); }
    schedule::item schedule(std::string const& name, double seconds) {
        schedule::item scheduled;
        host.with_document([&](trevo::node const& root) {
            auto const element = tu::get_entry(root, "/show/" + name);
            schedule::item parent(host.engine(), root, host.at(seconds));
            auto feedback = std::make_shared<trevo_feedback>(host.engine(), tu::acquire_entry(root, "fb_" + name), 50);
            feedbacks.push_back(feedback);
            parent.set_actor_data(feedback);
            scheduled = schedule::item(parent, element);
            scheduled.when(host.at(seconds));
            scheduled.schedule();
            keep.push_back(parent);
        });
        return scheduled;
    }
    std::vector<std::string> sent() {
        auto all = engine.commands();
        auto const it = std::find(all.begin(), all.end(), "TC*TC_INFO GET");
        std::vector<std::string> out(it == all.end() ? all.begin() : it + 1, all.end());
        out.erase(std::remove(out.begin(), out.end(), "COMMAND_EXIST SCENE STATUS*READY_TO_DRAW GET_ASYNC"), out.end());
        return out;
    }
    std::size_t count(std::string const& command) {
        auto const s = sent();
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), command));
    }
    // The prepared-scene resource of the key node: -1 when there is none.
    int resource_state(std::string const& key, std::string* errors = nullptr) {
        return host.with_document([&](trevo::node const& root) {
            auto const handler = tu::get_entry(root, "/scheduler/gfx");
            auto const node = tu::get_entry(root, key);
            if (!node) return -2;
            auto const r = tollary::plugin::plexo_util::prepared_scene_resource(node, handler);
            if (!r) return -1;
            if (errors && r->get_errors())
                for (auto const& e : *r->get_errors()) *errors += *e;
            return r->get_status().value == 1 ? 2 : (r->get_status().in_progress ? 1 : 0);
        });
    }
    std::string status() { return host.attribute("/scheduler/gfx", "status"); }

    plexo_test::fake_engine engine;
    plugin_test_host host;
    std::vector<schedule::item> keep;
    std::vector<std::shared_ptr<trevo_feedback>> feedbacks;
};

std::string const child_text_of(std::string const& name) {
    return "SCENE*news_copy*TREE*t*GEOM*TEXT SET " + name;
}

} // namespace

TEST(plexo_prepare_scene, a_first_item_copies_and_runs_its_do_children_on_the_copy) {
    prepare_fixture f(preparing("p1"));
    f.schedule("p1", 10);
    f.host.run_until(10.5);
    ASSERT_TRUE(f.pump_until([&] { return f.sent().size() >= 2; })) << f.host.log();
    f.host.run_until(11);
    f.settle();
    EXPECT_EQ(f.sent(), (std::vector<std::string>{"SCENE NEW SCENE*news", child_text_of("p1")}));
    EXPECT_EQ(f.resource_state("/show/keys/k1"), 2);
    EXPECT_FALSE(f.feedbacks[0]->failed());
}

TEST(plexo_prepare_scene, control_data_goes_to_the_copy_then_the_ready_to_draw_query) {
    struct ready_case {
        std::string answer;
        int state;
    };
    ready_case const cases[] = {{"1", 2}, {"1\n", 1}, {"0", 1}, {"ERROR x", 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        prepare_fixture f(preparing("p1", "/show/keys/k1", "", "<data><entry name='x'>1</entry></data>"),
                          copy_ok + R"x(, {"exact": "SCENE*news_copy*STATUS*READY_TO_DRAW GET_ASYNC", "answer": ")x" +
                              (c.answer == "1\n" ? std::string("1\\n") : c.answer) + "\"}");
        f.schedule("p1", 10);
        f.host.run_until(10.5);
        ASSERT_TRUE(f.pump_until([&] { return f.count(child_text_of("p1")) == 1; })) << f.host.log();
        f.settle();
        EXPECT_EQ(f.sent(), (std::vector<std::string>{"SCENE NEW SCENE*news",
                                                      "SCENE*news_copy*TREE*ctl*FUNCTION*ControlObject*in SET ON x SET 1",
                                                      "SCENE*news_copy*STATUS*READY_TO_DRAW GET_ASYNC",
                                                      child_text_of("p1")}));
        EXPECT_EQ(f.resource_state("/show/keys/k1"), c.state);
    }
}

TEST(plexo_prepare_scene, a_second_item_waits_for_the_copy_and_sends_nothing_itself) {
    prepare_fixture f(preparing("p1") + preparing("p2"),
                      R"x({"regex": "SCENE NEW SCENE\\*(.*)", "answer": "COPY: $1_copy", "delay": 0.5})x");
    f.schedule("p1", 10);
    f.schedule("p2", 10);
    f.host.run_until(10.2);
    ASSERT_TRUE(f.pump_until([&] { return f.sent().size() >= 3; })) << f.host.log();
    f.host.run_until(11);
    f.settle();
    EXPECT_EQ(f.count("SCENE NEW SCENE*news"), 1u);
    EXPECT_EQ(f.count(child_text_of("p1")), 1u);
    EXPECT_EQ(f.count(child_text_of("p2")), 1u);
    EXPECT_EQ(f.sent().size(), 3u);
}

TEST(plexo_prepare_scene, a_failed_preparation_fails_the_waiters_and_the_next_item_copies_again) {
    prepare_fixture f(preparing("p1") + preparing("p2") + preparing("p3"),
                      R"x({"regex": "SCENE NEW SCENE\\*(.*)", "answer": "ERROR busy", "delay": 0.3})x");
    f.schedule("p1", 10);
    f.schedule("p2", 10);
    f.host.run_until(10.2);
    ASSERT_TRUE(f.pump_until([&] {
        return f.host.log_contains("Error while processing process_preparescene_do for scenename news. "
                                   "In get_prepared_scene: failed to complete\n");
    })) << f.host.log();
    f.settle();
    std::string errors;
    EXPECT_EQ(f.resource_state("/show/keys/k1", &errors), 0);
    // The reason is the answer after "ERROR", its blank included.
    EXPECT_NE(errors.find("Failed to prepare the scene:  busy"), std::string::npos) << errors;
    EXPECT_EQ(f.status().rfind("error: ", 0), 0u) << f.status();
    EXPECT_TRUE(f.feedbacks[0]->failed());
    EXPECT_EQ(f.sent(), std::vector<std::string>{"SCENE NEW SCENE*news"});

    f.engine.set_rules(rules(copy_ok));
    f.schedule("p3", 20);
    f.host.run_until(20.5);
    ASSERT_TRUE(f.pump_until([&] { return f.count(child_text_of("p3")) == 1; })) << f.host.log();
    EXPECT_EQ(f.count("SCENE NEW SCENE*news"), 2u);
}

TEST(plexo_prepare_scene, re_prepare_needs_a_copy_and_then_reuses_it) {
    std::string const data = "<data><entry name='x'>1</entry></data>";
    prepare_fixture f(preparing("early", "/show/keys/k2", " re_prepare='yes'") + preparing("p1", "/show/keys/k1", "", data) +
                          preparing("again", "/show/keys/k1", " re_prepare='yes'", data),
                      copy_ok + R"x(, {"exact": "SCENE*news_copy*STATUS*READY_TO_DRAW GET_ASYNC", "answer": "1"})x");
    f.schedule("early", 5);
    f.host.run_until(5.5);
    ASSERT_TRUE(f.pump_until([&] {
        return f.host.log_contains("Cannot re-prepare the scene at as it is not yet prepared\n");
    }));
    f.settle();
    EXPECT_TRUE(f.sent().empty());

    f.schedule("p1", 10);
    f.host.run_until(10.5);
    ASSERT_TRUE(f.pump_until([&] { return f.count(child_text_of("p1")) == 1; }));
    f.schedule("again", 20);
    f.host.run_until(20.5);
    ASSERT_TRUE(f.pump_until([&] { return f.count(child_text_of("again")) == 1; })) << f.host.log();
    f.settle();
    // Refilled: the control data and the ready-to-draw query again, no new copy.
    EXPECT_EQ(f.count("SCENE NEW SCENE*news"), 1u);
    EXPECT_EQ(f.count("SCENE*news_copy*TREE*ctl*FUNCTION*ControlObject*in SET ON x SET 1"), 2u);
    EXPECT_EQ(f.count("SCENE*news_copy*STATUS*READY_TO_DRAW GET_ASYNC"), 2u);
    EXPECT_EQ(f.resource_state("/show/keys/k1"), 2);
}

TEST(plexo_prepare_scene, removing_the_key_node_closes_the_copy) {
    prepare_fixture f(preparing("p1"));
    f.schedule("p1", 10);
    f.host.run_until(10.5);
    ASSERT_TRUE(f.pump_until([&] { return f.count(child_text_of("p1")) == 1; }));
    f.host.with_document([&](trevo::node const& root) {
        auto const keys = tu::get_entry(root, "/show/keys");
        keys->remove_child(tu::get_entry(keys, "k1"));
    });
    ASSERT_TRUE(f.pump_until([&] { return f.count("SCENE*news_copy CLOSE") == 1; })) << f.host.log();
    f.host.with_document([&](trevo::node const& root) {
        auto const handler = tu::get_entry(root, "/scheduler/gfx");
        EXPECT_EQ(handler->get_attribute("status").rfind("good: ", 0), 0u);
    });
}

TEST(plexo_prepare_scene, unusable_copy_answers_and_data_fail_the_preparation) {
    struct failure_case {
        std::string copy_rule;
        std::string data;
        std::string reason;
        bool closes;
    };
    failure_case const cases[] = {
        {R"x({"regex": "SCENE NEW SCENE\\*(.*)", "answer": "ABCDEF"})x", "<data/>",
         "Cannot extract copied scene-id from response(ABCDEF). The preparescene-do operation is cancelled.", false},
        {R"x({"regex": "SCENE NEW SCENE\\*(.*)", "answer": "COPY: $1_copy"},
            {"regex": ".*ControlObject.*", "answer": "ERROR no object"})x",
         "<data><entry name='x'>1</entry></data>", " no object", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reason);
        prepare_fixture f(preparing("p1", "/show/keys/k1", "", c.data), c.copy_rule);
        f.schedule("p1", 10);
        f.host.run_until(10.5);
        ASSERT_TRUE(f.pump_until([&] { return f.feedbacks[0]->failed(); })) << f.host.log();
        if (c.closes) {
            ASSERT_TRUE(f.pump_until([&] { return f.count("SCENE*news_copy CLOSE") == 1; }));
        }
        f.settle();
        std::string errors;
        EXPECT_EQ(f.resource_state("/show/keys/k1", &errors), 0);
        EXPECT_NE(errors.find("Failed to prepare the scene: " + c.reason), std::string::npos) << errors;
        EXPECT_EQ(f.count(child_text_of("p1")), 0u);
    }
}

TEST(plexo_prepare_scene, deactivation_during_the_copy_closes_it_again) {
    prepare_fixture f(preparing("p1"), R"x({"regex": "SCENE NEW SCENE\\*(.*)", "answer": "COPY: $1_copy", "delay": 0.5})x");
    auto const item = f.schedule("p1", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.count("SCENE NEW SCENE*news") == 1; }));
    f.host.with_document([&](trevo::node const&) { item.deactivate(); });
    ASSERT_TRUE(f.pump_until([&] { return f.count("SCENE*news_copy CLOSE") == 1; })) << f.host.log();
    EXPECT_TRUE(f.host.log_contains("Operation is already cancelled while cloning the scene. Stop further "
                                    "preparescene-do operation.\n"));
    f.host.run_until(12);
    f.settle();
    EXPECT_EQ(f.count(child_text_of("p1")), 0u);
}

TEST(plexo_prepare_scene, requests_with_missing_pieces_are_left_to_the_body_walk) {
    // No key node by that path, and an object that flattens to nothing.
    prepare_fixture f(preparing("ghost", "/show/keys/none") +
                      "<gfx name='blank'><preparescene><key_node>/show/keys/k1</key_node><scene>s</scene><object/>"
                      "<data/></preparescene><do><gfx name='c'>C</gfx></do>TEXT</gfx>");
    f.schedule("ghost", 10);
    f.schedule("blank", 10);
    f.host.run_until(11);
    f.settle();
    // The walk skips "preparescene" and "do" of the first; the second is taken and does nothing.
    EXPECT_TRUE(f.sent().empty()) << f.host.log();
    EXPECT_EQ(f.resource_state("/show/keys/k1"), -1);
}
