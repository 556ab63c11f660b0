// The task record's view of a message, and the tagged fields of a story's
// field text.

#include <gtest/gtest.h>

#include "shapewright/dmtask.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::shapewright {
namespace {

namespace tu = trevo::treeutil;

// Checks how dmtask reads a message element, and how page numbers and air dates are cut out of a
// story's field text. The fixture keeps one document locked for the whole of a test, and its
// helper parses XML into that document and wraps the root in a task. The lock has to be declared
// after the document, since it is built from it and must be released before it goes. The field
// text tests work on plain strings and do without the fixture.
struct task_record : ::testing::Test {
    trevo::scoped_document scope;
    trevo::document_lock lock{scope.document()};

    dmtask task(std::string const& xml) { return dmtask(tu::xml_to_element(scope.document(), xml)); }
};

TEST(tagged_field, values_run_from_the_tag_to_the_next_angle_bracket) {
    struct row {
        std::string text;
        std::string page;
        std::string air;
    };
    std::vector<row> const rows{
        {"<f id=page-number>12</f><f id=air-date>10:30</f>", "12", "10:30"},
        {"<f id=PAGE-NUMBER>A4</f>", "A4", ""},            // found by the upper-case retry
        {"<f id=page-number>12", "", ""},                  // no "<" after the value
        {"<f id=page-number></f><f id=PAGE-NUMBER>7</f>", "7", ""}, // empty, so the upper-case id too
        {"<f id=\"page-number\">12</f>", "", ""},          // quotes are not the tag
        {"<f id=page-number >12</f>", "", ""},             // nor a blank before ">"
        {"<f id=page-number> 12 &amp;</f>", " 12 &amp;", ""}, // neither trimmed nor unescaped
        {"", "", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(page_and_air_date(r.text), std::make_pair(r.page, r.air));
    }
    // The value ends at the next opening bracket, whatever follows it; no closing tag is needed.
    EXPECT_EQ(tagged_field("x", "<f id=x>1<f id=x>2<"), "1"); // the first occurrence
    // The tag as given, "Page-Number", is not in the text; its upper-case form is.
    EXPECT_EQ(tagged_field_any_case("Page-Number", "<f id=PAGE-NUMBER>3<"), "3");
}

TEST_F(task_record, device_type_is_cg_only_for_lower_case_cg) {
    // The second value is what device_type() returns: false for exactly "cg", true for the rest.
    // The blank in " cg" is not trimmed, so it counts as video.
    for (auto const& [value, video] : std::vector<std::pair<std::string, bool>>{
             {"cg", false}, {"CG", true}, {"Cg", true}, {"video", true}, {"", true}, {" cg", true}}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(task("<m><entry name=\"device_type\">" + value + "</entry></m>").device_type(), video);
    }
    EXPECT_TRUE(task("<m/>").device_type());
}

TEST_F(task_record, the_device_is_the_instance_else_the_device_name) {
    // An empty instance counts as none, so the device name is used.
    EXPECT_EQ(task(R"(<m instance="" device_name="CG1"/>)").device_name(), "CG1");
    EXPECT_EQ(task(R"(<m instance="A" device_name="CG1"/>)").device_name(), "A");
    EXPECT_EQ(task(R"(<m instance="A"/>)").device_name(), "A");
    EXPECT_EQ(task(R"(<m/>)").device_name(), "");
    EXPECT_EQ(task(R"(<m cmd="connect"/>)").command_name(), "connect");
}

TEST_F(task_record, fields_are_child_entries_and_missing_ones_are_empty) {
    dmtask const t = task(R"(<m><entry name="playlist_id">17</entry><entry name="story_name"/>)"
                          R"(<entry name="field_text">a<b/>c</entry><playlist_name>P</playlist_name></m>)");
    EXPECT_EQ(t.playlist_id(), "17");
    EXPECT_EQ(t.story_id(), "");
    // The texts on both sides of the inner element are joined.
    EXPECT_EQ(t.field_text(), "ac");
    // An element is a field by its entry name, whatever its tag.
    EXPECT_EQ(t.playlist_name(), "P");
    // Reading a field without text gives it an empty text.
    EXPECT_EQ(t.story_name(), "");
    // This look-up must come after the story_name() call: it is the reading that puts the text
    // node in, so the accessor changes the document.
    trevo::node const empty = tu::find_child_element(t.message_element(), "story_name");
    ASSERT_NE(empty->first_child(), nullptr);
    EXPECT_EQ(empty->first_child()->type(), trevo::node_types::text_node);
}

TEST_F(task_record, data_lists_the_texts_of_its_children_in_order) {
    // The empty child gives an empty string instead of being skipped, so positions in the list
    // match those in the message.
    EXPECT_EQ(task(R"(<m><entry name="data"><v>one</v><v/><v>three</v></entry></m>)").data(),
              (std::vector<std::string>{"one", "", "three"}));
    EXPECT_TRUE(task("<m/>").data().empty());
    EXPECT_TRUE(task(R"(<m><entry name="data"/></m>)").data().empty());
}

TEST_F(task_record, child_with_command_is_the_first_exact_match) {
    // Child a differs only in its capital letter and is passed over; b wins over c by coming
    // first.
    dmtask const t = task(R"(<m cmd="command"><x name="a" cmd="Autocue_next_element"/>)"
                          R"(<x name="b" cmd="autocue_next_element"/><x name="c" cmd="autocue_next_element"/></m>)");
    EXPECT_EQ(t.child_with_command("autocue_next_element")->get_entry_name(), "b");
    EXPECT_FALSE(t.child_with_command("take"));
    // The attributes are written with cmd before name, although the message has them the other way
    // round.
    EXPECT_NE(t.as_xml().find("<x cmd=\"Autocue_next_element\" name=\"a\"/>"), std::string::npos) << t.as_xml();
}

} // namespace
} // namespace tollary::plugin::shapewright
