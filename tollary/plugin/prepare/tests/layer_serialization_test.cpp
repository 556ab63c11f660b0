/*
 * Checks how layer values are rewritten by regular-expression rules and gathered into a serialized
 * child. Single rules go through apply_format_rule, a configured rule list through
 * find_serialization_format, and whole layers through create_layer_serialized_node. The rules of
 * the last two are read from the document, so the tests build a configuration into it.
 */
#include "prepare/layer_serialization.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "test_support.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::prepare;
using tollary::plugin::testing::test_document;
namespace tu = tollary::trevo::treeutil;

namespace {

// Pattern and format go into the XML without escaping, so a rule passed here can't hold < or &.
std::string rules_xml(std::vector<std::pair<std::string, std::string>> const& rules) {
    std::string xml = R"(<entry name="config"><entry name="create_layer_serialized_node"><entry name="rules">)";
    for (auto const& [p, f] : rules)
        xml += "<entry name=\"r\"><entry name=\"pattern\">" + p + "</entry><entry name=\"format\">" + f +
               "</entry></entry>";
    return xml + "</entry></entry></entry>";
}

// The initializer of old already uses the buffer of out, so out has to be declared first. The
// destructor body puts the earlier buffer back before out is destroyed, so std::cerr is not left
// with a dead buffer.
struct captured_cerr {
    captured_cerr() : old(std::cerr.rdbuf(out.rdbuf())) {}
    ~captured_cerr() { std::cerr.rdbuf(old); }
    std::ostringstream out;
    std::streambuf* old;
};

} // namespace

TEST(layer_serialization, rules) {
    EXPECT_EQ(apply_format_rule("25.000", R"(^(\d+)\.0+$)", "$1"), "25");
    EXPECT_EQ(apply_format_rule("x25.000", R"(^(\d+)\.0+$)", "$1"), "");
    // The result is the expansion alone, not the input with its match replaced: $` gives a, $&
    // gives b, $' is empty and $$ gives a dollar sign.
    EXPECT_EQ(apply_format_rule("ab", "b", "[$`|$&|$'|$$]"), "[a|b||$]");
    {
        captured_cerr err;
        EXPECT_EQ(apply_format_rule("25", "(", "$1"), "");
        EXPECT_FALSE(err.out.str().empty());
        EXPECT_EQ(err.out.str().back(), '\n');
    }

    struct row {
        char const* what;
        std::vector<std::pair<std::string, std::string>> rules;
        char const* value;
        // No value means that no rule gave a non-empty text. Rules are tried in order, so for 25
        // the rule on 5 wins over the later one on 2.
        std::optional<std::string> expected;
    } rows[] = {
        {"first rule", {{R"(^(\d+)\.0+$)", "$1"}}, "25.000", "25"},
        {"no match", {{R"(^(\d+)\.0+$)", "$1"}}, "25.5", std::nullopt},
        {"empty expansion counts as no match", {{"^(x?)25", "$1"}, {"^(25)", "n$1"}}, "25", "n25"},
        {"two matching rules: the first", {{"(5)", "a$1"}, {"(2)", "b$1"}}, "25", "a5"},
        {"invalid pattern then a good one", {{"(", "$1"}, {"(2)", "b$1"}}, "25", "b2"},
        {"empty format skipped", {{"(2)", ""}}, "25", std::nullopt},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        // Keeps the message about the invalid pattern out of the test output; its text is not
        // checked in this loop.
        captured_cerr err;
        test_document d("<entry>" + rules_xml(r.rules) + "</entry>");
        EXPECT_EQ(find_serialization_format(d.doc, r.value), r.expected);
    }
    test_document none("<entry/>");
    EXPECT_EQ(find_serialization_format(none.doc, "25.000"), std::nullopt);
}

TEST(layer_serialization, serialized_child_per_layer_entry) {
    test_document d("<entry>" + rules_xml({{R"(^(\d+)\.0+$)", "$1"}, {"^$", "EMPTY"}}) +
                    R"(<entry name="layer"><entry name="FRONT"><entry name="state">s</entry><entry name="data">)"
                    R"(<entry name="n" type="text" atom_id="">25.000</entry>)"
                    R"(<entry name="img" type="image" atom_id="x">pic</entry>)"
                    R"(<entry name="rows" type="list"><entry name="value">ab</entry></entry>)"
                    R"(</entry></entry><entry name="BACK"/></entry></entry>)");
    auto layer = d.at("/layer");
    create_layer_serialized_node(d.doc, layer);
    auto serialized = tu::simple_flatten(d.at("/layer/FRONT/serialized"));
    EXPECT_NE(serialized.find(">25<"), std::string::npos) << serialized;
    // The img entry appears with its atom_id but without its text, whereas n, whose atom_id is
    // empty, keeps its text in rewritten form.
    EXPECT_EQ(serialized.find("pic"), std::string::npos) << serialized;
    EXPECT_NE(serialized.find("atom_id=\"x\""), std::string::npos) << serialized;
    // The list's direct text is empty: the "^$" rule rewrites it, its value child stays.
    EXPECT_NE(serialized.find("EMPTY"), std::string::npos) << serialized;
    EXPECT_NE(serialized.find(">ab<"), std::string::npos) << serialized;
    // Rewriting touches the serialized copy; the data entries keep their values.
    EXPECT_EQ(tu::simple_flatten(d.at("/layer/FRONT/data/n")), "25.000");
    EXPECT_EQ(tu::simple_flatten(d.at("/layer/FRONT/data/img")), "pic");
    // An entry without data still gets its serialized child.
    EXPECT_TRUE(d.at("/layer/BACK/serialized"));

    // An existing serialized text stays.
    tu::set_simple_text(d.at("/layer/FRONT/serialized"), "kept");
    create_layer_serialized_node(d.doc, layer);
    EXPECT_EQ(tu::simple_flatten(d.at("/layer/FRONT/serialized")), "kept");
}
