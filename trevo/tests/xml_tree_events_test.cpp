/*
 * Checks both directions between trees and XML events: a consumer that builds nodes from events,
 * and producers that walk a tree and emit them. The consumer tests call the event methods by hand
 * and look at what arrives under the parent given at construction. The producer tests traverse
 * into an event_log and compare the whole sequence, for plain, derived and snapshot producers.
 * Near the end a producer feeds a consumer directly, which copies a subtree. The sample tree and
 * sample_events describe the same thing and must be changed together.
 */
#include <gtest/gtest.h>

#include "trevo/xml/tree_consumer.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "xml_test_support.hpp"

namespace {

using namespace trevo_test;
using strings = std::vector<std::string>;

// Watches when children reach the parent.
class insertion_watch : public read_only_listener {
public:
    std::vector<std::pair<node, node>> inserted;
    void child_inserted(node const& p, node const& c) override { inserted.emplace_back(p, c); }
};

TEST(tree_consumer, builds_detached_elements_and_attaches_them_at_their_end) {
    tree t;
    node p = t.element("p", t.root);
    insertion_watch watch;
    // The listener is a local registered by its address, so it is removed again below while it
    // still exists.
    p->add_child_listener(&watch);

    tollary::trevo::tree_consumer c(t.doc, p);
    c.start_document();
    c.start_element("T");
    c.inspect_attribute("name", "N");
    c.add_attribute("name", "N");
    c.add_attribute("colour", "red");
    c.start_body();
    c.characters("hello");
    c.start_element("child");
    c.start_body();
    c.end_element("child");
    EXPECT_EQ(p->number_of_children(), 0u) << "nothing reaches the parent before the end of T";
    c.end_element("T");
    c.end_document();
    p->remove_child_listener(&watch);

    ASSERT_EQ(p->number_of_children(), 1u);
    node e(p->first_child());
    EXPECT_EQ(e->name(), "T");
    EXPECT_EQ(e->get_entry_name(), "N");
    EXPECT_EQ(e->get_attribute("colour"), "red");
    ASSERT_EQ(e->number_of_children(), 2u);
    EXPECT_EQ(e->first_child()->type(), node_types::text_node);
    EXPECT_EQ(e->first_child()->value(), "hello");
    EXPECT_EQ(e->last_child()->name(), "child");
    ASSERT_EQ(watch.inserted.size(), 1u) << "one insertion per top-level element";
    EXPECT_EQ(watch.inserted[0].second, e);
    EXPECT_EQ(watch.inserted[0].second->number_of_children(), 2u);
}

// Text outside any element has no element to wait for and becomes a child of the parent;
// child_names shows it as "_". An end with nothing open must not disturb what is already there.
TEST(tree_consumer, top_level_text_goes_to_the_parent_and_a_stray_end_is_ignored) {
    tree t;
    tollary::trevo::tree_consumer c(t.doc, t.root);
    c.start_document();
    c.characters("loose");
    c.end_element("never_started");
    c.end_document();
    EXPECT_EQ(child_names(t.root), strings{"_"});
    EXPECT_EQ(t.root->first_child()->value(), "loose");
}

// half and built were not ended, so they were not attached either. start_document has to forget
// them: otherwise whole would become a child of built and the root would stay empty.
TEST(tree_consumer, a_new_stream_forgets_elements_left_open_by_a_broken_one) {
    tree t;
    tollary::trevo::tree_consumer c(t.doc, t.root);
    c.start_document();
    c.start_element("half");
    c.start_element("built");
    // the stream breaks off here
    c.start_document();
    c.start_element("whole");
    c.end_element("whole");
    c.end_document();
    EXPECT_EQ(child_names(t.root), strings{"whole"});
}

// b is copied while x is open, then adds to and ends the element that a started. As copies work on
// one stack, two of them cannot build separate streams side by side.
TEST(tree_consumer, copies_share_the_stack_of_handles) {
    tree t;
    tollary::trevo::tree_consumer a(t.doc, t.root);
    a.start_element("x");
    tollary::trevo::tree_consumer b(a);
    b.add_attribute("k", "v");
    b.end_element("x");
    EXPECT_EQ(t.root->first_child()->get_attribute("k"), "v");
}

// An element with attributes set in descending order, a renamed child, a
// text and an element whose entry name equals its tag.
struct sample : tree {
    node e;
    sample() {
        e = element("e", root);
        // Set from last to first, so the sorted order in sample_events cannot come from the order
        // of insertion.
        e->set_attribute("zeta", "3");
        e->set_attribute("beta", "2");
        e->set_attribute("alpha", "1");
        node k = element("k", e);
        k->set_attribute("name", "renamed");
        text("words", e);
        element("plain", e);
    }
};

// After its start an element announces its direct children, then its attributes, and only then
// adds the attributes and opens its body. The renamed k has an "add name" line but no inspect line
// for it. plain has neither, because its entry name equals its tag.
strings const sample_events = {
    "start_document",
    "start e",
    "inspect_element k",
    "inspect_text words",
    "inspect_element plain",
    "inspect alpha=1",
    "inspect beta=2",
    "inspect zeta=3",
    "add alpha=1",
    "add beta=2",
    "add zeta=3",
    "body",
    "start k",
    "add name=renamed",
    "body",
    "end k",
    "text words",
    "start plain",
    "body",
    "end plain",
    "end e",
    "end_document",
};

TEST(tree_producer, emits_announcements_sorted_attributes_and_the_entry_name_last) {
    sample s;
    event_log log;
    tollary::trevo::tree_producer p;
    p.traverse(&log, s.e);
    EXPECT_EQ(log.lines, sample_events);
}

// "zz" sorts after "name", so finding the name last shows that it is put after the attributes and
// not sorted in among them.
TEST(tree_producer, entry_name_after_the_attributes_and_never_announced) {
    tree t;
    node e = t.element("e", t.root);
    e->set_attribute("name", "other");
    e->set_attribute("zz", "last attribute");
    event_log log;
    tollary::trevo::tree_producer().traverse(&log, e);
    EXPECT_EQ(log.lines, (strings{"start_document", "start e", "inspect zz=last attribute", "add zz=last attribute",
                                  "add name=other", "body", "end e", "end_document"}));
}

// The document node is walked like an element. Its entry name, #DOCUMENT, differs from its tag,
// #document, and is therefore added as a name.
TEST(tree_producer, the_document_node_is_emitted_under_its_own_name) {
    tree t;
    event_log log;
    tollary::trevo::tree_producer().traverse(&log, t.doc.as_node());
    EXPECT_EQ(log.lines, (strings{"start_document", "start #document", "inspect_element root", "add name=#DOCUMENT",
                                  "body", "start root", "body", "end root", "end #document", "end_document"}));
}

TEST(tree_producer, a_null_node_gives_only_the_frame) {
    event_log log;
    tollary::trevo::tree_producer().traverse(&log, node());
    EXPECT_EQ(log.lines, (strings{"start_document", "end_document"}));
}

// A derived producer that leaves out the children of elements tagged
// "secret" and calls the base for everything else.
class censoring_producer : public tollary::trevo::tree_producer {
protected:
    // The base comes back to this override for each child element, so "secret" is caught below
    // other elements too. The parent still announces it, as that happens before the child is
    // traversed.
    void traverse_element(node const& n) override {
        if (n->name() != "secret") return tree_producer::traverse_element(n);
        consumer->start_element(n->name());
        traverse_attributes(n);
        consumer->start_body();
        consumer->end_element(n->name());
    }
};

// No "inspect_text hidden" line is expected: the override skips the announcements of secret as
// well as its children.
TEST(tree_producer, derived_producers_change_single_elements) {
    tree t;
    node s = t.element("secret", t.root);
    t.text("hidden", s);
    t.element("visible", t.root);
    event_log log;
    censoring_producer().traverse(&log, t.root);
    EXPECT_EQ(log.lines, (strings{"start_document", "start root", "inspect_element secret", "inspect_element visible",
                                  "body", "start secret", "body", "end secret", "start visible", "body",
                                  "end visible", "end root", "end_document"}));
}

// With consumers that keep the tree (write_xml's pipeline) the producer
// reads the children in place instead of taking handles: the same events,
// document node and nesting included; a derived producer still has its
// own way.
TEST(tree_producer, consumers_that_keep_the_tree_get_the_same_events) {
    sample s;
    node deep = s.element("deep", s.element("mid", s.e));
    s.text("inner", deep);
    deep->set_attribute("name", "d");
    // Covers a subtree, the whole document, an element without element children and a null node,
    // so that each kind of start is compared between the two ways of walking.
    std::vector<node> const tops = {s.e, s.doc.as_node(), deep, node()};
    for (node const& top : tops) {
        event_log by_handles, in_place;
        tollary::trevo::tree_producer().traverse(&by_handles, top);
        tollary::trevo::tree_producer p;
        // Allowed here because event_log only stores lines and does not touch the tree while its
        // children are read in place.
        p.consumers_keep_tree(true);
        p.traverse(&in_place, top);
        p.traverse(&in_place, top); // reusable
        // in_place took two traversals in a row, so the expected events are the same list twice.
        // State left over from the first pass would show up in the second half.
        strings twice = by_handles.lines;
        twice.insert(twice.end(), by_handles.lines.begin(), by_handles.lines.end());
        EXPECT_EQ(in_place.lines, twice);
    }
    // Reading in place must not bypass an override: the text "hidden" is still neither announced
    // nor emitted.
    tree t;
    node secret = t.element("secret", t.root);
    t.text("hidden", secret);
    event_log censored;
    censoring_producer c;
    c.consumers_keep_tree(true);
    c.traverse(&censored, t.root);
    EXPECT_EQ(censored.lines, (strings{"start_document", "start root", "inspect_element secret", "body", "start secret",
                                       "body", "end secret", "end root", "end_document"}));
}

// alpha is changed after the snapshot was taken, yet alpha=1 is expected, so the events must come
// from the snapshot and not from the live element.
TEST(xmltree_producer, a_snapshot_gives_the_same_events_as_the_live_tree) {
    sample s;
    auto frozen = s.e->create_snapshot();
    s.e->set_attribute("alpha", "changed later");
    event_log log;
    tollary::trevo::xmltree_producer().traverse(&log, frozen);
    EXPECT_EQ(log.lines, sample_events);
}

// The target is a sibling of the element being copied, not a part of it, so the insertion does not
// change the subtree that is being walked.
TEST(tree_producer_and_consumer, producing_into_a_consumer_copies_the_subtree) {
    sample s;
    node target = s.element("copies", s.root);
    tollary::trevo::tree_consumer c(s.doc, target);
    tollary::trevo::tree_producer().traverse(&c, s.e);
    ASSERT_EQ(target->number_of_children(), 1u);
    EXPECT_EQ(tree_difference(s.e, target->first_child()), "");
}

TEST(backing_file_path, takes_the_path_of_file_targets_only) {
    tree t;
    node n = t.element("n", t.root);
    struct row {
        std::string backing, path;
    };
    for (row const& r : {row{"file:///srv/data/part.xml", "/srv/data/part.xml"}, row{"transient", ""},
                         row{"", ""}, row{"file:///", ""}, row{"file://host/x.xml", ""}, row{"FILE:///x", ""}}) {
        n->set_attribute("backing", r.backing);
        EXPECT_EQ(tollary::trevo::backing_file_path(n), r.path) << r.backing;
    }
    EXPECT_EQ(tollary::trevo::backing_file_path(node()), "");
}

} // namespace
