/*
 * Checks the fixed view of an element from which the preparation code reads, and the step that
 * writes an element's data back into the document. The snapshot tests build a small document, take
 * an element_snapshot and look up leaves, texts and payload fields through it; one of them reads
 * from a second thread while the document changes. The data_subtree_preparer tests go through
 * prepare_element, which assembles templates and snapshot, runs the preparer and returns the
 * resulting data as XML, so that two runs can be compared.
 */
#include "prepare/element_snapshot.hpp"

#include <gtest/gtest.h>

#include "morflib/namespaces.hpp"
#include "prepare/data_subtree_preparer.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "sequencer/text_access.hpp"
#include <atomic>
#include <thread>

using namespace tollary::plugin::prepare;
using namespace tollary::plugin::prepare::detail;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;
namespace snap = tollary::trevo::treeutil::snapshot;

namespace {

// (sub-path, value) of every recorded leaf, in walk order.
std::vector<std::pair<std::string, std::string>> leaves(element_snapshot const& s) {
    std::vector<std::pair<std::string, std::string>> result;
    auto prefix = s.path() + "/data/";
    s.for_each_data_leaf([&](trevo::const_node_data_ptr const& leaf) {
        // The start is clamped to the path's length because substr throws when it lies beyond the
        // end. A leaf whose path is shorter than the prefix then gets an empty name.
        result.emplace_back(s.path_of(leaf).substr(std::min(prefix.size(), s.path_of(leaf).size())), s.value_of(leaf));
    });
    return result;
}

using pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(element_snapshot, leaf_walk) {
    // The walk goes down through entries until it meets one that begins with text. That entry is
    // the leaf, so for t the value is lead and the entry inner below it is not visited. An element
    // without a data entry yields no leaves.
    struct row {
        char const* what;
        std::string data;
        pairs expected;
    } rows[] = {
        {"flat entries", R"(<entry name="data"><entry name="a">1</entry><entry name="b">2</entry></entry>)",
         {{"a", "1"}, {"b", "2"}}},
        {"nested entries",
         R"(<entry name="data"><entry name="g"><entry name="x">1</entry><entry name="y">2</entry></entry></entry>)",
         {{"g/x", "1"}, {"g/y", "2"}}},
        {"first child text", R"(<entry name="data"><entry name="t">lead<entry name="inner">no</entry></entry></entry>)",
         {{"t", "lead"}}},
        {"no data", "", {}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        test_document d(R"(<entry><entry name="e">)" + r.data + "</entry></entry>");
        element_snapshot s({}, d.at("/e"));
        EXPECT_EQ(leaves(s), r.expected);
        EXPECT_EQ(s.has_data(), !r.data.empty());
    }
}

TEST(element_snapshot, text_only_data_is_the_single_leaf_and_lookups_by_snapshot) {
    test_document d(R"(<entry><entry name="e"><entry name="data">plain</entry>)"
                    R"(<entry name="quenby_command_string">cmd<x/>s</entry></entry></entry>)");
    element_snapshot s({}, d.at("/e"));
    // This snapshot is taken separately from s and still finds its leaf there.
    auto data = d.at("/e/data")->create_snapshot();
    EXPECT_EQ(s.value_of(data), "plain");
    EXPECT_EQ(s.path_of(data), "/e/data/");
    // A node that is not a recorded leaf gives an empty value, not an error.
    EXPECT_EQ(s.value_of(d.at("/e")->create_snapshot()), "");
    EXPECT_TRUE(s.has_quenby_command_string());
    // The text on both sides of the nested x element is joined: cmd and s make cmds.
    EXPECT_EQ(s.quenby_command_string(), "cmds");
    EXPECT_FALSE(s.data_sequence());
    EXPECT_EQ(snapshot_child_text(s.snapshot(), "data"), "plain");
    EXPECT_EQ(snapshot_child_text(s.snapshot(), "none/x"), "");
    EXPECT_EQ(field_value_or_override(s, {}, data), "plain");
    // The override is found under the key data, and the second string of its pair replaces the
    // leaf's value plain. With an empty map the leaf's own value is used.
    EXPECT_EQ(field_value_or_override(s, {{"data", {"p", "over"}}}, data), "over");
}

TEST(element_snapshot, image_prefix_of_a_field) {
    test_document d(R"(<entry><entry name="f" image_prefix="/img/">x</entry></entry>)");
    EXPECT_EQ(image_prefix_of(field_record(d.at("/f")->create_snapshot(), nullptr, "f", "image")), "/img/");
    // A default record has no node to read the attribute from, which must give an empty prefix.
    EXPECT_EQ(image_prefix_of(field_record()), "");
}

TEST(element_snapshot, payload_field_gives_the_atom_entry_id) {
    test_document d(R"(<entry><entry name="e"/></entry>)");
    std::string const atom = "http://www.w3.org/2005/Atom";
    // The entry is written with the prefix a, so a search for the literal tags entry and id would
    // not find it.
    std::string const entry = "<a:entry xmlns:a='" + atom + "'><a:id>urn:asset:7</a:id></a:entry>";
    tollary::schedule::set_string(d.at("/e"), "payload_xml",
                                  std::string("<payload xmlns='") + morflib::MORF_NAMESPACE + "'>" +
                                      "<field name='img'><value>" + entry + "</value></field>" +
                                      "<field name='g'><field name='inner'><value>" + entry + "</value></field></field>" +
                                      "<field name='plain'><value>text</value></field></payload>");
    element_snapshot s({}, d.at("/e"));
    // A dot in the name steps into a nested field, so g.inner is the field inner within g. The
    // result is the id of the Atom entry in the value. A field holding only text gives an empty
    // string, the same as a field that does not exist.
    EXPECT_EQ(s.payload_field_value("img"), "urn:asset:7");
    EXPECT_EQ(s.payload_field_value("g.inner"), "urn:asset:7");
    EXPECT_EQ(s.payload_field_value("g.missing"), "");
    EXPECT_EQ(s.payload_field_value("plain"), "");
    EXPECT_EQ(s.payload_field_value("none"), "");
}

TEST(element_snapshot, payload_without_id_is_never_parsed) {
    test_document d(R"(<entry><entry name="e"><entry name="payload_xml">&lt;payload/&gt;</entry></entry></entry>)");
    element_snapshot s({}, d.at("/e"));
    EXPECT_EQ(s.payload_field_value("a.b"), "");
    EXPECT_EQ(s.payload_field_value("a"), "");
    morflib::payload empty;
    // The double dot leaves an empty name between a and b; on a payload without fields the result
    // is null.
    EXPECT_EQ(resolve_payload_field("a..b", empty), nullptr);
}

TEST(element_snapshot, reads_from_another_thread_see_the_old_values) {
    test_document d(R"(<entry><entry name="e"><entry name="data"><entry name="a">old</entry></entry></entry></entry>)");
    auto s = std::make_shared<element_snapshot const>(tollary::schedule::item(), d.at("/e"));
    // Taken before the reader starts, so the thread works on snapshots only and never touches a
    // live node that is being changed.
    auto leaf = d.at("/e/data/a")->create_snapshot();
    // The writer waits for started, so the reader is already running when the changes begin. The
    // counters are atomic because both threads use them; mismatches are counted in the reader and
    // checked after the join.
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> wrong{0}, reads{0};
    std::thread reader([&] {
        // Bounded: at most a million reads, and at least one after the writer is done.
        for (int i = 0; i < 1000000; ++i) {
            started = true;
            // The flag has to be read before the values. Read afterwards, it could end the loop on
            // a read that began before the last change.
            bool last = done;
            // Two routes to the same text, the recorded leaf and a walk through the snapshot tree,
            // each have to give old, hence oldold.
            auto seen = s->value_of(leaf) + snap::simple_flatten(snap::get_entry(s->snapshot(), "data/a"));
            if (seen != "oldold") ++wrong;
            ++reads;
            if (last) break;
        }
    });
    while (!started) std::this_thread::yield();
    // The test thread holds the document lock and keeps changing the element.
    for (int i = 0; i < 200; ++i) tollary::schedule::set_string(d.at("/e"), "data/a", "new" + std::to_string(i));
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/e/data/a")), "new199");
}

namespace {

// The order of the fields matters, since sequence values are handed out along it: title, a.b and
// subtitle of t, then title and image of u.
std::string const TEMPLATES = R"(<entry name="lib"><entry name="t"><entry name="plexo"/><entry name="data">)"
                              R"(<entry name="title"/><entry name="a.b"/><entry name="subtitle"/></entry></entry>)"
                              R"(<entry name="u"><entry name="plexo"/><entry name="data">)"
                              R"(<entry name="title"/><entry name="image"/></entry></entry></entry>)";

// What one run leaves behind. integrated is empty if the element has no data_sequence.
struct prepared {
    std::string data_xml;
    std::string integrated;
};

prepared prepare_element(test_document& d, std::vector<std::string> const& templates) {
    auto element = d.at("/e");
    // The list keeps the order of the given paths, which decides the template that receives the
    // first sequence values.
    auto list = std::make_shared<std::vector<scene_info_element_ptr>>();
    for (auto const& t : templates)
        list->push_back(std::make_shared<scene_info_element>(d.at(t), tollary::schedule::item(), std::string()));
    data_subtree_preparer p(element, std::make_shared<subentry>(element, "data"), list,
                            std::make_shared<element_snapshot const>(tollary::schedule::item(), element));
    p.collect_entry_data();
    return {trevo::treeutil::element_to_xml(d.at("/e/data")), d.at("/e/data_sequence") ? d.at("/e/data_sequence")->get_attribute("integrated") : ""};
}

} // namespace

TEST(data_subtree_preparer, data_sequence_into_named_fields) {
    test_document d("<entry>" + TEMPLATES +
                    R"(<entry name="e"><entry name="data"><entry name="keep">k</entry></entry>)"
                    R"(<entry name="data_sequence"><v>Title</v><v>Sub</v><v value="no">skipped</v><v>Img</v></entry>)"
                    R"(</entry></entry>)");
    auto first = prepare_element(d, {"/lib/t", "/lib/u"});
    // The sequence is marked as integrated once its values have been moved into named fields.
    EXPECT_EQ(first.integrated, "yes");
    auto data = d.at("/e/data");
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/e/data/title")), "Title");
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/e/data/subtitle")), "Sub");
    // "no" consumed u's title; the image got the next child.
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/e/data/image")), "Img");
    // The name with a dot is skipped without using up a value; otherwise Sub would have ended here
    // and not in subtitle.
    EXPECT_FALSE(d.at("/e/data/a.b"));
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/e/data/keep")), "k");
    // The rebuilt entry is the element's last child.
    EXPECT_EQ(trevo::node(d.at("/e")->last_child()), data);
    // The second run finds the named fields and the integrated mark already in place, and must
    // neither shift nor duplicate values.
    auto second = prepare_element(d, {"/lib/t", "/lib/u"});
    EXPECT_EQ(second.data_xml, first.data_xml);
}

TEST(data_subtree_preparer, an_element_without_data_gets_an_empty_one) {
    test_document d("<entry>" + TEMPLATES + R"(<entry name="e"><entry name="x"/></entry></entry>)");
    prepare_element(d, {"/lib/t"});
    auto data = d.at("/e/data");
    ASSERT_TRUE(data);
    // The template declares three fields, but without a sequence none of them is created.
    EXPECT_EQ(data->number_of_children(), 0u);
    EXPECT_EQ(trevo::node(d.at("/e")->last_child()), data);
}
