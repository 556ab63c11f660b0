/*
 * Feeds hand-made events to the tree filters and compares what they forward, then checks the same
 * rules end to end through the document builders. The direct tests put an event_log behind a
 * filter, so the expected lists are exact and ordered: a lost, extra or reordered event fails
 * them. The end-to-end tests build on the document of a tree fixture and look either at the
 * element from result() or at the exception thrown by parse(). Validation messages are compared in
 * full, so rewording one in the filter means changing the rows here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kerrow/xml/xml_producer.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/tree_filters.hpp"
#include "xml_test_support.hpp"

namespace {

using namespace trevo_test;
using strings = std::vector<std::string>;

// The inspect event passes with the value as read, and only the add event is repaired. For "a/b/c"
// the log holds inspect name=a/b/c, then add name=a_slash_b_slash_c, then add dir_name=a/b/c,
// which keeps the value before the repair.
TEST(dir_name_tree_filter, names_with_slashes_are_repaired_and_kept_as_read) {
    struct row {
        std::string name, value;
        // Only the lines that add_attribute causes; the loop puts the unchanged inspect line in
        // front of them.
        strings forwarded;
    };
    // dir_name appears only where a slash was replaced, so an empty or slash-free name gives a
    // single add. The last two rows show that the attribute must be called exactly "name", case
    // included.
    row const rows[] = {
        {"name", "a/b/c", {"add name=a_slash_b_slash_c", "add dir_name=a/b/c"}},
        {"name", "/", {"add name=_slash_", "add dir_name=/"}},
        {"name", "", {"add name="}},
        {"name", "plain", {"add name=plain"}},
        {"path", "x/y", {"add path=x/y"}},
        {"Name", "x/y", {"add Name=x/y"}},
    };
    for (row const& r : rows) {
        event_log log;
        tollary::trevo::dir_name_tree_filter f;
        f.set_target(&log);
        f.inspect_attribute(r.name, r.value);
        f.add_attribute(r.name, r.value);
        strings expected{"inspect " + r.name + "=" + r.value};
        expected.insert(expected.end(), r.forwarded.begin(), r.forwarded.end());
        EXPECT_EQ(log.lines, expected) << r.name << "=" << r.value;
    }
}

// The match is on the whole name and respects case. Only the add event is dropped: "inspect
// status=v" still goes through, so a consumer behind this filter can be told of an attribute that
// is then not added.
TEST(status_attribute_tree_filter, drops_exactly_status) {
    event_log log;
    tollary::trevo::status_attribute_tree_filter f(&log);
    for (std::string const n : {"status", "Status", "STATUS", "statuses", "statu", "state"}) {
        f.inspect_attribute(n, "v");
        f.add_attribute(n, "v");
    }
    EXPECT_EQ(log.lines, (strings{"inspect status=v", "inspect Status=v", "add Status=v", "inspect STATUS=v",
                                  "add STATUS=v", "inspect statuses=v", "add statuses=v", "inspect statu=v",
                                  "add statu=v", "inspect state=v", "add state=v"}));
}

// Parses with the strict builder; the error text, or "" and the result.
struct strict_result {
    std::string error;
    node built;
};

// Only validation_error is turned into text. An exception of another type leaves this function and
// fails the calling test, so a malformed row cannot pass for a validation message.
strict_result parse_strict(document const& doc, std::string const& xml) {
    tollary::trevo::strict_document_builder b(doc);
    std::istringstream in(xml);
    try {
        b.parse(in);
    } catch (tollary::trevo::validation_error const& e) {
        return {e.what(), node()};
    }
    return {"", b.result()};
}

TEST(validating_tree_filter, refuses_with_the_exact_messages) {
    struct row {
        char const* xml;
        char const* message;
    };
    // The value of a mark is matched with case, so "Base-64" is refused just like "hex". In the
    // last row the text of b is not the problem: the "&&" after </b> belongs to a again, whose
    // mark still holds.
    row const rows[] = {
        {R"(<a encoding="hex">x</a>)", R"(encoding may only be empty or have the value "base-64". The value "hex" is invalid.)"},
        {R"(<a attribute_encoding="Base-64"/>)",
         R"(attribute_encoding may only be empty or have the value "base-64". The value "Base-64" is invalid.)"},
        {R"(<a attribute_encoding="base-64" v="!!"/>)",
         R"("attribute_encoding" was set to "base-64", but the attribute "v" is not valid base-64: "!!".)"},
        {R"(<a name="x/y"/>)", R"(The "name" attribute may not contain "/". This name is invalid: "x/y".)"},
        // "name" is exempt from the base-64 rule, not from the slash rule.
        {R"(<a attribute_encoding="base-64" name="no base-64/at all"/>)",
         R"(The "name" attribute may not contain "/". This name is invalid: "no base-64/at all".)"},
        {R"(<a encoding="base-64">not base-64!</a>)",
         R"("encoding" was set to "base-64", but the text-content is not valid base-64.)"},
        {R"(<r><a encoding="base-64"><b>cGxhaW4=</b>&amp;&amp;</a></r>)",
         R"("encoding" was set to "base-64", but the text-content is not valid base-64.)"},
    };
    for (row const& r : rows) {
        tree t;
        EXPECT_EQ(parse_strict(t.doc, r.xml).error, r.message) << r.xml;
    }
}

TEST(validating_tree_filter, text_outside_any_element_is_refused) {
    event_log log;
    tollary::trevo::validating_tree_filter f(&log);
    f.start_document();
    try {
        f.characters("loose");
        // FAIL() returns from the test, so when the text is accepted the check of the log below is
        // not reached.
        FAIL() << "accepted";
    } catch (tollary::trevo::validation_error const& e) {
        EXPECT_STREQ(e.what(), "The root node of an XML must be an element, not text.");
    }
    EXPECT_EQ(log.lines, strings{"start_document"}) << "nothing forwarded for the offending event";
}

// Code that catches trevo_error also gets validation errors. The reference binds only while the
// base class is public and unambiguous, so a change of the inheritance stops this from compiling.
TEST(validating_tree_filter, is_a_tree_error) {
    tollary::trevo::validation_error e("m");
    tollary::trevo::trevo_error const& base = e;
    EXPECT_STREQ(base.what(), "m");
}

// Both marks on p act on p alone: aGk= arrives as "hi" and eA== as "x". The name "n!" is not valid
// base-64 but is exempt, so it is neither refused nor decoded. An empty encoding on c is accepted
// and turns nothing on.
TEST(validating_tree_filter, accepted_marks_are_consumed_and_values_decoded) {
    tree t;
    // "hi" and "x" in base-64; the child's own entry is false.
    auto r = parse_strict(t.doc, R"(<p encoding="base-64" attribute_encoding="base-64" v="eA==" name="n!">aGk=)"
                                 R"(<c encoding="">plain text</c></p>)");
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.built);
    EXPECT_EQ(r.built->get_entry_name(), "n!");
    // The one attribute counted is v. The entry name is kept apart from the plain attributes, so
    // "n!" does not add to the number.
    EXPECT_EQ(r.built->plain_attributes().size(), 1u) << "no mark reaches the tree";
    EXPECT_EQ(r.built->get_attribute("v"), "x");
    EXPECT_EQ(r.built->first_child()->value(), "hi");
    node c(r.built->last_child());
    EXPECT_EQ(c->first_child()->value(), "plain text");
    EXPECT_EQ(c->get_attribute("encoding"), "");
}

// Each open element has its own mark. Starting c puts p's mark aside, so plain text passes inside
// c, and ending c brings p's mark back.
TEST(validating_tree_filter, marks_hold_per_element) {
    event_log log;
    tollary::trevo::validating_tree_filter f(&log);
    f.start_document();
    f.start_element("p");
    f.inspect_attribute("encoding", "base-64");
    f.add_attribute("encoding", "base-64");
    f.start_body();
    f.start_element("c");
    f.start_body();
    f.characters("not base-64 but plain");
    f.end_element("c");
    // The refusal comes from the characters call itself, not from the end of the element.
    EXPECT_THROW(f.characters("again plain"), tollary::trevo::validation_error) << "the parent's mark holds again";
    // The inspect event of the mark is forwarded while its add event is consumed, so there is no
    // "add encoding" line. The refused text leaves no line either.
    EXPECT_EQ(log.lines, (strings{"start_document", "start p", "inspect encoding=base-64", "body", "start c", "body",
                                  "text not base-64 but plain", "end c"}));
}

// "status" reaches the tree only through the default builder.
template <class Builder>
node build(document const& doc, std::string const& xml) {
    // The builder is destroyed on return, so the tests rely on the returned handle alone to keep
    // the element.
    Builder b(doc);
    std::istringstream in(xml);
    b.parse(in);
    return b.result();
}

// The strict builder drops "status" as well, and both dropping builders do so on the nested
// element too, not just on the top one. "Status" stays because the match respects case.
TEST(document_builders, status_survives_only_the_default_builder) {
    tree t;
    std::string const xml = R"(<a status="running" x="1"><b status="done" Status="kept"/></a>)";
    node plain = build<tollary::trevo::document_builder>(t.doc, xml);
    node without = build<tollary::trevo::document_without_status_attribute_builder>(t.doc, xml);
    node strict = build<tollary::trevo::strict_document_builder>(t.doc, xml);
    EXPECT_EQ(plain->get_attribute("status"), "running");
    EXPECT_EQ(plain->first_child()->get_attribute("status"), "done");
    for (node const& n : {without, strict}) {
        EXPECT_EQ(n->get_attribute("status"), "");
        EXPECT_EQ(n->get_attribute("x"), "1");
        EXPECT_EQ(n->first_child()->get_attribute("status"), "");
        EXPECT_EQ(n->first_child()->get_attribute("Status"), "kept");
    }
}

// The first two builders repair the name and keep the original in dir_name. The strict one must
// judge the name before such a repair, since "x_slash_y" would no longer have a slash to refuse.
TEST(document_builders, only_the_strict_builder_refuses_slashes_in_names) {
    tree t;
    std::string const xml = R"(<a name="x/y"/>)";
    for (node const& n : {build<tollary::trevo::document_builder>(t.doc, xml),
                          build<tollary::trevo::document_without_status_attribute_builder>(t.doc, xml)}) {
        EXPECT_EQ(n->get_entry_name(), "x_slash_y");
        EXPECT_EQ(n->get_attribute("dir_name"), "x/y");
    }
    EXPECT_THROW(build<tollary::trevo::strict_document_builder>(t.doc, xml), tollary::trevo::validation_error);
}

// The broken input ends with half and built still open, so nothing finished may show up in
// result(). The next parse has to start with no open elements; otherwise whole would get a parent
// left over from the failed one.
TEST(document_builders, a_builder_used_again_after_a_failure_gives_only_the_new_element) {
    tree t;
    tollary::trevo::document_builder b(t.doc);
    std::istringstream broken("<half><built>");
    EXPECT_THROW(b.parse(broken), kerrow::xml::parse_error);
    EXPECT_FALSE(b.result());
    std::istringstream good("<whole/>");
    b.parse(good);
    ASSERT_TRUE(b.result());
    EXPECT_EQ(b.result()->name(), "whole");
    EXPECT_EQ(b.result()->parent(), nullptr);
    EXPECT_EQ(b.result()->number_of_children(), 0u);
}

// A second call gives the same producer again, so what a caller did to the first one still counts.
TEST(document_builders, the_producer_is_made_once) {
    tree t;
    tollary::trevo::document_builder b(t.doc);
    EXPECT_EQ(b.producer(), b.producer());
}

} // namespace
