// Node filters built from filter elements, and the default iterator.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule {
namespace {

// A document holding one element built from XML; standard error and log
// are captured for the filters' messages.
class node_filters : public ::testing::Test {
protected:
    node_filters() : lock_(scope_.document()) {
        old_err_ = std::cerr.rdbuf(err_.rdbuf());
        old_log_ = std::clog.rdbuf(log_.rdbuf());
    }
    ~node_filters() override {
        std::cerr.rdbuf(old_err_);
        std::clog.rdbuf(old_log_);
    }

    trevo::node parse(std::string const& xml) {
        trevo::document doc = scope_.document();
        trevo::node e = trevo::treeutil::xml_to_element(doc, xml);
        if (!doc->first_child()) doc->insert_before(e, trevo::node::null);
        return e;
    }
    // Whether the filter of `holder` uses each child of `candidates`.
    std::vector<bool> uses(node_filter const& f, trevo::node const& candidates) {
        std::vector<bool> out;
        for (trevo::node_impl* c = candidates->first_child(); c; c = c->next_sibling())
            out.push_back(f.use_node(context_, c, moment()));
        return out;
    }

    trevo::scoped_document scope_;
    trevo::document_lock lock_;
    item context_;
    std::ostringstream err_, log_;
    std::streambuf* old_err_ = nullptr;
    std::streambuf* old_log_ = nullptr;
};

struct filter_case {
    char const* name;
    char const* filter; // the use_child_if element, or an element without one
    std::vector<bool> expected;
    char const* class_name;
};

// Candidates: mode="live", mode="carousel", mode="", no mode, a text.
char const* const candidates = R"(<c><x mode="live"/><x mode="carousel"/><x mode=""/><y/>text</c>)";

class filter_table : public node_filters, public ::testing::WithParamInterface<filter_case> {};

TEST_P(filter_table, uses_the_expected_children) {
    filter_case const& c = GetParam();
    trevo::node holder = parse(std::string("<h>") + c.filter + "</h>");
    trevo::node cands = parse(candidates);
    node_filter f(holder);
    EXPECT_EQ(uses(f, cands), c.expected);
    EXPECT_EQ(f.get_filter_class_name(), c.class_name);
}

INSTANTIATE_TEST_SUITE_P(
    node_filters, filter_table,
    ::testing::Values(
        filter_case{"no_use_child_if", "<other/>", {true, true, true, true, true}, "always"},
        filter_case{"empty_use_child_if", "<use_child_if/>", {false, false, false, false, false}, "never"},
        filter_case{"not_a_filter_element", "<use_child_if><nonsense/></use_child_if>",
                    {false, false, false, false, false}, "never"},
        filter_case{"has_attribute_name", "<use_child_if><has_attribute><name>mode</name></has_attribute></use_child_if>",
                    {true, true, false, false, false}, "has_attribute"},
        filter_case{"has_attribute_value",
                    "<use_child_if><has_attribute><name>mode</name><value>carousel</value></has_attribute>"
                    "</use_child_if>",
                    {false, true, false, false, false}, "has_attribute"},
        filter_case{"has_attribute_empty_value",
                    "<use_child_if><has_attribute><name>mode</name><value/></has_attribute></use_child_if>",
                    {false, false, true, true, true}, "has_attribute"},
        filter_case{"empty_and", "<use_child_if><and/></use_child_if>", {true, true, true, true, true}, "and_node"},
        filter_case{"empty_or", "<use_child_if><or/></use_child_if>", {false, false, false, false, false}, "or_node"},
        filter_case{"empty_not", "<use_child_if><not/></use_child_if>", {false, false, false, false, false},
                    "not_node"},
        filter_case{"is_element_type", "<use_child_if><is_element_type><name>y</name></is_element_type></use_child_if>",
                    {false, false, false, true, false}, "is_element_type"},
        filter_case{"not_live_or_carousel",
                    "<use_child_if><or><not><has_attribute><name>mode</name></has_attribute></not>"
                    "<has_attribute><name>mode</name><value>carousel</value></has_attribute></or></use_child_if>",
                    {false, true, true, true, true}, "or_node"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(node_filters, two_filter_elements_are_refused) {
    trevo::node holder = parse("<h><use_child_if><and/><or/></use_child_if></h>");
    node_filter f(holder);
    EXPECT_EQ(f.get_filter_class_name(), "never");
    EXPECT_NE(err_.str().find("The specified filter is invalid; Supports 1 child.Has '2'\n"), std::string::npos);
}

TEST_F(node_filters, a_second_child_of_not_is_refused_and_logged) {
    trevo::node holder = parse("<h><use_child_if><not><always/><never/></not></use_child_if></h>");
    node_filter f(holder);
    EXPECT_FALSE(f.use_node(context_, holder, moment()));
    EXPECT_EQ(log_.str(), "Filter type 'not' did not accept the child, giving the following error: The filter "
                          "'not_node' has '1' child nodes, can contain max '1' children.\n");
}

TEST_F(node_filters, a_ref_resolves_once_the_path_exists) {
    trevo::node root = parse("<entry><h><use_child_if><ref>/shared/f</ref></use_child_if></h></entry>");
    node_filter f(trevo::treeutil::get_entry(root, "h"));
    EXPECT_FALSE(f.use_node(context_, root, moment()));
    EXPECT_NE(err_.str().find("node filter ref-ed path not found: \"/shared/f\"\n"), std::string::npos);
    trevo::node shared = trevo::treeutil::acquire_entry(root, "/shared");
    shared->insert_before(trevo::treeutil::xml_to_element(scope_.document(), "<always name=\"f\"/>"),
                          trevo::node::null);
    EXPECT_TRUE(f.use_node(context_, root, moment()));
}

TEST_F(node_filters, both_filters_with_a_null_handle_is_the_filter_alone) {
    trevo::node holder = parse("<h><use_child_if><has_attribute><name>mode</name></has_attribute></use_child_if></h>");
    trevo::node cands = parse(candidates);
    node_filter both = both_filters(node_filter(holder), node_filter());
    EXPECT_EQ(uses(both, cands), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(both.get_filter_class_name(), "and_node");
    EXPECT_EQ(node_filter().get_filter_class_name(), "null");
}

TEST(use_time, infinity_is_later_than_every_moment) {
    use_time const never = use_time::infinity();
    use_time const t{moment(kerrow::time::from_seconds(5))};
    EXPECT_TRUE(t < never);
    EXPECT_FALSE(never < t);
    EXPECT_TRUE(never > t);
    EXPECT_FALSE(never < never);
    EXPECT_TRUE(never > never);
    EXPECT_TRUE(t <= never);
    EXPECT_TRUE(never >= t);
    std::ostringstream text;
    text << never;
    EXPECT_EQ(text.str(), "never");
}

TEST_F(node_filters, next_use_of_combined_filters) {
    trevo::node holder = parse("<h><use_child_if><not><always/></not></use_child_if></h>");
    moment const m(kerrow::time::from_seconds(7));
    use_window w = node_filter(holder).next_use(context_, holder, m);
    EXPECT_TRUE(w.first.infinite);
    EXPECT_EQ(w.second.when, m);
}

} // namespace
} // namespace tollary::schedule
