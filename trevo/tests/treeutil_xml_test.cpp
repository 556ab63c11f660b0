#include <gtest/gtest.h>

#include "kerrow/log/logger.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/loaders.hpp"
#include "trevo/treeutil/xml.hpp"
#include "xml_test_support.hpp"

namespace {

using namespace trevo_test;
using strings = std::vector<std::string>;
namespace treeutil = tollary::trevo::treeutil;

// Catches the log lines of the calling thread.
struct captured_log {
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(target);
        return l;
    }();
    kerrow::scoped_logger_context context{logger};
};

TEST(xml_to_element, gives_a_detached_element) {
    tree t;
    node n = treeutil::xml_to_element(t.doc, "<a b=\"c\"><d/></a>");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->parent(), nullptr);
    EXPECT_EQ(compact(n), "<a b=\"c\"><d/></a>");
}

TEST(xml_to_element, bad_xml_gives_null_and_a_log_line) {
    tree t;
    captured_log log;
    for (std::string const xml : {"<a>", "not xml", "<a>\xFF</a>", ""}) {
        log.target->clear();
        EXPECT_FALSE(treeutil::xml_to_element(t.doc, xml)) << xml;
        auto const messages = log.target->messages();
        ASSERT_EQ(messages.size(), 1u) << xml;
        EXPECT_EQ(messages[0].level, 20);
        EXPECT_EQ(messages[0].text.rfind("XML parsing failed: XML parse error: ", 0), 0u) << messages[0].text;
        EXPECT_EQ(messages[0].text.back(), '\n');
    }
}

// Texts up to the pipeline's threshold go to the builder directly, longer
// ones through a stream: both read the whole text and fail alike.
TEST(xml_to_element, reads_the_same_on_both_sides_of_the_pipeline_threshold) {
    std::size_t const threshold = kerrow::xml::pipeline_settings{}.threshold;
    for (std::size_t const size : {std::size_t(64), threshold, threshold + 1, 3 * threshold + 5}) {
        std::string const open = "<a n=\"1\"><b>", close = "</b><c/></a>";
        std::string const body(size - open.size() - close.size(), 'x');
        std::string const xml = open + body + close;
        ASSERT_EQ(xml.size(), size);
        tree t;
        node n = treeutil::xml_to_element(t.doc, xml);
        ASSERT_TRUE(n) << size;
        EXPECT_EQ(compact(n), xml) << size;
        captured_log log;
        EXPECT_FALSE(treeutil::xml_to_element(t.doc, xml.substr(0, size - 1))) << size;
        ASSERT_EQ(log.target->messages().size(), 1u) << size;
        EXPECT_EQ(log.target->messages()[0].text.rfind("XML parsing failed: XML parse error: ", 0), 0u) << size;
    }
}

// One reader for many texts reads each as xml_to_element does: whatever a
// failed text built is not in the next, on both sides of the threshold.
TEST(xml_element_reader, reads_each_text_of_a_row_as_xml_to_element) {
    std::size_t const threshold = kerrow::xml::pipeline_settings{}.threshold;
    std::string many = "<e name=\"n\"";
    for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i % 3) + "\"";
    many += "><f/></e>";
    std::string const large = "<big><part>" + std::string(threshold, 'x') + "</part><end/></big>";
    std::vector<std::string> const texts = {
        "<a b=\"c\"><d/>text</a>",
        "<half><built>some</built><open>",
        "<whole/>",
        many,
        many.substr(0, many.size() - 4),
        "<t encoding=\"base-64\">aGVsbG8=</t>",
        "<t><u encoding=\"base-64\">!!</u></t>",
        "<p name=\"p/q\"><c name=\"x\"/><c name=\"x\"/></p>",
        large,
        large.substr(0, large.size() - 1),
        "<after_large/>",
        "",
        "<a>\xFF</a>",
        "<a><b/></a>",
    };
    auto const outcome = [](node const& n, captured_log const& log) {
        std::string out = n ? compact(n) : "null";
        if (n && n->parent()) out += " (attached)";
        for (auto const& m : log.target->messages()) out += " | " + std::to_string(m.level) + " " + m.text;
        return out;
    };
    tree t;
    treeutil::xml_element_reader reader(t.doc);
    for (int round = 0; round < 2; ++round)
        for (std::string const& xml : texts) {
            std::string alone, kept;
            {
                captured_log log;
                alone = outcome(treeutil::xml_to_element(t.doc, xml), log);
            }
            {
                captured_log log;
                kept = outcome(reader.read(xml), log);
            }
            EXPECT_EQ(kept, alone) << xml.substr(0, 80);
        }
    captured_log log;
    EXPECT_EQ(outcome(reader.read(texts[1]), log).rfind("null | 20 XML parsing failed: XML parse error: ", 0), 0u);
    EXPECT_EQ(compact(reader.read(texts[2])), "<whole/>");
    EXPECT_EQ(t.doc->number_of_children(), 1u) << "nothing read is placed";
}

TEST(xml_to_element, no_log_line_when_level_20_is_not_accepted) {
    tree t;
    captured_log log;
    log.logger->set_accepted_level(10);
    EXPECT_FALSE(treeutil::xml_to_element(t.doc, "<a>"));
    EXPECT_TRUE(log.target->messages().empty());
}

// root with children a, b, c; insert_xml into root.
struct three_children : tree {
    three_children() {
        for (char const* n : {"a", "b", "c"}) element(n, root);
    }
};

TEST(insert_xml, places) {
    struct row {
        std::string place;
        strings children;
    };
    row const rows[] = {
        {"b", {"a", "new", "b", "c"}},
        {"a", {"new", "a", "b", "c"}},
        {"prepend", {"new", "a", "b", "c"}},
        {"no_such_child", {"a", "b", "c", "new"}},
    };
    for (row const& r : rows) {
        three_children t;
        node n = treeutil::insert_xml(t.root, std::string("<new/>"), r.place);
        ASSERT_TRUE(n) << r.place;
        EXPECT_EQ(n->parent(), t.root.get());
        EXPECT_EQ(child_names(t.root), r.children) << r.place;
    }
}

TEST(insert_xml, a_child_named_prepend_is_the_reference) {
    three_children t;
    t.element("prepend", t.root);
    treeutil::insert_xml(t.root, std::string("<new/>"), "prepend");
    EXPECT_EQ(child_names(t.root), (strings{"a", "b", "c", "new", "prepend"}));
}

TEST(insert_xml, empty_place_and_the_same_name_replaces_the_node_in_its_parent) {
    three_children t;
    node b(t.root->child("b"));
    t.element("old_child", b);
    node n = treeutil::insert_xml(b, std::string("<x name=\"b\"><fresh/></x>"), "");
    ASSERT_TRUE(n);
    EXPECT_EQ(child_names(t.root), (strings{"a", "b", "c"}));
    EXPECT_EQ(node(t.root->child("b")), n);
    EXPECT_EQ(n->name(), "x");
    EXPECT_EQ(b->parent(), nullptr);
}

TEST(insert_xml, empty_place_and_another_name_replaces_the_children) {
    three_children t;
    node n = treeutil::insert_xml(t.root, std::string("<only/>"), "");
    EXPECT_EQ(child_names(t.root), strings{"only"});
    EXPECT_EQ(n->parent(), t.root.get());
}

// What leaves the tree comes back, for the caller to let go of: the node
// replaced, or the former children below a detached holder, in order.
TEST(place_element, hands_back_what_left_the_tree) {
    {
        three_children t;
        EXPECT_FALSE(treeutil::place_element(t.root, t.element("new", node()), "b"));
    }
    {
        three_children t;
        node const b(t.root->child("b"));
        node const made = t.element("x", node());
        made->set_attribute("name", "b");
        EXPECT_EQ(treeutil::place_element(b, made, ""), b);
        EXPECT_EQ(node(t.root->child("b")), made);
    }
    three_children t;
    node const left = treeutil::place_element(t.root, t.element("only", node()), "");
    EXPECT_EQ(child_names(t.root), strings{"only"});
    ASSERT_TRUE(left);
    EXPECT_EQ(left->parent(), nullptr);
    EXPECT_EQ(child_names(left), (strings{"a", "b", "c"}));
    EXPECT_FALSE(treeutil::place_element(t.root->child("only"), t.element("new", node()), ""));
}

TEST(insert_xml, the_stream_form_reads_the_same) {
    three_children t;
    std::istringstream in("<from_stream/>");
    treeutil::insert_xml(t.root, in, "a");
    EXPECT_EQ(child_names(t.root), (strings{"from_stream", "a", "b", "c"}));
}

TEST(insert_xml, bad_xml_changes_nothing_and_reports_the_text) {
    three_children t;
    captured_log log;
    capture_stream err(std::cerr);
    EXPECT_FALSE(treeutil::insert_xml(t.root, std::string("<broken><"), ""));
    EXPECT_EQ(child_names(t.root), (strings{"a", "b", "c"}));
    EXPECT_EQ(err.text(), "The offending XML was:\n--------\n<broken><\n--------\n");
    EXPECT_TRUE(log.target->contains("XML parsing failed: "));

    capture_stream quiet(std::cerr);
    std::istringstream in("<broken><");
    EXPECT_FALSE(treeutil::insert_xml(t.root, in, ""));
    EXPECT_EQ(quiet.text(), "") << "only the string form writes the text";
}

TEST(insert_xml, refuses_text_nodes_and_parentless_replacement) {
    tree t;
    node text = t.text("x", t.root);
    try {
        treeutil::insert_xml(text, std::string("<a/>"), "");
        FAIL() << "accepted";
    } catch (tollary::trevo::trevo_error const& e) {
        EXPECT_STREQ(e.what(), "trevo: text does not have document reference");
    }
    node detached = t.element("d");
    EXPECT_THROW(treeutil::insert_xml(detached, std::string("<d/>"), ""), treeutil::false_precondition);
    EXPECT_THROW(treeutil::insert_xml(node(), std::string("<d/>"), ""), treeutil::false_precondition);
}

TEST(xml_services, element_to_xml_writes_indented_xml) {
    tree t;
    node e = t.element("e", t.root);
    t.element("f", e)->set_attribute("name", "other");
    EXPECT_EQ(treeutil::element_to_xml(e), "<e>\n  <f name=\"other\"/>\n</e>\n");
    EXPECT_EQ(treeutil::element_to_xml(e), pretty(e));
}

TEST(xml_services, tree_files_are_parsed_by_xml_to_element) {
    tree t;
    treeutil::tree_file_parser parser = treeutil::set_tree_file_parser({});
    ASSERT_TRUE(parser) << "installed when the library was loaded";
    node n = parser(t.doc, "<loaded a=\"1\"/>");
    ASSERT_TRUE(n);
    EXPECT_EQ(compact(n), "<loaded a=\"1\"/>");
    captured_log log;
    EXPECT_FALSE(parser(t.doc, "<broken"));
    EXPECT_TRUE(log.target->contains("XML parsing failed: "));
    treeutil::set_tree_file_parser(std::move(parser));
}

} // namespace
