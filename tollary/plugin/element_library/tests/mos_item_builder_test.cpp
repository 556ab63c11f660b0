// Newsroom item builders on small inline items: templates of the resolver,
// look-ups, the payload case, timeline texts. (Items written by the npm MOS
// library are in tests/mos.)

#include "element_library/mos_item_builder.hpp"

#include <gtest/gtest.h>

#include "morflib/morflib.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

namespace eb = element_builder;
using testing::memory_logger;
using testing::test_document;

// Works through the text in a single pass, so the ampersands it inserts are not escaped again.
// Quotes are left as they are, so the result is fit for element content but not for attribute
// values.
std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The values are chosen to be awkward. The ampersand in item_id shows whether values are escaped
// before the template is parsed, and the slug holds a placeholder of its own.
eb::mos_item sample() {
    eb::mos_item item;
    item.mos_id = "dev";
    item.obj_id = "O";
    item.item_id = "a&b";
    item.item_slug = "[itemID]";
    return item;
}

TEST(mos_item_builder, templates_of_the_resolver) {
    test_document d("<entry/>");
    eb::mos_item const item = sample();
    // Values are put into the template as escaped text, and the result is then parsed. "a&b" goes
    // in as a&amp;b and is read back as a&b. A placeholder that occurs twice is replaced both
    // times.
    trevo::node const e =
        eb::fill_mos_item_template(d.doc, "<element x='[itemID]' y='[itemID]' s='[itemSlug]'>[mosID]</element>", item);
    EXPECT_EQ(e->get_attribute("x"), "a&b");
    EXPECT_EQ(e->get_attribute("y"), "a&b");
    // The slug's inserted text is searched again by the later itemID.
    EXPECT_EQ(e->get_attribute("s"), "a&b");
    EXPECT_EQ(trevo::treeutil::simple_flatten(e), "dev");

    // The resolver is asked with the mosID and answers with a template text. For "dev" that
    // template decides the whole result, so a ref is built. For other devices it answers with an
    // empty text.
    auto resolver = [](std::string const& device) { return device == "dev" ? std::string("<ref>[objID]</ref>") : ""; };
    trevo::node const r = eb::build_mos_item_element(d.doc, item, false, resolver, nullptr);
    EXPECT_EQ(r->name(), "ref");
    EXPECT_EQ(trevo::treeutil::simple_flatten(r), "O");

    try {
        // The element is never closed, so the filled text cannot be parsed. The message quotes the
        // text after the replacement, which is why the escaped ampersand shows up in it.
        eb::fill_mos_item_template(d.doc, "<element>[itemID]", item);
        ADD_FAILURE() << "built";
    } catch (eb::invalid_mos_item_exception const& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create mos item. Couldn't deduce valid external ref for mos device "
                                         "with id: 'dev', external_ref: '<element>a&amp;b'");
    }
}

TEST(mos_item_builder, look_ups) {
    test_document d("<entry><item name='i'><a><b><c>x</c></b></a>"
                    "<fields><f>1</f><g/><h>3</h></fields></item></entry>");
    trevo::node const i = d.at("/i");
    // Empty path segments are skipped: "a//b/c/" leads to the same node as a/b/c.
    EXPECT_EQ(trevo::treeutil::simple_flatten(eb::find_child_path(i, "a//b/c/")), "x");
    EXPECT_FALSE(eb::find_child_path(i, "a/z"));
    // An empty path takes no step and gives back the starting node.
    EXPECT_EQ(eb::find_child_path(i, ""), i);
    // The empty g still counts as a field, so its place shows as two slashes in a row.
    EXPECT_EQ(eb::join_child_texts(d.at("/i/fields")), "1//3");
    EXPECT_FALSE(eb::find_external_metadata(i, "mosObj/assetEntry"));
    EXPECT_FALSE(eb::find_secondary_events(i));
}

TEST(mos_item_builder, an_embedded_item_without_fields) {
    test_document d("<entry><item name='i'><itemID>1</itemID><objID>EMBEDDED</objID><mosID>m</mosID>"
                    "<mosExternalMetadata><mosSchema>x/mosObj/embedded</mosSchema><mosPayload><embedded_item>"
                    "<external_id>7</external_id></embedded_item></mosPayload></mosExternalMetadata></item></entry>");
    // The item has a valid external_id but no fields node, so it passes the first check of the
    // payload and must fail at the next.
    eb::mos_item const item = eb::parse_mos_item(d.at("/i"), "");
    try {
        eb::build_mos_item_element(d.doc, item, nullptr);
        ADD_FAILURE() << "built";
    } catch (eb::invalid_mos_item_exception const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to create embedded mos item. Couldn't find required 'fields' node of item.");
    }
}

TEST(mos_item_builder, payload_content_under_the_document_lock) {
    std::string const model = std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
                              "\"><schema><fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
                              "</schema></model>";
    // The model address ends in tpl, the name of the entry in the tree below that serves as the
    // template.
    std::string const payload = std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE +
                                "\" model=\"http://h/models/morf/tpl\"><field name='title'><value>Hi</value></field></payload>";
    // The payload is escaped, so the document parser sees it as plain text. The builder has to
    // parse that text a second time to reach the title field.
    std::string const entry = "<entry xmlns='http://www.w3.org/2005/Atom'><id>e</id>"
                              "<content type='application/vnd.morvane.payload+xml'>" + escaped(payload) +
                              "</content></entry>";
    test_document d(R"(<entry><entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>)"
                    R"(<entry name="tpl"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>)"
                    R"(<entry name="model_xml">)" + escaped(model) + R"(</entry></entry>)"
                    "<item name='i'><itemID>x/1</itemID><objID>O</objID><mosID>m</mosID><mosAbstract>Abs</mosAbstract>"
                    "<mosExternalMetadata><mosSchema>s/mosObj/assetEntry</mosSchema><mosPayload>" + entry +
                    "</mosPayload></mosExternalMetadata></item></entry>");
    memory_logger log;
    // The field value "Hi" from the payload must replace the default "T" of the model, and the
    // slash in the itemID must not reach the element's name.
    trevo::node const e = eb::build_mos_item_element(d.doc, eb::parse_mos_item(d.at("/i"), ""), log.logger);
    EXPECT_EQ(e->get_attribute("template"), "tpl");
    EXPECT_EQ(e->get_attribute("name"), "x_SLASH_1");
    EXPECT_EQ(e->get_attribute("description"), "Abs");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(e, "data/title")), "Hi");
}

TEST(mos_item_builder, timeline_texts) {
    // 29.97, 59.94 and 23.976 give the drop-frame form with a semicolon. The whole rates 25 and 30
    // keep the colon.
    EXPECT_EQ(eb::location_timecode_text(timecode::location(30, 29.97)), "00:00:01;00");
    EXPECT_EQ(eb::location_timecode_text(timecode::location(60, 59.94)), "00:00:01;00");
    EXPECT_EQ(eb::location_timecode_text(timecode::location(24, 23.976)), "00:00:01;00");
    EXPECT_EQ(eb::location_timecode_text(timecode::location(25, 25)), "00:00:01:00");
    EXPECT_EQ(eb::location_timecode_text(timecode::location(30, 30)), "00:00:01:00");
    EXPECT_EQ(eb::location_timecode_text(std::nullopt), "");
    EXPECT_EQ(eb::mark_seconds_text(timecode::location(250, 25)), "10.000");
    EXPECT_EQ(eb::mark_seconds_text(std::nullopt), "");
    EXPECT_TRUE(eb::is_automatic_timeline_title(""));
    EXPECT_TRUE(eb::is_automatic_timeline_title("Timeline for http://x"));
    // An automatic title needs a web address after "Timeline for ". With a plain word there, it
    // counts as written by a person.
    EXPECT_FALSE(eb::is_automatic_timeline_title("Timeline for x"));
    EXPECT_FALSE(eb::is_automatic_timeline_title("Mine"));
    EXPECT_EQ(eb::frames_to_timecode_text("-1", 25), "");
    // 4294967296 is 2 to the power of 32, one more than a 32-bit frame count can hold. It must
    // give an empty text and not wrap around to frame 0.
    EXPECT_EQ(eb::frames_to_timecode_text("4294967296", 25), "");
    // Seconds from a frame count keep full precision, unlike the marks above with their three
    // decimals.
    EXPECT_EQ(eb::frames_to_seconds_text("1", 3), "0.3333333333333333");

    // A null timeline node gives an empty event.
    eb::secondary_event const none = eb::parse_secondary_event(trevo::node(), 25, nullptr);
    EXPECT_FALSE(none.mark_in);
    EXPECT_TRUE(none.title.empty());
}

} // namespace
} // namespace tollary::plugin
