// The set actor: values written into the tree, the create rules and the
// phase the element chooses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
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

} // namespace
} // namespace tollary::schedule::testing
