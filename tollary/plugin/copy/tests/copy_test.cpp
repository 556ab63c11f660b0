// The copy actor: an entry replaced by a deep copy of another, in post.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The source holds a handful of nodes, far below the 2000 of `copy_pieces.at_once`, so these tests
// take the branch of post() that copies on the loop at once. The slot's `old` attribute and
// `stale` child tell a replacement from a merge: both must be gone afterwards.
std::string const copy_document = R"(<entry>
    <scheduler><log_level>90</log_level></scheduler>
    <templates><entry name="lower" style="bold" layer="2"><line>Name</line><line>Title</line></entry></templates>
    <show><entry name="slot" old="yes"><stale/></entry></show>
    <ops/>
  </entry>)";

// SetUp() lets the engine settle first and then clears the streams and the log, so that the
// assertions see only what the test's own copy wrote.
struct copy_actor : ::testing::Test {
    plugin_test_host host{copy_document, {"copy"}};
    void SetUp() override {
        host.start();
        host.run_until_idle();
        host.clear_std_streams();
        host.clear_log();
    }

    // Runs one `copy` element to its end.
    void run(std::string const& element_xml) {
        trevo::node element = host.insert("/ops", element_xml);
        // The item is scheduled a little ahead of the host's present time; running until idle
        // carries it through its post phase, so the tree can be checked as soon as run() returns.
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(host.now() + 10)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
    }
};

TEST_F(copy_actor, replaces_the_destination_and_keeps_its_name) {
    run("<copy><from>/templates/lower</from><to>/show/slot</to></copy>");
    // `layer`, `style` and the lines come from the source, while replace() overwrites the copied
    // name "lower" with the destination's "slot".
    EXPECT_EQ(
        host.xml("/show"),
        R"(<show><entry layer="2" style="bold" name="slot"><line>Name</line><line name="line#2">Title</line></entry></show>)");
    EXPECT_TRUE(host.log_contains("Copied from: /templates/lower to: /show/slot\n"));
    // The source is as it was, and later changes to it do not reach the copy.
    EXPECT_EQ(host.attribute("/templates/lower", "name"), "lower");
    // If the copy shared nodes with its source, the slot would turn "thin" here too.
    host.with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/templates/lower")->set_attribute("style", "thin");
    });
    EXPECT_EQ(host.attribute("/show/slot", "style"), "bold");
}

TEST_F(copy_actor, runs_in_post_only) {
    run("<copy><from>/templates/lower</from><to>/show/slot</to></copy>");
    // pre() moves the item straight to the post queue, so no run phase is logged for it.
    EXPECT_TRUE(host.log_contains("POST /ops/copy "));
    EXPECT_FALSE(host.log_contains("RUN /ops/copy "));
}

TEST_F(copy_actor, creates_a_missing_destination_then_replaces_it) {
    // Neither `new` nor `place` exists: acquire_entry() makes both, and the copy then replaces the
    // empty `place` and takes its name.
    run("<copy><from>/templates/lower</from><to>/show/new/place</to></copy>");
    EXPECT_EQ(host.attribute("/show/new/place", "style"), "bold");
    EXPECT_EQ(host.text("/show/new/place/line"), "Name");
}

TEST_F(copy_actor, flattens_the_paths_for_the_item) {
    run("<copy><from>/templates/<entry>lower</entry></from><to>/show/<entry>slot</entry></to></copy>");
    EXPECT_EQ(host.attribute("/show/slot", "style"), "bold");
}

TEST_F(copy_actor, a_missing_source_logs_all_the_same_and_keeps_the_created_entries) {
    // The destination is made before the source is imported; with no duplicate, replace() returns
    // early and the new entry stays, empty.
    run("<copy><from>/templates/none</from><to>/show/made/here</to></copy>");
    EXPECT_TRUE(host.log_contains("Copied from: /templates/none to: /show/made/here\n"));
    EXPECT_TRUE(host.exists("/show/made/here"));
    EXPECT_EQ(host.attribute("/show/slot", "old"), "yes");
}

TEST_F(copy_actor, an_incomplete_definition_is_ignored) {
    std::string const before = host.xml("/show");
    // No `to`, an empty `from`, no `from`: post() returns before it resolves a path, so nothing is
    // created.
    for (std::string const element : {"<copy><from>/templates/lower</from></copy>",
                                      "<copy><from/><to>/show/slot</to></copy>", "<copy><to>/show/slot</to></copy>"}) {
        SCOPED_TRACE(element);
        host.clear_log();
        run(element);
        EXPECT_EQ(host.log_count("Incorrect definition of 'from' or 'to' in copy. Ignoring.\n"), 1u);
        EXPECT_FALSE(host.log_contains("Copied from:"));
        EXPECT_EQ(host.xml("/show"), before);
    }
}

TEST_F(copy_actor, a_relative_path_starts_at_the_document_node) {
    // From the document node the first step is the root element's own name.
    run("<copy><from>entry/templates/lower</from><to>entry/show/slot</to></copy>");
    EXPECT_EQ(host.attribute("/show/slot", "style"), "bold");
}

TEST_F(copy_actor, the_document_node_as_destination_leaves_the_tree_intact) {
    // The document node has no parent to be replaced in, so replace() hands the copy back
    // unplaced.
    run("<copy><from>/templates/lower</from><to>#document</to></copy>");
    EXPECT_TRUE(host.exists("/templates/lower"));
    EXPECT_TRUE(host.exists("/show/slot"));
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
