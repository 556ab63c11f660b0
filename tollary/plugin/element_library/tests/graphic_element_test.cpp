/*
 * Checks how a graphic element writes its fields, data sequence and payload into its node, and
 * what it reads back. A small concrete subclass names the master template from the node's own
 * child, and that template's selector leads to the leaf whose data supplies fields and default
 * values. Each test builds its own fixture, which parses a fresh document and binds one element to
 * a path in it. The element makes the change, and the test then reads the result through the
 * document that both share. Changes that count as edits also stamp "updated" on the element and on
 * the collection node at "/show".
 */
#include "element_library/graphic_element.hpp"

#include <gtest/gtest.h>

#include "element_library/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"

using tollary::plugin::element_collection_error;
using tollary::plugin::element_collection_not_found;
using tollary::plugin::graphic_element;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// The smallest kind: the template questions answered by the master
// template child, descriptions counted.
class counting_element : public graphic_element {
public:
    using graphic_element::graphic_element;
    void set_description(std::string const& text) override { set_attribute("description", text); }
    std::string get_name() const override { return get_attribute("name"); }
    void accept(std::shared_ptr<tollary::plugin::generic_element_visitor>) override {}
    bool matches_template(std::string const& id) const override { return id == get_master_template_path(); }
    // Writes no description, it just counts the calls, so that a test can tell that a payload
    // change asked for exactly one new description.
    void update_auto_description() override { ++descriptions; }
    std::string get_template_id() const override { return get_master_template_path(); }
    // The path is the flattened text of the master_template child, "/mt/m" for both show entries.
    // The template id and matches_template rest on it, so changing this child changes the answers
    // of all three.
    std::string get_master_template_path() const override {
        return trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(get_node(), "master_template"));
    }
    int descriptions = 0;
};

// The template's fields are title, sub and, inside the group g, g.a. Entry "e" has a template and
// nothing else; "s" also has a two-item sequence followed by the entry "after", which makes it
// visible whether a replaced sequence keeps its position.
std::string const TREE =
    R"(<entry><entry name="leaves">)"
    R"(<entry name="t1"><entry name="plexo"/>)"
    R"(<entry name="data"><entry name="title">T</entry><entry name="sub">S</entry>)"
    R"(<entry name="g"><entry name="g.a">ga</entry></entry></entry></entry></entry>)"
    R"(<entry name="mt"><entry name="m"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>)"
    R"(</entry></entry>)"
    R"(<entry name="show">)"
    R"(<entry name="e"><entry name="master_template">/mt/m</entry></entry>)"
    R"(<entry name="s"><entry name="master_template">/mt/m</entry>)"
    R"(<entry name="data_sequence"><item>one</item><item>two</item></entry><entry name="after"/></entry>)"
    R"(</entry></entry>)";

struct fixture {
    explicit fixture(std::string const& path) : element(std::make_shared<counting_element>(
                                                    doc.at(path), nullptr, "/show", log.logger)) {}
    // Gives "<missing>" for a node that is not there, so that a field that was never written can
    // be told from one written with empty text.
    std::string text(std::string const& path) const {
        trevo::node n = doc.at(path);
        return n ? trevo::treeutil::simple_flatten(trevo::const_node(n)) : "<missing>";
    }
    // The document and the logger must stay declared before the element: members are initialised
    // in the order of declaration, and the element's initialiser already uses both.
    test_document doc{TREE};
    memory_logger log;
    std::shared_ptr<counting_element> element;
};

// The sequence's items: their text, "-" for a missing value.
std::string items_of(trevo::node const& sequence) {
    if (!sequence) return "<missing>";
    std::string out;
    for (trevo::node_impl* c : sequence->children()) {
        trevo::node item(c);
        // An item marked value="no" stands for a missing value and prints as "-". A missing value
        // followed by an empty one therefore gives "-,": the dash, the comma, then no text.
        out += (out.empty() ? "" : ",") + (item->get_attribute("value") == "no"
                                               ? std::string("-")
                                               : trevo::treeutil::simple_flatten(trevo::const_node(item)));
    }
    return out;
}

// Catches the named error type alone. Another exception leaves the function and fails the test, so
// the comparison checks the type as well as the message.
template <class Error> std::string error_of(std::function<void()> const& f) {
    try {
        f();
    } catch (Error const& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(graphic_element, update_field_errors_come_in_order) {
    fixture plain("/show/e");
    // No sequence: refused before the number is looked at.
    EXPECT_EQ(error_of<element_collection_error>([&] { plain.element->update_field(0, "x"); }),
              "Tried to update invalid element.");
    fixture seq("/show/s");
    EXPECT_EQ(error_of<element_collection_error>([&] { seq.element->update_field(0, "x"); }),
              "Invalid field index for update.");
    // Items are numbered from 1. Zero is no valid number and gives the general error, while 3 is
    // valid but beyond the two items, which gives the not found error instead. The checks below
    // show that neither attempt changed the items or built any data.
    EXPECT_EQ(error_of<element_collection_not_found>([&] { seq.element->update_field(3, "x"); }),
              "Field no not found for update command");
    EXPECT_EQ(items_of(seq.doc.at("/show/s/data_sequence")), "one,two");
    EXPECT_FALSE(seq.doc.at("/show/s/data"));
}

TEST(graphic_element, update_field_writes_the_item_and_integrates) {
    fixture f("/show/s");
    // The sequence is marked as already integrated before the update. The new item must reach the
    // data all the same: item 1 goes to title and item 2 to sub, in the order of the template's
    // fields.
    f.doc.at("/show/s/data_sequence")->set_attribute("integrated", "yes");
    f.element->update_field(2, "deux");
    trevo::node sequence = f.doc.at("/show/s/data_sequence");
    EXPECT_EQ(items_of(sequence), "one,deux");
    EXPECT_EQ(sequence->get_attribute("integrated"), "yes");
    EXPECT_EQ(f.text("/show/s/data/title"), "one");
    EXPECT_EQ(f.text("/show/s/data/sub"), "deux");
    // Data the sequence does not name keeps the template's default.
    EXPECT_EQ(f.text("/show/s/data/g/g.a"), "ga");
    EXPECT_FALSE(f.doc.at("/show/s")->get_attribute("updated").empty());
    // The touch reaches the collection node too, not just the element whose field was changed.
    EXPECT_FALSE(f.doc.at("/show")->get_attribute("updated").empty());
}

TEST(graphic_element, data_sequence_missing_and_empty_values) {
    fixture f("/show/s");
    // Two values for the first two fields: the missing one leaves title at the template's "T", the
    // empty one overwrites the "S" of sub.
    f.element->set_data_sequence({std::nullopt, std::string()});
    trevo::node sequence = f.doc.at("/show/s/data_sequence");
    ASSERT_TRUE(sequence);
    // The new sequence keeps the old one's place.
    EXPECT_EQ(trevo::node(f.doc.at("/show/s")->first_child()->next_sibling()), sequence);
    EXPECT_EQ(items_of(sequence), "-,");
    EXPECT_EQ(sequence->get_attribute("integrated"), "yes");
    trevo::node empty(sequence->last_child());
    EXPECT_EQ(empty->get_attribute("value"), "");
    // A missing value leaves the default; an empty one is written.
    EXPECT_EQ(f.text("/show/s/data/title"), "T");
    EXPECT_EQ(f.text("/show/s/data/sub"), "");
    EXPECT_TRUE(f.doc.at("/show/s/data/sub"));

    fixture fresh("/show/e");
    // One value for several fields: title takes "A" and sub keeps its default "S". This element
    // had neither sequence nor data, so both are created, the data last.
    fresh.element->set_data_sequence({std::string("A")});
    EXPECT_EQ(trevo::node(fresh.doc.at("/show/e")->last_child()), fresh.doc.at("/show/e/data"));
    EXPECT_EQ(items_of(fresh.doc.at("/show/e/data_sequence")), "A");
    EXPECT_EQ(fresh.text("/show/e/data/title"), "A");
    EXPECT_EQ(fresh.text("/show/e/data/sub"), "S");
}

TEST(graphic_element, set_field_adds_template_fields_and_drops_the_sequence) {
    fixture f("/show/s");
    // Setting a single field builds the data from the sequence's template defaults and discards
    // the sequence, since its items would no longer describe the data.
    f.element->set_field("title", "hello");
    EXPECT_FALSE(f.doc.at("/show/s/data_sequence"));
    EXPECT_EQ(f.text("/show/s/data/title"), "hello");
    EXPECT_EQ(f.text("/show/s/data/sub"), "S");

    // A field the data lacks comes from the template, at its group's place.
    f.doc.at("/show/s/data")->remove_child(f.doc.at("/show/s/data/g"));
    // With the whole group gone, the field can't be found in the data. It is brought back from the
    // template inside its group, and nothing is logged because the template knows the name.
    f.element->set_field("g.a", "new");
    EXPECT_EQ(f.text("/show/s/data/g/g.a"), "new");
    EXPECT_TRUE(f.log.text().empty()) << f.log.text();
}

TEST(graphic_element, set_field_of_an_unknown_name_logs_and_changes_no_field) {
    fixture f("/show/s");
    // The failure concerns the field alone: the sequence is still dropped and the data still holds
    // the template's defaults.
    f.element->set_field("nope", "v");
    EXPECT_FALSE(f.doc.at("/show/s/data_sequence"));
    EXPECT_FALSE(f.doc.at("/show/s/data/nope"));
    EXPECT_EQ(f.text("/show/s/data/title"), "T");
    EXPECT_NE(f.log.text().find("Set data field on collection /show/s failed. Try setting key: nope with value: v. "
                                "Key: nope was not found in the template."),
              std::string::npos)
        << f.log.text();

    // Below level 50 nothing is written.
    fixture quiet("/show/s");
    // The logger's level is given to its constructor, so a second element over the same node is
    // needed to see the quiet case.
    memory_logger low(40);
    auto e = std::make_shared<counting_element>(quiet.doc.at("/show/s"), nullptr, "/show", low.logger);
    e->set_field("nope", "v");
    EXPECT_TRUE(low.text().empty()) << low.text();
}

TEST(graphic_element, set_payload_describes_and_touches) {
    fixture f("/show/s");
    morflib::payload p;
    auto title = std::make_unique<morflib::field>("title", true);
    title->set_value("P");
    p.add_field(std::move(title));
    f.element->set_payload(p, false);
    EXPECT_FALSE(f.doc.at("/show/s/data_sequence"));
    EXPECT_EQ(f.text("/show/s/data/title"), "P");
    // The payload names title alone; sub comes from the template.
    EXPECT_EQ(f.text("/show/s/data/sub"), "S");
    EXPECT_EQ(f.element->descriptions, 1);
    EXPECT_FALSE(f.doc.at("/show/s")->get_attribute("updated").empty());
    EXPECT_TRUE(f.element->has_data());
    EXPECT_EQ(f.element->get_data_payload().get_field_by_name("title")->get_value(), "P");
    EXPECT_FALSE(f.element->has_valid_model());
    EXPECT_FALSE(f.element->get_payload());
}

TEST(graphic_element, payload_xml_is_created_without_touch) {
    fixture f("/show/e");
    f.element->set_payload_xml("<a/>");
    EXPECT_EQ(f.text("/show/e/payload_xml"), "<a/>");
    EXPECT_EQ(f.doc.at("/show/e")->get_attribute("updated"), "");
    // A second call replaces the text of the existing child.
    f.element->set_payload_xml("<b/>");
    EXPECT_EQ(f.text("/show/e/payload_xml"), "<b/>");
}

TEST(graphic_element, channel_falls_back_to_the_program) {
    struct row {
        char const* channel;
        char const* program;
        char const* expected;
    };
    // An empty channel and an absent one both fall back to the program, and with no program either
    // the answer is empty text. A null pointer in a row leaves the attribute off the node.
    for (row const& r : {row{"c", "p", "c"}, row{"", "p", "p"}, row{nullptr, "p", "p"}, row{"", "", ""},
                         row{nullptr, nullptr, ""}}) {
        fixture f("/show/e");
        trevo::node n = f.doc.at("/show/e");
        if (r.channel) n->set_attribute("channel", r.channel);
        if (r.program) n->set_attribute("plexo_program", r.program);
        EXPECT_EQ(f.element->get_channel(), r.expected) << (r.channel ? r.channel : "-") << "/"
                                                        << (r.program ? r.program : "-");
    }
}
