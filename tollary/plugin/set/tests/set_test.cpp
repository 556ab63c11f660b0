// The set actor: values written into the tree, the create rules and the
// phase the element chooses; a value worked out ahead off the loop, its
// target found again when it is written, and what waits behind it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

std::string const set_document = R"(<entry>
    <scheduler><log_level>90</log_level></scheduler>
    <data><entry name="existing" colour="red">old</entry></data>
    <show/>
  </entry>)";

struct set_actor : ::testing::Test {
    plugin_test_host host{set_document, {"set"}};
    void SetUp() override {
        host.start();
        host.run_until_idle();
        host.clear_std_streams();
        host.clear_log();
    }

    // Schedules a new `set` element 10 s ahead; returns its path.
    std::string schedule(std::string const& element_xml, std::string const& variable = {}) {
        trevo::node element = host.insert("/show", element_xml);
        return host.with_document([&](trevo::node) {
            item i(host.engine(), element, host.at(host.now() + 10));
            if (!variable.empty()) i.set_variable("transient_backing", variable);
            i.schedule();
            return trevo::treeutil::path(element);
        });
    }
    // Runs one `set` element to its end; returns what it wrote to standard error.
    std::string run(std::string const& element_xml) {
        host.clear_std_streams();
        schedule(element_xml);
        EXPECT_TRUE(host.run_until_idle());
        return host.std_err();
    }
};

TEST_F(set_actor, writes_simple_text_and_attributes) {
    EXPECT_EQ(run("<set><path>/data/existing</path><value>new</value></set>"), "");
    EXPECT_EQ(host.text("/data/existing"), "new");
    EXPECT_EQ(run("<set><path>/data/existing</path><attribute>colour</attribute><value>green</value></set>"), "");
    EXPECT_EQ(host.attribute("/data/existing", "colour"), "green");
    // Relative paths start at the set element.
    EXPECT_EQ(run("<set><path>../../data/existing</path><value>relative</value></set>"), "");
    EXPECT_EQ(host.text("/data/existing"), "relative");
}

TEST_F(set_actor, flattens_path_attribute_and_value_for_the_item) {
    EXPECT_EQ(run("<set><path>/data/<entry>existing</entry></path><attribute>col<entry>our</entry></attribute>"
                  "<value>dark<entry>blue</entry></value></set>"),
              "");
    EXPECT_EQ(host.attribute("/data/existing", "colour"), "darkblue");
}

struct create_case {
    char const* what;
    std::string element;
    std::string error;    // the standard error text
    bool created;         // whether /data/fresh/leaf exists afterwards
    std::string expected; // its text, or its attribute "a" with an attribute child
};

TEST_F(set_actor, create_rules) {
    std::vector<create_case> const cases = {
        {"simple text creates the missing entries", "<set><path>/data/fresh/leaf</path><value>v</value></set>", "",
         true, "v"},
        {"create=no refuses a missing target",
         R"(<set><path create="no">/data/fresh/leaf</path><value>v</value></set>)",
         "set: trying to set attribute on non-existing node: /data/fresh/leaf\n", false, ""},
        {"an attribute needs an existing target",
         "<set><path>/data/fresh/leaf</path><attribute>a</attribute><value>v</value></set>",
         "set: trying to set attribute on non-existing node: /data/fresh/leaf\n", false, ""},
        {"unless create=yes",
         R"(<set><path create="yes">/data/fresh/leaf</path><attribute>a</attribute><value>v</value></set>)", "", true,
         "v"},
        {"do_not_create warns and refuses",
         R"(<set><path do_not_create="true">/data/fresh/leaf</path><value>v</value></set>)",
         "Warning: attribute \"do_not_create\" is obsoleted\n"
         "set: trying to set attribute on non-existing node: /data/fresh/leaf\n",
         false, ""},
        {"without a value the target is still created", "<set><path>/data/fresh/leaf</path></set>",
         "set: no value specified\n", true, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.element), c.error);
        EXPECT_EQ(host.exists("/data/fresh/leaf"), c.created);
        bool const attribute = c.element.find("<attribute>") != std::string::npos;
        EXPECT_EQ(attribute ? host.attribute("/data/fresh/leaf", "a") : host.text("/data/fresh/leaf"), c.expected);
        host.with_document([&](trevo::node root) {
            if (trevo::node fresh = trevo::treeutil::get_entry(root, "/data/fresh"))
                fresh->parent()->remove_child(fresh);
        });
    }
}

TEST_F(set_actor, refusals_leave_the_tree_alone) {
    std::string const before = host.xml("/data");
    EXPECT_EQ(run("<set><value>v</value></set>"), "set: no path given\n");
    for (std::string const path : {"", "#"}) {
        SCOPED_TRACE(path);
        std::string const err = run("<set><path>" + path + "</path><value>v</value></set>");
        EXPECT_EQ(err.rfind("set: bad target path \"" + path + "\" at:\n  /show/set", 0), 0u) << err;
        EXPECT_NE(err.find(": <path"), std::string::npos) << err;
    }
    // A path that climbs to the document node would wipe the tree.
    std::string const err = run("<set><path>/..</path><value>v</value></set>");
    EXPECT_EQ(host.xml("/data"), before);
    EXPECT_TRUE(host.exists("/show"));
    EXPECT_EQ(err.rfind("set: bad target path \"/..\" at:\n", 0), 0u) << err;
}

TEST_F(set_actor, an_empty_value_removes_the_text_and_a_name_attribute_renames) {
    EXPECT_EQ(run("<set><path>/data/existing</path><value/></set>"), "");
    EXPECT_EQ(host.text("/data/existing"), "");
    EXPECT_EQ(run("<set><path>/data/existing</path><attribute>name</attribute><value>renamed</value></set>"), "");
    EXPECT_FALSE(host.exists("/data/existing"));
    EXPECT_EQ(host.attribute("/data/renamed", "colour"), "red");
}

TEST_F(set_actor, transient_backing_marks_the_target) {
    EXPECT_EQ(run(R"(<set transient_backing="true"><path>/data/a</path><value>v</value></set>)"), "");
    EXPECT_EQ(host.attribute("/data/a", "backing"), "transient");
    // The child entry wins over the attribute and the variable.
    host.clear_std_streams();
    schedule(R"(<set transient_backing="false"><path>/data/b</path><value>v</value>)"
             "<transient_backing>true</transient_backing></set>",
             "false");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/data/b", "backing"), "transient");
    // The variable alone counts too; anything but "true" does nothing.
    schedule("<set><path>/data/c</path><value>v</value></set>", "true");
    schedule("<set><path>/data/d</path><value>v</value></set>", "yes");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/data/c", "backing"), "transient");
    EXPECT_EQ(host.attribute("/data/d", "backing"), "");
    // Without a value the target is still marked.
    EXPECT_EQ(run(R"(<set transient_backing="true"><path>/data/e</path></set>)"), "set: no value specified\n");
    EXPECT_EQ(host.attribute("/data/e", "backing"), "transient");
}

struct phase_case {
    std::string attributes;
    bool done_in_pre;  // the value is there before the item's moment
    char const* phase; // the traced phase that acts, or nothing
};

TEST_F(set_actor, acts_once_in_the_phase_the_element_chooses) {
    std::vector<phase_case> const cases = {
        {R"(pre="yes")", true, nullptr},     {R"(phase="pre")", true, nullptr},
        {R"(phase="post")", false, "POST "}, {"", false, "RUN "},
        {R"(phase="run")", false, "RUN "},   {R"(pre="true")", false, "RUN "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.attributes);
        host.with_document([&](trevo::node root) {
            trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/existing"), "old");
        });
        host.clear_std_streams();
        host.clear_log();
        // do_not_create writes its warning on every action: one line per action.
        std::string const path = schedule(
            "<set " + c.attributes + R"(><path do_not_create="true">/data/existing</path><value>new</value></set>)");
        host.run_for(9);
        EXPECT_EQ(host.text("/data/existing"), c.done_in_pre ? "new" : "old");
        EXPECT_TRUE(host.run_until_idle());
        EXPECT_EQ(host.text("/data/existing"), "new");
        EXPECT_EQ(host.std_err(), "Warning: attribute \"do_not_create\" is obsoleted\n");
        for (char const* phase : {"RUN ", "POST "})
            EXPECT_EQ(host.log_contains(std::string(phase) + path + " "), c.phase && std::string(c.phase) == phase)
                << phase << "\n"
                << host.log();
    }
}

// -- a value worked out ahead off the loop ------------------------------------

std::string const waiting_document = R"(<entry>
    <data><entry name="src">src</entry><entry name="t" colour="red">old</entry></data>
    <runs/><out/>
  </entry>)";

// A set whose value (jsontext of /data/src) is escaped off the loop, and a
// set behind it at the same moment; `meanwhile` runs on the pool thread
// under the lock, as another client's change while the set waits.
struct set_waiting : ::testing::Test {
    off_loop_sizes& sizes = off_loop_sizes_of("jsontext");
    off_loop_sizes const saved = sizes;
    int changes = 0; // how often `meanwhile` ran
    // Last: its engine's end waits for the pool's work, which counts above.
    std::optional<plugin_test_host> host{std::in_place, waiting_document,
                                         std::vector<std::string>{"set", "ref", "jsontext"}};

    void SetUp() override {
        host->start();
        host->run_until_idle();
        host->clear_std_streams();
        sizes.at_least = 0;
    }
    void TearDown() override { sizes = saved; }

    // Schedules the entry: `set_open` (the set's start tag and path, its
    // value follows) and the set behind it; returns the entry.
    trevo::node schedule(std::string const& set_open, std::function<void(trevo::node const&)> meanwhile) {
        sizes.meanwhile = [this, meanwhile = std::move(meanwhile)] {
            // Counted under the lock: the engine may let go of the set as
            // soon as the change is made.
            host->with_document([&](trevo::node const& root) {
                ++changes;
                meanwhile(root);
                return 0;
            });
        };
        trevo::node const entry =
            host->insert("/runs", "<entry>" + set_open +
                                      "<value><jsontext><ref>/data/src</ref></jsontext></value></set>"
                                      "<set><path>/out/behind</path><value>behind</value></set></entry>");
        host->with_document([&](trevo::node const&) {
            host->engine().schedule_children(entry, host->at(host->now() + 1));
            return 0;
        });
        return entry;
    }
};

struct waiting_case {
    char const* what;
    std::string set_open;
    std::function<void(trevo::node const& root)> meanwhile;
    std::string text;   // /data/t's text afterwards ("-": no /data/t)
    std::string colour; // its colour
    std::string error;  // standard error
    bool behind = true; // the set behind it went on
};

void remove_target(trevo::node const& root) {
    trevo::node const t = trevo::treeutil::get_entry(root, "/data/t");
    t->parent()->remove_child(t);
}

std::string const left_alone = "set: /data/t was changed by another writer meanwhile; left as it is\n";

TEST_F(set_waiting, finds_its_target_again_when_it_writes_and_the_set_behind_it_goes_on_after_it) {
    std::vector<waiting_case> const cases = {
        {"the value of the instant the filter read it", "<set><path>/data/t</path>",
         [](trevo::node const& root) {
             trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/src"), "later");
         },
         "\"src\"", "red", ""},
        // Another writer's change after the set began stands, as behind
        // the set done in one piece.
        {"a target removed meanwhile stays gone", "<set><path>/data/t</path>", remove_target, "-", "", left_alone},
        {"also one that must exist", R"(<set><path create="no">/data/t</path>)", remove_target, "-", "", left_alone},
        {"an attribute's target too", "<set><path>/data/t</path><attribute>colour</attribute>", remove_target, "-", "",
         left_alone},
        {"a target renamed meanwhile is left as it is", "<set><path>/data/t</path>",
         [](trevo::node const& root) { trevo::treeutil::get_entry(root, "/data/t")->set_attribute("name", "moved"); },
         "-", "", left_alone},
        {"a text written meanwhile stands", "<set><path>/data/t</path>",
         [](trevo::node const& root) {
             trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/t"), "client");
         },
         "client", "red", left_alone},
        {"an attribute written meanwhile stands", "<set><path>/data/t</path><attribute>colour</attribute>",
         [](trevo::node const& root) { trevo::treeutil::get_entry(root, "/data/t")->set_attribute("colour", "blue"); },
         "old", "blue", left_alone},
        {"a change of another part does not", "<set><path>/data/t</path><attribute>colour</attribute>",
         [](trevo::node const& root) {
             trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/t"), "client");
         },
         "client", "\"src\"", ""},
        {"a set deactivated meanwhile writes nothing", R"(<set name="s"><path>/data/t</path>)",
         [this](trevo::node const& root) {
             host->engine().deactivate(trevo::treeutil::get_entry(root, "/runs/entry/s"));
         },
         "old", "red", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host->with_document([](trevo::node const& root) {
            for (char const* gone : {"/data/t", "/data/moved", "/out/behind"})
                if (trevo::node const n = trevo::treeutil::get_entry(root, gone)) n->parent()->remove_child(n);
            trevo::node const t = trevo::treeutil::acquire_entry(root, "/data/t");
            trevo::treeutil::set_simple_text(t, "old");
            t->set_attribute("colour", "red");
            trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/src"), "src");
            trevo::node const runs = trevo::treeutil::get_entry(root, "/runs");
            while (trevo::node const r = trevo::node(runs->first_child())) runs->remove_child(r);
            return 0;
        });
        host->clear_std_streams();
        changes = 0;
        schedule(c.set_open, c.meanwhile);
        EXPECT_TRUE(host->run_until_idle());
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(host->exists("/data/t") ? host->text("/data/t") : "-", c.text);
        EXPECT_EQ(host->attribute("/data/t", "colour"), c.colour);
        EXPECT_EQ(host->std_err(), c.error);
        EXPECT_EQ(host->text("/out/behind"), c.behind ? "behind" : "");
    }
}

// A target the set makes appears with its value: another client sees no
// empty one while the value is worked out; one that another writer made
// meanwhile is that writer's.
TEST_F(set_waiting, a_target_it_makes_appears_with_its_value) {
    struct made_case {
        char const* what;
        bool client_makes;
        std::string text, error;
    };
    std::vector<made_case> const cases = {
        {"made when it writes", false, "\"src\"", ""},
        {"made by another writer meanwhile", true, "client",
         "set: /data/fresh was changed by another writer meanwhile; left as it is\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host->with_document([](trevo::node const& root) {
            for (char const* gone : {"/data/fresh", "/out/behind"})
                if (trevo::node const n = trevo::treeutil::get_entry(root, gone)) n->parent()->remove_child(n);
            return 0;
        });
        host->clear_std_streams();
        bool seen_meanwhile = true;
        schedule(R"(<set><path>/data/fresh</path><transient_backing>true</transient_backing>)",
                 [&](trevo::node const& root) {
                     seen_meanwhile = static_cast<bool>(trevo::treeutil::get_entry(root, "/data/fresh"));
                     if (c.client_makes)
                         trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "/data/fresh"),
                                                          "client");
                 });
        EXPECT_TRUE(host->run_until_idle());
        EXPECT_FALSE(seen_meanwhile);
        EXPECT_EQ(host->text("/data/fresh"), c.text);
        EXPECT_EQ(host->attribute("/data/fresh", "backing"), c.client_makes ? "" : "transient");
        EXPECT_EQ(host->std_err(), c.error);
        EXPECT_EQ(host->text("/out/behind"), "behind");
    }
}

TEST_F(set_waiting, a_reset_meanwhile_lets_go_of_it) {
    schedule("<set><path>/data/t</path>", [this](trevo::node const&) { host->engine().reinitialize_later(); });
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(host->text("/data/t"), "old");
    EXPECT_FALSE(host->exists("/out/behind"));
}

TEST_F(set_waiting, the_engine_may_end_while_it_waits) {
    // A value long enough that its escape is still under way.
    host->with_document([](trevo::node const& root) {
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/src"), std::string(4 << 20, '"'));
        return 0;
    });
    schedule("<set><path>/data/t</path>", [](trevo::node const&) {});
    host->clock()->advance(kerrow::timedelta::seconds(2));
    for (int k = 0; k < 100 && !host->phases_wait(); ++k) host->engine().run(false, true);
    EXPECT_TRUE(host->phases_wait());
    host.reset();
}

} // namespace
} // namespace tollary::schedule::testing
