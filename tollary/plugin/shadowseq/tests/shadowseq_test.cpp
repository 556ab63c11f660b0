// "group", "shadowseq" and "sequence" over the same children: they differ
// exactly when the filter rejects the container element.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

using names_t = std::vector<std::string>;

// The tag is used for both "s" and "empty", so one text serves each iterator under test. Only "s"
// carries `container`, so the filter in "refuse_container" turns down "s" itself but passes "a",
// "b", "b1", "b2" and "c".
std::string document_with(std::string const& tag) {
    return "<entry><show><" + tag + R"( name="s" container="1">
                <x name="a"/>
                <sequence name="b"><x name="b1"/><x name="b2"/></sequence>
                <x name="c"/>
              </)" + tag + "><" + tag + R"( name="empty"/>
              <holder name="refuse_container"><use_child_if><not>
                <has_attribute><name>container</name></has_attribute>
              </not></use_child_if></holder>
              <holder name="never"><use_child_if><never/></use_child_if></holder>
            </show></entry>)";
}

// What the iterator of /show/NAME hands out with the filter of the holder
// `filter_name` ("" for the empty filter), and whether it is endless.
struct walk {
    names_t names;
    // Starts as true so that a walk given up before the iterator was asked fails a check for a
    // finite one.
    bool endless = true;
};

walk walk_of(std::string const& tag, std::string const& element, std::string const& filter_name) {
    // "sequence" is loaded whatever the tag is, because the nested element "b" is a sequence in
    // every document.
    plugin_test_host host(document_with(tag), {"group", "shadowseq", "sequence"});
    host.start();
    walk w;
    host.with_document([&](trevo::node root) {
        trevo::node s = trevo::treeutil::get_entry(root, "/show/" + element);
        item context = host.engine().create_context(s);
        node_iterator it = host.engine().find_iterator_for(s, context);
        // A failed assertion leaves only the lambda: `walk_of` still returns, with no names and
        // `endless` true.
        ASSERT_FALSE(it.is_null());
        node_filter f = filter_name.empty() ? node_filter()
                                            : node_filter(trevo::treeutil::get_entry(root, "/show/" + filter_name));
        // The longest expected walk has four names, so ten steps show surplus ones and still end
        // the loop if the iterator never returns null.
        for (int limit = 10; limit > 0; --limit) {
            trevo::node n = it.get_next(context, f);
            if (!n) break;
            w.names.push_back(n->get_entry_name());
        }
        w.endless = it.endless();
    });
    EXPECT_EQ(host.std_err(), "");
    return w;
}

// The cases are filled by position, so the order sequence, group, shadowseq matters: in the
// "refuse_container" case only the last list has names.
struct filter_case {
    char const* name;
    char const* filter;
    names_t sequence, group, shadowseq;
};

class iterators_under_a_filter : public ::testing::TestWithParam<filter_case> {};

// Each walk builds its own host and document, so no iterator position carries over from one tag to
// the next.
TEST_P(iterators_under_a_filter, hand_out) {
    filter_case const& c = GetParam();
    EXPECT_EQ(walk_of("sequence", "s", c.filter).names, c.sequence);
    EXPECT_EQ(walk_of("group", "s", c.filter).names, c.group);
    EXPECT_EQ(walk_of("shadowseq", "s", c.filter).names, c.shadowseq);
}

// Document order, with "b" replaced by its two children: the walk hands out leaves, not the nested
// sequence.
names_t const all{"a", "b1", "b2", "c"};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, iterators_under_a_filter,
    ::testing::Values(filter_case{"empty_filter_all_alike", "", all, all, all},
                      filter_case{"container_refused_only_shadowseq_walks", "refuse_container", {}, {}, all},
                      filter_case{"everything_refused_nothing_at_all", "never", {}, {}, {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(shadowseq, without_children_gives_nothing_and_neither_iterator_is_endless) {
    for (char const* tag : {"group", "shadowseq"}) {
        walk w = walk_of(tag, "empty", "");
        EXPECT_EQ(w.names, names_t{}) << tag;
        EXPECT_FALSE(w.endless) << tag;
        EXPECT_FALSE(walk_of(tag, "s", "").endless) << tag;
    }
}

TEST(shadowseq, keeps_the_sequence_positioning) {
    plugin_test_host host(document_with("shadowseq"), {"shadowseq", "sequence"});
    host.start();
    host.with_document([&](trevo::node root) {
        trevo::node s = trevo::treeutil::get_entry(root, "/show/s");
        item context = host.engine().create_context(s);
        node_iterator it = host.engine().find_iterator_for(s, context);
        node_filter refuse(trevo::treeutil::get_entry(root, "/show/refuse_container"));
        EXPECT_EQ(it.set_as_next("b/b2"), san_set);
        EXPECT_EQ(it.get_next(context, refuse)->get_entry_name(), "b2");
        // The iterator last handed out "b2", so this removes the branch it stands in; the walk
        // must still go on to "c" and then end with null.
        s->remove_child(trevo::treeutil::get_entry(s, "b"));
        EXPECT_EQ(it.get_next(context, refuse)->get_entry_name(), "c");
        EXPECT_FALSE(it.get_next(context, refuse));
    });
}

TEST(group_and_shadowseq_plugins, declare_no_handler_entry) {
    plugin_test_host host("<entry/>", {"group", "shadowseq"});
    host.start();
    EXPECT_FALSE(host.exists("/scheduler/group"));
    EXPECT_FALSE(host.exists("/scheduler/shadowseq"));
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
