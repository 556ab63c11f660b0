/*
 * Writes template field values into entries of a tree and compares the stored text and the logged
 * warnings. The helpers build a definition and a value, call the writer on a fresh document and
 * hand back text and log together. The definition's media type selects how the value is stored,
 * and a missing value falls back to the default in the definition. Plain text, foreign XML, assets
 * and lists each have their own tests. The last ones cover the walk over nested fields by path,
 * which gives list entries their names, and the writing of values for which there is no
 * definition.
 */
#include "element_library/field_writers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "test_support.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::element_builder;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// Without a further call the definition has no default. Tests that need one set it afterwards or
// pass it to a constructor themselves.
std::unique_ptr<morflib::fielddef> def(std::string const& name, std::string const& media, std::string const& xsd = "") {
    return std::make_unique<morflib::fielddef>(name, "", "", media, xsd, "", false);
}

std::unique_ptr<morflib::field> value(std::string const& name, std::string const& text) {
    auto f = std::make_unique<morflib::field>(name, true);
    f->set_value(text);
    return f;
}

std::unique_ptr<morflib::field> xml_value(std::string const& name, std::string const& xml) {
    auto f = std::make_unique<morflib::field>(name, true);
    // EXPECT_EQ lets the function go on and return the field, as ASSERT_EQ cannot be used in a
    // function that returns a value. The XML is shown with the failure.
    EXPECT_EQ(f->set_xml_value(xml), morflib::parse_status::ok) << xml;
    return f;
}

struct written {
    std::string text;
    std::string log;
};

// A null f stands for a field without a value. The text in before is what the entry held earlier,
// which lets a test tell an entry left alone from one that was emptied.
written write(morflib::field const* f, morflib::fielddef const& d, std::string const& before = "") {
    test_document doc("<entry><entry name='f'>" + before + "</entry></entry>");
    memory_logger log;
    write_field(f, d, doc.at("/f"), log.logger);
    return {trevo::treeutil::simple_flatten(doc.at("/f")), log.text()};
}

// Only the start of an entry: users append the content and the closing tag, since the XML has to
// parse as a whole.
std::string const ATOM_ENTRY_START =
    R"(<entry xmlns="http://www.w3.org/2005/Atom" xmlns:pm="http://www.morvane.com/schema/plexo/media">)";

} // namespace

// Boolean values become 1 or 0, but only the exact spellings true and false are known: "TRUE" is
// stored as given, with a warning. A missing boolean gives 0 and a warning, unless a default
// supplies the value. A media type that cannot be used also only warns, and the text is stored all
// the same.
TEST(field_writers, values_by_media_and_xsd_type) {
    struct row {
        char const* media;
        char const* xsd;
        // Nothing in value means that the writer gets a null field. Nothing in default_value means
        // that the definition keeps no default.
        std::optional<std::string> value;
        std::optional<std::string> default_value;
        std::string text;
        std::string warning;
    } const rows[] = {
        {"text/plain", "boolean", "true", {}, "1", ""},
        {"text/plain", "boolean", "false", {}, "0", ""},
        {"text/plain", "boolean", "TRUE", {}, "TRUE", "Field 'f': Unexpected value\n"},
        {"text/plain", "boolean", {}, {}, "0", "Field 'f': Missing value\n"},
        {"text/plain", "boolean", {}, "true", "1", ""},
        {"text/plain", "decimal", "1.50", {}, "1.50", ""},
        {"text/plain", "", "plain", {}, "plain", ""},
        {"text/plain; charset=utf-8", "", "with parameter", {}, "with parameter", ""},
        {"text/plain", "", {}, "fallback", "fallback", ""},
        {"text/plain", "", {}, {}, "old", ""}, // nothing to write: unchanged
        {"not a type", "", "kept", {}, "kept", "Field 'f': bad mime type\n"},
        {"image/png", "", "pic", {}, "pic", "Field 'f': Unknown media type\n"},
    };
    for (auto const& r : rows) {
        auto d = def("f", r.media, r.xsd);
        if (r.default_value) d->set_type_to_value(r.media, r.xsd, *r.default_value);
        auto f = r.value ? value("f", *r.value) : nullptr;
        // The entry starts with "old", so each row shows whether it was overwritten. Only the row
        // with neither value nor default keeps it.
        auto w = write(f.get(), *d, "old");
        EXPECT_EQ(w.text, r.text) << r.media << " " << r.xsd;
        EXPECT_EQ(w.log, r.warning) << r.media << " " << r.xsd;
    }
}

TEST(field_writers, foreign_xml_is_stored_compact_or_refused_as_fragments) {
    auto d = def("f", "application/vnd.morvane.richtext+xml");
    auto one = xml_value("f", "<fo:wrapper xmlns:fo=\"http://www.w3.org/1999/XSL/Format\">\n  <b>x</b>\n</fo:wrapper>");
    auto w = write(one.get(), *d);
    // The line breaks and the indentation between the elements are gone, while the namespace
    // declaration stays.
    EXPECT_EQ(w.text, "<fo:wrapper xmlns:fo=\"http://www.w3.org/1999/XSL/Format\"><b>x</b></fo:wrapper>");
    EXPECT_EQ(w.log, "");

    // Two root elements are refused. The entry does not keep its old text in that case but ends up
    // empty, unlike the case without any value below.
    auto two = xml_value("f", "<a/><b/>");
    w = write(two.get(), *d, "old");
    EXPECT_EQ(w.log, "Field 'f': Expected just one foreign XML root element; XML fragments not allowed\n");
    EXPECT_EQ(w.text, "");

    // No value and no default: the entry is left alone.
    w = write(nullptr, *d, "old");
    EXPECT_EQ(w.text, "old");
    EXPECT_EQ(w.log, "");
}

// The content type decides what is stored. The application's own type gives the text inside the
// element, and a type of the wanted medium gives its src address. Content of some other type, or
// with a type that cannot be read, gives an empty text and no warning.
TEST(field_writers, image_and_audio_asset_forms) {
    struct row {
        char const* media;
        std::string content;
        std::string text;
        std::string warning;
    } const rows[] = {
        {"application/atom+xml;type=entry;media=image",
         R"(<content type="application/vnd.morvane.plexo.image">IMAGE*/pics/a</content>)", "IMAGE*/pics/a", ""},
        {"application/atom+xml;type=entry;media=image", R"(<content type="image/png" src="http://x/a.png"/>)",
         "http://x/a.png", ""},
        {"application/atom+xml;type=entry;media=image", R"(<content type="text/plain">t</content>)", "", ""},
        {"application/atom+xml;type=entry;media=image", R"(<content type="not a type"/>)", "", ""},
        {"application/atom+xml;type=entry;media=audio", R"(<content type="audio/wav" src="http://x/a.wav"/>)",
         "http://x/a.wav", ""},
        {"application/atom+xml;type=entry;media=audio",
         R"(<content type="application/vnd.morvane.plexo.audio">AUDIO*/a</content>)", "AUDIO*/a", ""},
    };
    for (auto const& r : rows) {
        auto d = def("f", r.media);
        auto f = xml_value("f", ATOM_ENTRY_START + r.content + "</entry>");
        auto w = write(f.get(), *d);
        EXPECT_EQ(w.text, r.text) << r.content;
        EXPECT_EQ(w.log, r.warning) << r.content;
    }
}

// A value that cannot be read as an asset is not lost: a warning is logged and the XML is stored
// as it came. This holds for a media type without parameters and for a root element that is no
// Atom entry.
TEST(field_writers, atom_without_parameters_and_bad_entries) {
    std::string entry = ATOM_ENTRY_START + "<title>t</title></entry>";
    auto f = xml_value("f", entry);
    auto w = write(f.get(), *def("f", "application/atom+xml"));
    EXPECT_EQ(w.log, "Field 'f': Atom content not recognized\n");
    EXPECT_EQ(w.text, entry);

    auto not_entry = xml_value("f", "<x/>");
    w = write(not_entry.get(), *def("f", "application/atom+xml;type=entry;media=image"));
    EXPECT_EQ(w.log, "Field 'f': while parsing asset: Root element is not an atom:entry.\n");
    EXPECT_EQ(w.text, "<x/>");
}

// A video entry without a content element is stored as XML. The link is dropped, title and
// pm:media are kept, and the output is indented with tabs.
TEST(field_writers, video_assets_are_stored_pruned) {
    auto d = def("f", "application/atom+xml;type=entry;media=video");
    auto f = xml_value("f", ATOM_ENTRY_START + R"(<title>clip</title><link rel="edit" href="e"/>)"
                                               R"(<pm:media>video</pm:media></entry>)");
    auto w = write(f.get(), *d);
    EXPECT_EQ(w.log, "");
    EXPECT_EQ(w.text, ATOM_ENTRY_START + "\n\t<title>clip</title>\n\t<pm:media>video</pm:media>\n</entry>\n");

    // With a content element, video follows the same pattern as images: the text for the
    // application's own type, the src address for a video type.
    auto own = xml_value("f", ATOM_ENTRY_START + R"(<content type="application/vnd.morvane.plexo.video">CLIP*/a</content></entry>)");
    EXPECT_EQ(write(own.get(), *d).text, "CLIP*/a");
    auto url = xml_value("f", ATOM_ENTRY_START + R"(<content type="video/mp4" src="http://x/a.mp4"/></entry>)");
    EXPECT_EQ(write(url.get(), *d).text, "http://x/a.mp4");
}

namespace {

morflib::model row_model(bool b_is_none) {
    morflib::model m;
    m.add_field(def("a", "text/plain"));
    auto b = def("b", "text/plain");
    b->add_subfield(def("c", "text/plain"));
    // Set after the subfield was added. The field b then has no value of its own, but c below it
    // must still be reachable.
    if (b_is_none) b->set_type_to_none();
    m.add_field(std::move(b));
    return m;
}

// The tag ends up in each value, so row("1") holds a1, b1 and, below b, c1. A value written to the
// wrong row or field is visible at once.
morflib::payload row(std::string const& tag) {
    morflib::payload p;
    p.add_field(value("a", "a" + tag));
    auto b = value("b", "b" + tag);
    b->add_subfield(value("c", "c" + tag));
    p.add_field(std::move(b));
    return p;
}

// The entry starts with a child named old, so the tests can see whether the earlier content was
// replaced. The log is handed out only when a caller asks for it.
std::string list_xml(morflib::fielddef const& d, morflib::field const* f, std::string* log = nullptr) {
    test_document doc("<entry><entry name='f'><old/></entry></entry>");
    memory_logger l;
    write_field(f, d, doc.at("/f"), l.logger);
    if (log) *log = l.text();
    // Compact, and without the unique names the tree gives equal siblings.
    std::string xml = std::regex_replace(trevo::treeutil::element_to_xml(doc.at("/f")), std::regex("\n *"), "");
    return std::regex_replace(xml, std::regex(" name=\"element#[0-9]+\""), "");
}

} // namespace

// Nesting is flattened when rows are written. The subfield c does not go inside the entry of b but
// next to it, under the joined path "b.c".
TEST(field_writers, list_rows_give_entries_by_field_path) {
    morflib::fielddef d("f", "", "", row_model(false), {}, false, false);
    morflib::field f("f", std::vector<morflib::payload>{row("1"), row("2")});
    std::string xml = list_xml(d, &f);
    auto one_row = [](std::string const& n) {
        return "<element><entry name=\"data\"><entry name=\"a\">a" + n + "</entry><entry name=\"b\">b" + n +
               "</entry><entry name=\"b.c\">c" + n + "</entry></entry></element>";
    };
    EXPECT_NE(xml.find("<xml><entry>" + one_row("1") + one_row("2") + "</entry></xml>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<old"), std::string::npos);

    // The same rows with b set to none: the entry for b is missing although the row has a value
    // for it, and "b.c" is still written.
    morflib::fielddef none_b("f", "", "", row_model(true), {}, false, false);
    xml = list_xml(none_b, &f);
    EXPECT_EQ(xml.find("name=\"b\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<entry name=\"b.c\">c1</entry>"), std::string::npos) << xml;
}

TEST(field_writers, list_defaults_missing_rows_and_unknown_fields) {
    // A null field takes the rows of the default, here a single row whose values end in d.
    morflib::fielddef with_default("f", "", "", row_model(false), {row("d")}, false, false);
    std::string xml = list_xml(with_default, nullptr);
    EXPECT_NE(xml.find("<entry name=\"b.c\">cd</entry>"), std::string::npos) << xml;

    // With neither a value nor default rows the old content is removed all the same, so the entry
    // is left without a list and the log says why.
    morflib::fielddef no_rows("f", "", "", row_model(false), {}, false, false);
    std::string log;
    xml = list_xml(no_rows, nullptr, &log);
    EXPECT_EQ(xml.find("<xml"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<old"), std::string::npos) << xml;
    EXPECT_EQ(log, "Missing needed default list for field 'f'\n");

    // The row holds a field the model does not know. That is logged, and the row still gives an
    // element with its data entry, so the number of rows is kept.
    morflib::payload odd;
    odd.add_field(value("zzz", "?"));
    morflib::field f("f", std::vector<morflib::payload>{odd});
    xml = list_xml(no_rows, &f, &log);
    EXPECT_EQ(log, "No definition for field 'f'\n");
    EXPECT_NE(xml.find("<element><entry name=\"data\""), std::string::npos) << xml;
}

// Byte order puts capitals first: "C" comes before "a". A field comes before its subfields, which
// come before the next field, and the order of adding plays no part.
TEST(field_writers, the_field_walk_goes_depth_first_in_byte_order) {
    morflib::payload p;
    p.add_field(value("b", ""));
    auto a = value("a", "");
    a->add_subfield(value("z", ""));
    p.add_field(std::move(a));
    p.add_field(value("C", ""));
    std::vector<std::string> seen;
    for (field_path_iterator it(p); !it.done(); it.next()) {
        seen.push_back(join_field_path(it.path()));
        // The path holds the names from the outermost field down, so its last part is the name of
        // the current field.
        EXPECT_EQ(it.field().get_name(), it.path().back());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "a", "a.z", "b"}));
    // An empty payload is done from the start, so the loop above would not run even once.
    EXPECT_TRUE(field_path_iterator(morflib::payload()).done());

    morflib::model m = row_model(false);
    seen.clear();
    for (fielddef_path_iterator it(m); !it.done(); it.next()) seen.push_back(join_field_path(it.path()));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b.c"}));
    EXPECT_EQ(find_fielddef_by_path(m, {"b", "c"})->get_name(), "c");
    // A step that is not found and an empty path both give null, which callers have to check
    // before using the result.
    EXPECT_EQ(find_fielddef_by_path(m, {"b", "x"}), nullptr);
    EXPECT_EQ(find_fielddef_by_path(m, {}), nullptr);
}

// There is no definition to say what a value is, so the writer goes by the media word and the
// content. With an empty word an image entry is still recognized and reduced to its address.
TEST(field_writers, text_for_templates_without_model) {
    test_document doc("<entry><entry name='f'/></entry>");
    memory_logger log;
    auto image = value("f", ATOM_ENTRY_START + R"(<content type="image/png" src="http://x/p.png"/></entry>)");
    write_field_text(*image, "", doc.at("/f"), log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/f")), "http://x/p.png");
    auto plain = value("f", "just text");
    // The second write goes to the same entry and replaces the address stored before.
    write_field_text(*plain, "", doc.at("/f"), log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/f")), "just text");
    auto bad_video = value("f", "not xml");
    // A value announced as video that is no XML comes back unchanged, and the failure goes to the
    // log. It is the only message there, so the two writes before it logged nothing.
    EXPECT_EQ(field_text(*bad_video, "video", log.logger), "not xml");
    EXPECT_EQ(log.text(), "Prunning of tree failed: Got an invalid asset entry xml: not xml\n");
    auto xml = xml_value("f", "<a><b/></a>");
    // XML that is no asset comes back indented and with a line break at the end, not in the
    // compact form used when a definition is given.
    EXPECT_EQ(field_text(*xml, "", log.logger), "<a>\n  <b />\n</a>\n");
}
