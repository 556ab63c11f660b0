// The reference plug-in in a whole engine: the actor's immediate and
// delayed runs, the filter's fallbacks, the varnode form and the iterator.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

using trevo::treeutil::get_entry;

// Wraps `init` as the entry /logic/init, so a ref named r in it has the path /logic/init/r that
// the expected log texts spell out. `rest` lands beside the logic element, directly below the
// root, so a show element in it is reached as /show.
std::string doc(std::string const& init, std::string const& rest = "", int log_level = 100) {
    return "<entry><scheduler><log_level>" + std::to_string(log_level) + "</log_level></scheduler>" +
           "<logic><entry name=\"init\">" + init + "</entry></logic>" + rest + "</entry>";
}

// `vars` names the variables that the probe writes to its "seen" attribute; one without a value
// shows up empty there. The tests read "pre" as "1" once the probe has run and as "" while it has
// not.
std::string const probe_target = R"(<show><entry name="target"><varprobe name="p" vars="a,b,ignore_missing"/></entry></show>)";

TEST(ref_actor, an_existing_target_runs_at_once_without_waiting) {
    // The ref's own a="1" must arrive as a variable at the target. Nobody sets b, so it stays
    // empty in "seen".
    plugin_test_host host(doc(R"(<ref name="r" a="1">/show/target</ref>)", probe_target), {"ref", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/show/target/p", "pre"), "1");
    EXPECT_EQ(host.attribute("/show/target/p", "seen"), "{a=1,b=,ignore_missing=}");
    // "pre" would also be "1" after a delayed run, so the two absent log lines are what prove the
    // immediate one.
    EXPECT_FALSE(host.log_contains("Delaying ref")) << host.log();
    EXPECT_FALSE(host.log_contains("TASK delayed ref")) << host.log();
}

TEST(ref_actor, a_missing_target_waits_for_the_graph_and_runs_when_it_arrives) {
    // Nothing exists at /data/later when init runs, and the path is absolute, which is the case
    // that waits for the graph.
    plugin_test_host host(doc(R"(<ref name="r">/data/later</ref>)"), {"ref", "varprobe"});
    host.start();
    host.run_until(2);
    // Checked at 2, before the insertion, so the wait has demonstrably begun and the target is not
    // there yet.
    EXPECT_TRUE(host.log_contains("Delaying ref '/logic/init/r' until complete.\n")) << host.log();
    EXPECT_FALSE(host.exists("/data/later"));

    // The entry and its probe arrive in one insertion, between 2 and 3 and so well inside the five
    // seconds of waiting.
    host.insert("/data", R"(<entry name="later"><varprobe name="p"/></entry>)");
    host.run_until(3);
    EXPECT_TRUE(host.log_contains("TASK delayed ref\n"));
    EXPECT_EQ(host.attribute("/data/later/p", "pre"), "1");

    // The cancellation still comes at its time, finds nothing to cancel
    // and only lets its item go.
    host.run_until(10);
    EXPECT_FALSE(host.log_contains("canceled")) << host.log();
    EXPECT_TRUE(host.log_contains("TASK safe item delete\n"));
    // Still "1" at 10: passing the time of the cancellation did not run the target once more.
    EXPECT_EQ(host.attribute("/data/later/p", "pre"), "1");
}

TEST(ref_actor, a_graph_still_incomplete_after_five_seconds_is_given_up) {
    plugin_test_host host(doc(R"(<ref name="r">/data/never</ref>)"), {"ref", "varprobe"});
    host.start();
    // The stops at 4.5 and 6 bracket the limit of five seconds: no cancellation before it, one
    // shortly after. Moving either stop across 5 would break the test.
    host.run_until(4.5);
    EXPECT_FALSE(host.log_contains("canceled"));
    host.run_until(6);
    EXPECT_TRUE(host.log_contains("Delayed ref '/logic/init/r' canceled after failing to complete graph.\n"))
        << host.log();

    // A completion after that takes nothing.
    host.insert("/data", R"(<entry name="never"><varprobe name="p"/></entry>)");
    host.run_until(10);
    // Two independent signs that the late entry is ignored: no delayed task in the log, and a
    // probe left unmarked.
    EXPECT_FALSE(host.log_contains("TASK delayed ref\n"));
    EXPECT_EQ(host.attribute("/data/never/p", "pre"), "");
}

// The target exists from the start, as in the first test, where a plain ref runs at once. Here no
// "Delaying ref" is logged, since nothing is missing, yet the run still goes through the delayed
// task.
TEST(ref_actor, the_deprecated_name_always_waits_for_a_task) {
    plugin_test_host host(doc(R"(<deprecated_behavior_for_ref name="r">/show/target</deprecated_behavior_for_ref>)",
                              probe_target),
                          {"ref", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_FALSE(host.log_contains("Delaying ref"));
    EXPECT_TRUE(host.log_contains("TASK delayed ref\n"));
    EXPECT_EQ(host.attribute("/show/target/p", "pre"), "1");
}

// An attribute sets a variable that has no value higher up; the deprecated
// name always overrides it. ignore_missing never becomes a variable.
struct attribute_case {
    // Element name of the reference, written into both its opening and its closing tag.
    char const* tag;
    // Exact "seen" text of the probe, so the order of names is that of its `vars` list.
    char const* seen;
};

class ref_attributes : public ::testing::TestWithParam<attribute_case> {};

TEST_P(ref_attributes, become_item_variables) {
    std::string const tag = GetParam().tag;
    // The env element supplies a="outer" from above, while b has no outer value. With ref the
    // result is a=outer and b=2; with the deprecated name a becomes inner. ignore_missing="yes" is
    // given in both cases and must still read as empty, which is why the probe lists it.
    plugin_test_host host(doc(R"(<env a="outer"><)" + tag + R"( a="inner" b="2" ignore_missing="yes">/show/target</)" +
                                  tag + "></env>",
                              probe_target),
                          {"ref", "env", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/show/target/p", "seen"), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(cases, ref_attributes,
                         ::testing::Values(attribute_case{"ref", "{a=outer,b=2,ignore_missing=}"},
                                           attribute_case{"deprecated_behavior_for_ref",
                                                          "{a=inner,b=2,ignore_missing=}"}));

TEST(ref_actor, a_relative_path_found_from_the_root_is_followed_with_a_warning) {
    // The path is written without a slash. Read from /logic/init/r it would name a child of the
    // ref, and there is none, so it can be found from the root alone.
    plugin_test_host host(doc(R"(<ref name="r">show/target</ref>)", probe_target), {"ref", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/show/target/p", "pre"), "1");
    EXPECT_TRUE(host.log_contains("Path missing leading slash (/) at:/logic/init/r: <ref name=\"r\">")) << host.log();
}

TEST(ref_actor, fallback_ref_is_tried_when_the_path_finds_nothing) {
    // The main path matches neither below the ref nor below the root, so a marked probe must come
    // from fallback_ref.
    plugin_test_host host(doc(R"(<ref name="r" fallback_ref="/show/target">nothing/here</ref>)", probe_target),
                          {"ref", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/show/target/p", "pre"), "1");
    // A fallback that succeeds also silences the report about the first path.
    EXPECT_FALSE(host.log_contains("no entry named"));
}

TEST(ref_actor, an_empty_path_schedules_nothing_and_says_nothing) {
    plugin_test_host host(doc(R"(<ref name="r"/>)"), {"ref"});
    host.start();
    // Runs past the five-second limit, so a wait that had been started without a log line would
    // have reached its cancellation by now.
    host.run_until(10);
    EXPECT_FALSE(host.log_contains("no entry named"));
    EXPECT_FALSE(host.log_contains("Delaying"));
    EXPECT_EQ(host.std_err(), "");
}

// A missing target is reported at level 20, or at 95 with ignore_missing.
struct missing_case {
    // The level goes into the document's scheduler settings and decides which reports reach the
    // log.
    int log_level;
    bool ignore_missing;
    bool reported;
};

class ref_missing : public ::testing::TestWithParam<missing_case> {};

TEST_P(ref_missing, target_is_reported_at_its_level) {
    missing_case const c = GetParam();
    std::string const attr = c.ignore_missing ? R"( ignore_missing="yes")" : "";
    // A path without a leading slash is expected to be reported by 3, sooner than the five seconds
    // that a missing absolute path is given above.
    plugin_test_host host(doc(R"(<ref name="r")" + attr + ">nothing/here</ref>", "", c.log_level), {"ref"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.log_contains("no entry named nothing/here at:\n\t/logic/init/r: <ref "), c.reported)
        << host.log();
}

// At log level 50 the report at 20 passes and the one at 95 is held back; at 100 the one at 95
// passes as well. Hence true, false, true.
INSTANTIATE_TEST_SUITE_P(cases, ref_missing,
                         ::testing::Values(missing_case{50, false, true}, missing_case{50, true, false},
                                           missing_case{100, true, true}));

// -- varnode form ------------------------------------------------------------

std::string const environments = R"(<shows><entry name="a"><entry name="items">
      <varprobe name="first" vars="a"/></entry></entry></shows>
    <items><varprobe name="first"/></items>)";

struct varnode_case {
    char const* path;
    bool below_environment; // else the probe at /items/first runs
};

class ref_varnode : public ::testing::TestWithParam<varnode_case> {};

// The bound environment node is the item's own copy of /shows/a.
TEST_P(ref_varnode, resolves_below_the_bound_environment_node) {
    // A probe sits at the same relative place twice, below /shows/a and below the root, so the one
    // that is marked tells where the path was read from. The init entry is empty: nothing runs
    // until the test schedules its own item.
    plugin_test_host host(doc("", environments + std::string(R"(<data><ref name="r"><varnode>show</varnode>)") +
                                      GetParam().path + "</ref></data>"),
                          {"ref", "varprobe"});
    host.start();
    // The item is returned from the callback because the test needs it afterwards to reach its
    // bound node. The binding is set before schedule(), so it is in place when the ref looks up
    // the name in its varnode child.
    item i = host.with_document([&](trevo::node root) {
        item made(host.engine(), get_entry(root, "/data/r"), host.at(host.now()));
        made.set_env_node("show", get_entry(root, "/shows/a"));
        made.schedule();
        return made;
    });
    host.run_until(host.now() + 1);
    // Read through the item, since the run marks the item's copy and leaves the document's
    // /shows/a unmarked, as the last expectation checks.
    std::string const in_env = host.with_document([&](trevo::node) {
        return get_entry(i.env_node_ref("show"), "items/first")->get_attribute("pre");
    });
    EXPECT_EQ(in_env, GetParam().below_environment ? "1" : "");
    // The mirror of the line above: one of the two probes is marked and the other stays empty,
    // whichever case runs.
    EXPECT_EQ(host.attribute("/items/first", "pre"), GetParam().below_environment ? "" : "1");
    EXPECT_EQ(host.attribute("/shows/a/items/first", "pre"), "");
    // Drops the test's handle inside with_document; left to the end of the test body, it would be
    // released outside of it.
    host.with_document([&](trevo::node) { i = item(); });
}

// One leading "/" is dropped; a second one reads from the root.
INSTANTIATE_TEST_SUITE_P(cases, ref_varnode,
                         ::testing::Values(varnode_case{"/items/first", true}, varnode_case{"items/first", true},
                                           varnode_case{"//items/first", false}));

TEST(ref_varnode_form, an_unbound_name_is_reported_and_finds_nothing) {
    // No set_env_node call is made for "nobody". A probe does exist at /items/first, so its empty
    // "pre" below shows that an unbound name does not fall back to reading from the root.
    plugin_test_host host(doc("", environments + std::string(R"(<data><ref name="r"><varnode>nobody</varnode>)"
                                                             "items/first</ref></data>)")),
                          {"ref", "varprobe"});
    host.start();
    host.with_document([&](trevo::node root) { item(host.engine(), get_entry(root, "/data/r"), host.at(1)).schedule(); });
    host.run_until(3);
    EXPECT_NE(host.std_err().find("No environment node with name nobody found.\n"), std::string::npos);
    EXPECT_EQ(host.attribute("/shows/a/items/first", "pre"), "");
    EXPECT_EQ(host.attribute("/items/first", "pre"), "");
}

// -- filter ----------------------------------------------------------------------

struct filter_case {
    // Markup of the reference, placed inside /show/text; its attributes choose the fallback.
    char const* element;
    char const* text;
    bool reported;
};

class ref_filter : public ::testing::TestWithParam<filter_case> {};

TEST_P(ref_filter, gives_the_target_text_or_a_fallback) {
    // The second handler is also of type ref but carries a default of its own, and a reference
    // picks it with the instance attribute. The word entry nests another entry, so "hello world"
    // shows that the text of the target's descendants is included.
    plugin_test_host host(R"(<entry><scheduler>
          <handler name="ref_with_default" type="ref" default="entry"/>
        </scheduler><data><entry name="word">hello<entry name="more"> world</entry></entry></data>
        <show><entry name="text">)" + std::string(GetParam().element) +
                              "</entry></show></entry>",
                          {"ref"});
    host.start();
    std::string const text = host.with_document([&](trevo::node root) {
        return host.engine().create_context(get_entry(root, "/show/text")).flatten_children();
    });
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(host.std_err().find("Reference to undefined entry '/data/none' at:\n\t/show/text/ref: <ref>") !=
                  std::string::npos,
              GetParam().reported)
        << host.std_err();
}

// The relative path climbs from the ref itself: to text, to show, to the root, then down to
// data/word. For a missing target the reference's own default wins over the handler's,
// ignore_missing gives empty text without a report, and with none of these the text is empty and
// the report appears.
INSTANTIATE_TEST_SUITE_P(
    cases, ref_filter,
    ::testing::Values(filter_case{"<ref>/data/word</ref>", "hello world", false},
                      filter_case{"<ref>../../../data/word</ref>", "hello world", false},
                      filter_case{R"(<ref default="own" instance="ref_with_default">/data/none</ref>)", "own", false},
                      filter_case{R"(<ref instance="ref_with_default">/data/none</ref>)", "entry", false},
                      filter_case{R"(<ref ignore_missing="yes">/data/none</ref>)", "", false},
                      filter_case{"<ref>/data/none</ref>", "", true}));

TEST(ref_filter_nesting, a_reference_to_itself_ends) {
    plugin_test_host host(R"(<entry><show><entry name="text"><ref>/show/text</ref></entry></show></entry>)", {"ref"});
    host.start();
    std::string const error = host.with_document([&](trevo::node root) {
        // The exception is turned into text inside the callback, so the test can compare its
        // message; an empty result would mean that nothing was thrown.
        try {
            host.engine().create_context(get_entry(root, "/show/text")).flatten_children();
        } catch (std::runtime_error const& e) {
            return std::string(e.what());
        }
        return std::string();
    });
    // At once: the second time it meets its own target.
    EXPECT_EQ(error, "Reference cycle: /show/text/ref leads back into /show/text");
    // The loop must end through the cycle check and not through the report about nesting.
    EXPECT_EQ(host.std_err().find("References nested"), std::string::npos) << host.std_err();
}

// -- iterator --------------------------------------------------------------------

struct iterated {
    // The starting values are ones the tests do not accept: they expect a present iterator, one
    // that is not endless, san_failed, and a non-empty list. A null iterator, which leaves them
    // untouched, therefore cannot pass.
    bool null = true;
    bool endless = true;
    san_result next = san_set;
    std::vector<std::string> monitored;
};

// Finds the iterator for the element at `path` in a fresh context and asks it whether it ends,
// whether it accepts "x" and what it monitors. Nodes are turned into path strings before the
// callback returns, so the result holds no document nodes.
iterated iterate(plugin_test_host& host, std::string const& path) {
    return host.with_document([&](trevo::node root) {
        trevo::node const element = get_entry(root, path);
        node_iterator it = host.engine().find_iterator_for(element, host.engine().create_context(element));
        iterated r;
        r.null = it.is_null();
        if (r.null) return r;
        r.endless = it.impl()->endless();
        r.next = it.impl()->set_as_next("x");
        std::vector<trevo::node> nodes;
        it.impl()->get_monitor_nodes(nodes);
        for (auto const& n : nodes) r.monitored.push_back(trevo::treeutil::path(n));
        return r;
    });
}

// /data/to_inner is itself a ref to /data/inner, so the tests can tell the direct target from the
// end of the chain. From /show/relative a single ".." reaches only /show, which has no data child;
// that path needs a starting point one level below the root.
std::string const iterator_doc = R"(<entry><scheduler><log_level>100</log_level></scheduler>
    <data><entry name="inner">x</entry><ref name="to_inner">/data/inner</ref></data>
    <show><ref name="missing">/data/none</ref><ref name="empty"/>
      <ref name="outer">/data/to_inner</ref><ref name="relative">../data/to_inner</ref>
      <ref name="self">/show/self</ref></show></entry>)";

TEST(ref_iterator, without_a_target_it_has_no_delegate) {
    plugin_test_host host(iterator_doc, {"ref"});
    host.start();
    iterated const r = iterate(host, "/show/missing");
    // A missing target still yields an iterator, not a null one: it ends, refuses "x" and monitors
    // a single node whose path reads "#".
    ASSERT_FALSE(r.null);
    EXPECT_FALSE(r.endless);
    EXPECT_EQ(r.next, san_failed);
    EXPECT_EQ(r.monitored, std::vector<std::string>{"#"});

    // Emptied so that the message expected next can only stem from the ref with the empty path.
    host.clear_log();
    EXPECT_FALSE(iterate(host, "/show/empty").endless);
    EXPECT_TRUE(host.log_contains("Flatten resulted in empty path for iterator.\n"));
}

TEST(ref_iterator, delegates_to_the_iterator_of_its_target_read_from_the_settings_element) {
    plugin_test_host host(iterator_doc, {"ref"});
    host.start();
    // /data/to_inner and not /data/inner: the first target is what gets monitored, although it is
    // a reference too.
    EXPECT_EQ(iterate(host, "/show/outer").monitored, std::vector<std::string>{"/data/to_inner"});
    EXPECT_EQ(iterate(host, "/show/relative").monitored, std::vector<std::string>{"/data/to_inner"});
}

TEST(ref_iterator, a_reference_to_itself_ends) {
    plugin_test_host host(iterator_doc, {"ref"});
    host.start();
    iterated const r = iterate(host, "/show/self");
    // At once, without a delegate: its target is the element being iterated.
    EXPECT_EQ(r.monitored, std::vector<std::string>{"#"});
    EXPECT_EQ(r.next, san_failed);
    // iterate() asks the iterator several questions, yet the cycle may be logged just once.
    EXPECT_EQ(host.log_count("Reference cycle: /show/self leads back into /show/self\n"), 1u) << host.log();
    EXPECT_FALSE(host.log_contains("References nested")) << host.log();
}

TEST(ref_plugin, declares_both_handler_entries_and_marks_them_dynamic) {
    // The document is empty, so the /scheduler entries checked below must have been put there by
    // the plug-in.
    plugin_test_host host("<entry/>", {"ref"});
    host.start();
    for (char const* name : {"ref", "deprecated_behavior_for_ref"}) {
        EXPECT_EQ(host.attribute(std::string("/scheduler/") + name, "type"), name);
        EXPECT_EQ(host.attribute(std::string("/scheduler/") + name, "config"), "dynamic");
    }
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
