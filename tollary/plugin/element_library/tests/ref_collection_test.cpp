// Referenced and multiple collections.

#include <gtest/gtest.h>

#include <chrono>

#include "element_library/element_collection_impl.hpp"
#include "element_library/ref_collection.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

using element_collection_ns::detail::collection_factory;
using element_collection_ns::detail::multi_collection;
using element_collection_ns::detail::ref_collection;
using testing::test_document;

// The general collection over a node's own children, ids from "t"; an
// empty handle raises as the real factory does.
collection_factory test_factory(trevo::document const& doc) {
    // The document handle is captured by value, so the factory stays usable after the caller's
    // reference is gone.
    return [doc](trevo::node const& n) -> std::shared_ptr<element_collection> {
        if (!n) throw element_collection_not_found("Failed to create element collection, no collection path provided.");
        auto c = std::make_shared<element_collection_impl>(doc, trevo::treeutil::path(n));
        auto m = std::make_unique<playlist_manager>();
        m->set_id_resolver(std::make_shared<attribute_id_resolver>("t"));
        c->set_manager(std::move(m));
        c->set_element_creator(testing::test_element_creator());
        // The type carries the node's name, so "Test A" or "Test B" tells which collection
        // answered.
        c->set_collection_type("Test " + n->get_attribute("name"));
        return c;
    };
}

// Several elements share one id in these tests, so the path is what tells them apart.
std::vector<std::string> paths_of(std::vector<std::shared_ptr<generic_element>> const& elements) {
    std::vector<std::string> out;
    for (auto const& e : elements) out.push_back(e->get_path());
    return out;
}

// All three elements have the id "x", so finding the second one needs iteration. The holder's text
// is the path that a reference follows.
char const* const two_collections = R"(<entry>
  <show name="A"><element name="a1" t="x"/></show>
  <show name="B"><element name="b1" t="x"/><element name="b2" t="x"/></show>
  <holder name="holder">/A</holder>
</entry>)";

TEST(ref_collection, follows_the_path_text_through_the_same_object) {
    test_document d(two_collections);
    testing::memory_logger log;
    ref_collection r(d.at("/holder"), test_factory(d.doc), log.logger);
    EXPECT_EQ(r.get_collection_type(), "Test A");
    EXPECT_EQ(paths_of(r.get_elements()), std::vector<std::string>{"/A/a1"});
    EXPECT_EQ(r.get_node(), d.at("/A"));

    // Only the tree changes here; the same object must answer for B from the next call on.
    trevo::treeutil::set_simple_text(d.at("/holder"), "/B");
    EXPECT_EQ(r.get_collection_type(), "Test B");
    EXPECT_EQ(paths_of(r.get_elements()), (std::vector<std::string>{"/B/b1", "/B/b2"}));
    // Two elements with the same id are listed as one id.
    EXPECT_EQ(r.get_ids(), std::vector<std::string>{"x"});
    EXPECT_EQ(r.find_element("x")->get_path(), "/B/b1");
    EXPECT_EQ(r.find_element("y"), nullptr);
    // Continues behind the element that find_element gave: b1 first, then b2.
    EXPECT_EQ(r.find_next_element("x")->get_path(), "/B/b2");
    EXPECT_THROW(r.find_next_element(""), element_collection_not_found);
    // After the reset, a search starts at the first element again.
    r.reset_iteration();
    EXPECT_EQ(r.find_element("x")->get_path(), "/B/b1");
}

TEST(ref_collection, a_text_inserted_into_an_empty_target_is_followed) {
    test_document d(R"(<entry><show name="A"><element name="a1" t="x"/></show><holder name="holder"/></entry>)");
    testing::memory_logger log;
    ref_collection r(d.at("/holder"), test_factory(d.doc), log.logger);
    // A target without text is no error: the reference is built, refers to nothing and logs that.
    EXPECT_TRUE(log.target->contains("Update ref_collection to refer to empty path.\n"));
    // The path arrives as a new child node and not as a changed value, so the reference has to
    // notice both kinds of change.
    d.at("/holder")->insert_before(d.doc->create_text_node("/A"), trevo::node());
    EXPECT_EQ(r.get_collection_type(), "Test A");
}

TEST(ref_collection, broken_paths_answer_empty_and_log) {
    test_document d(two_collections);
    testing::memory_logger log;
    ref_collection r(d.at("/holder"), test_factory(d.doc), log.logger);
    trevo::treeutil::set_simple_text(d.at("/holder"), "/nowhere");
    // The line is there before any read, so the path is followed when the text changes and not at
    // the next call.
    EXPECT_TRUE(log.target->contains("Failed to update ref_collection to \"/nowhere\". Failed to create element "
                                     "collection, no collection path provided.\n"));
    // Cleared so that the line looked for next can only come from the read itself.
    log.target->clear();
    EXPECT_TRUE(r.get_ids().empty());
    std::string const message = "Referenced collection at path \"/nowhere\" does not existed.\n";
    EXPECT_EQ(log.text().find(message) != std::string::npos, true);
    try {
        // Reading the elements raises, while reading the ids only logs and answers empty. Both use
        // the same message, line break included.
        r.get_elements();
        ADD_FAILURE();
    } catch (element_collection_not_found const& e) {
        EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(r.find_element("x"), nullptr);
    EXPECT_THROW(r.find_next_element("x"), element_collection_not_found);
    EXPECT_EQ(r.get_collection_type(), "");
    EXPECT_EQ(r.get_updated(), "");
    EXPECT_EQ(r.get_node(), trevo::node());
    // Writes to a broken reference do nothing. If A were still held, removing "x" would take a1
    // away, so finding a1 afterwards shows that the old collection was let go.
    EXPECT_NO_THROW(r.add_element(testing::make_test_element(d.at("/A/a1"))));
    EXPECT_NO_THROW(r.remove_element("x"));
    EXPECT_NO_THROW(r.reset_iteration());
    EXPECT_TRUE(d.at("/A/a1"));

    // A path that leads back: following again.
    d.at("/holder")->first_child()->value("/A");
    EXPECT_EQ(r.get_collection_type(), "Test A");
}

TEST(ref_collection, an_emptied_text_logs_at_level_50) {
    // The line needs a log level of at least 50; at 40 the reference empties in the same way but
    // says nothing.
    for (int level : {40, 50}) {
        test_document d(two_collections);
        testing::memory_logger log(level);
        ref_collection r(d.at("/holder"), test_factory(d.doc), log.logger);
        EXPECT_EQ(r.get_collection_type(), "Test A");
        d.at("/holder")->first_child()->value("");
        EXPECT_EQ(log.target->contains("Update ref_collection to refer to empty path.\n"), level >= 50) << level;
        EXPECT_TRUE(r.get_ids().empty());
        EXPECT_EQ(r.get_collection_type(), "");
    }
}

// Raises for ids it does not have, as group elements do.
class raising_collection : public element_collection {
public:
    std::vector<std::string> get_ids() override { return {}; }
    void add_element(std::shared_ptr<generic_element>) override {}
    void update_element(std::shared_ptr<generic_element>, std::shared_ptr<generic_element>) override {}
    void remove_element(std::string const&) override {}
    std::vector<std::shared_ptr<generic_element>> get_elements() override { return {}; }
    std::string get_collection_type() override { return "Group Collection"; }
    std::string get_updated() override { return {}; }
    void reset_iteration() override {}
    trevo::node get_node() override { return {}; }
    // The one method here that raises; the others give fixed answers.
    std::shared_ptr<generic_element> find_element(std::string const& id) override {
        throw element_collection_not_found("no " + id);
    }
    std::shared_ptr<generic_element> find_next_element(std::string const&) override { return nullptr; }
};

TEST(ref_collection, an_inner_collection_that_raises_gives_no_element) {
    test_document d(two_collections);
    // The factory ignores its node, so the reference always holds the raising collection. The null
    // logger shows that a reference can work without one.
    ref_collection r(d.at("/holder"), [](trevo::node const&) { return std::make_shared<raising_collection>(); },
                     nullptr);
    EXPECT_EQ(r.get_collection_type(), "Group Collection");
    // The inner exception is turned into "not found", so callers of a reference need only check
    // for null.
    EXPECT_EQ(r.find_element("x"), nullptr);
    EXPECT_FALSE(r.contains("x"));
}

TEST(ref_collection, an_empty_target_never_follows) {
    test_document d(two_collections);
    testing::memory_logger log;
    // With no target node there is no text to watch. The problem is logged once at the start, and
    // later calls answer as for an empty collection.
    ref_collection r(trevo::node(), test_factory(d.doc), log.logger);
    EXPECT_EQ(log.text().find("Failed to create ref_collection. Collection path does not exist\n") !=
                  std::string::npos,
              true);
    EXPECT_TRUE(r.get_ids().empty());
    EXPECT_EQ(r.find_element("x"), nullptr);
}

TEST(ref_collection, the_listener_goes_with_the_object) {
    test_document d(two_collections);
    {
        // The reference ends with this block. The change below would call into a destroyed object
        // if its listener were still registered.
        ref_collection r(d.at("/holder"), test_factory(d.doc), nullptr);
    }
    EXPECT_NO_THROW(trevo::treeutil::set_simple_text(d.at("/holder"), "/B")) << "no listener left behind";
}

TEST(multi_collection, reads_go_through_all_writes_to_the_primary) {
    test_document d(two_collections);
    auto const factory = test_factory(d.doc);
    auto const a = factory(d.at("/A"));
    auto const b = factory(d.at("/B"));
    auto m = std::make_shared<multi_collection>(a);
    m->add_collection(b);
    try {
        // A collection that contained itself would make each read call itself without end, so it
        // is refused.
        m->add_collection(m);
        ADD_FAILURE();
    } catch (element_collection_error const& e) {
        EXPECT_STREQ(e.what(), "Attempting to add self to collection");
    }
    EXPECT_EQ(m->get_ids(), std::vector<std::string>{"x"});
    EXPECT_EQ(paths_of(m->get_elements()), (std::vector<std::string>{"/A/a1", "/B/b1", "/B/b2"}));
    // Type and node come from the primary collection alone, unlike the ids and elements above.
    EXPECT_EQ(m->get_collection_type(), "Test A");
    EXPECT_EQ(m->get_node(), d.at("/A"));

    // With no find before it, the iteration starts behind the first match: a1 is skipped, then
    // come b1 and b2 across the border between the collections. The end is reported once as null,
    // and a further call raises until the iteration is reset.
    EXPECT_EQ(m->find_next_element("x")->get_path(), "/B/b1");
    EXPECT_EQ(m->find_next_element("x")->get_path(), "/B/b2");
    EXPECT_EQ(m->find_next_element("x"), nullptr);
    try {
        m->find_next_element("x");
        ADD_FAILURE();
    } catch (element_collection_not_found const& e) {
        EXPECT_STREQ(e.what(), "Could not iterate element anymore for: x");
    }
    m->reset_iteration();
    EXPECT_EQ(m->find_element("x")->get_path(), "/A/a1");
    EXPECT_EQ(m->get_element("x")->get_path(), "/A/a1");

    // The new element has no parent yet; its parent after the add shows which collection took it.
    trevo::node const added = d.doc->create_element("element");
    added->set_attribute("t", "z");
    m->add_element(testing::make_test_element(added));
    EXPECT_EQ(added->parent(), d.at("/A").get());
    // Removal reaches beyond the primary. The elements with id "x" in B go as well, b2 included,
    // since only "z" is listed afterwards.
    m->remove_element("x");
    EXPECT_FALSE(d.at("/A/a1"));
    EXPECT_FALSE(d.at("/B/b1"));
    EXPECT_EQ(m->get_ids(), std::vector<std::string>{"z"});
}

// -- ids in steps -------------------------------------------------------------------

// `n` elements named PREFIX0.., their ids the names unless `ids` gives
// each (a double, an empty one).
std::string elements(char const* prefix, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) {
        std::string const name = prefix + std::to_string(k);
        // The test for an empty id comes first. For prefix "a" and n = 5 the ids are a0, a1, a2,
        // empty, a0; at k = 24 both conditions hold and the id is empty.
        std::string const id = k % 7 == 3 ? "" : k % 5 == 4 ? std::string(prefix) + "0" : name;
        out += "<element name=\"" + name + "\" t=\"" + id + "\"/>";
    }
    return out;
}

// Every step as short as it can be (a deadline already passed).
std::vector<std::string> ids_in_steps(element_collection& c, int* steps = nullptr) {
    auto const search = c.search_ids();
    // Starts at 1 because the call that reports the end is a step too but does not run the loop
    // body.
    int n = 1;
    while (!search->step(std::chrono::steady_clock::time_point())) ++n;
    if (steps) *steps = n;
    // The result is taken only after a step has returned true. The search may list an id more than
    // once, so doubles are dropped here.
    return unique_ids(search->take());
}

// The ids found in steps are get_ids's, whatever the kind: a collection of
// its own (doubles and empty ids among them), one behind a reference, two
// read as one (an id of both listed once, at its first place).
TEST(id_search, in_steps_finds_what_get_ids_gives) {
    // B repeats a0 to a19 from A, which gives ids found in both collections, and the group puts
    // elements one level deeper. The sizes are large enough that a search cannot finish in a step
    // or two.
    test_document d("<entry><show name=\"A\">" + elements("a", 300) + "<group name=\"g\">" + elements("g", 70) +
                    "</group></show><show name=\"B\">" + elements("b", 90) + elements("a", 20) +
                    "</show><show name=\"E\"/><holder name=\"holder\">/A</holder></entry>");
    auto const factory = test_factory(d.doc);
    auto const a = factory(d.at("/A"));
    auto const both = std::make_shared<multi_collection>(a);
    both->add_collection(factory(d.at("/B")));
    both->add_collection(factory(d.at("/E")));
    ref_collection held(d.at("/holder"), factory, nullptr);
    auto const empty = factory(d.at("/E"));
    struct row {
        char const* what;
        element_collection* c;
        // False for the empty collection, which has nothing to spread over several steps.
        bool in_steps;
    } const rows[] = {{"own", a.get(), true}, {"reference", &held, true}, {"two as one", both.get(), true},
                      {"empty", empty.get(), false}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        int steps = 0;
        EXPECT_EQ(ids_in_steps(*r.c, &steps), r.c->get_ids());
        if (r.in_steps) {
            // Without this check, a search that did all its work in one step would pass as well.
            EXPECT_GT(steps, 2);
        }
    }
    // Empty ids are dropped and each other id keeps the place where it first appeared: b, a, c.
    EXPECT_EQ(unique_ids({"b", "", "a", "b", "c", "a", ""}), (std::vector<std::string>{"b", "a", "c"}));
}

// Between two steps the tree may change (the lock is let go there): a
// member removed before the search reached it is left out, one added is
// not found, one renamed is found by the name it has when reached; a
// reference that turns to another collection meanwhile does not move the
// search.
TEST(id_search, the_members_of_the_start_as_they_are_when_reached) {
    std::string members;
    for (int k = 0; k < 300; ++k)
        members += "<element name=\"e" + std::to_string(k) + "\" t=\"i" + std::to_string(k) + "\"/>";
    test_document d("<entry><show name=\"A\">" + members +
                    "</show><show name=\"B\"><element name=\"b\" t=\"b\"/></show>"
                    "<holder name=\"holder\">/A</holder></entry>");
    ref_collection held(d.at("/holder"), test_factory(d.doc), nullptr);
    auto const search = held.search_ids();
    // The first step must leave work over, or the changes below would come too late to matter.
    // Members 250 and 260 lie far enough back that the search has not reached them yet.
    ASSERT_FALSE(search->step(std::chrono::steady_clock::time_point()));
    d.at("/A")->remove_child(d.at("/A/e250"));
    d.at("/A/e260")->set_attribute("t", "renamed");
    trevo::node const late = d.doc->create_element("element");
    late->set_attribute("t", "late");
    d.at("/A")->insert_before(late, trevo::node());
    // The search was started on A and has to finish there, although the reference itself now
    // stands for B.
    trevo::treeutil::set_simple_text(d.at("/holder"), "/B");
    while (!search->step(std::chrono::steady_clock::time_point())) {
    }
    std::vector<std::string> expected;
    // 299 ids are expected: i250 is missing, "renamed" stands in the place of i260, and "late"
    // does not appear.
    for (int k = 0; k < 300; ++k)
        if (k != 250) expected.push_back(k == 260 ? "renamed" : "i" + std::to_string(k));
    EXPECT_EQ(unique_ids(search->take()), expected);
    // A new read goes through the reference as it is now, so it lists B.
    EXPECT_EQ(held.get_ids(), std::vector<std::string>{"b"});
}

} // namespace
} // namespace tollary::plugin
