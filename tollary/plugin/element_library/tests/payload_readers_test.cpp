/*
 * Checks how stored entry trees become payload fields and how fields are written back. Most cases
 * build a small document from an XML string, run a reader on a node found by its path, and compare
 * the field's value, its XML value and the log text. The first cases feed single texts through a
 * typed read. Later ones read whole data entries against a model, write values out and read them
 * again, and finally find the model itself through an element's master_template ref. The cases
 * build their own documents and loggers, so a line found in a log comes from that case's reads.
 */
#include "element_library/payload_readers.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.hpp"

using namespace tollary::plugin::element_builder;
using tollary::plugin::collect_named_fields;
using tollary::plugin::named_field_map;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;

namespace {

// Value and log are copied out together because the field and the logger end with read_typed. A
// refused text shows in both: the value stays as it was stored and a line is logged.
struct typed_read {
    std::string value;
    std::string log;
};

// The text is pasted into the XML unescaped, so it must hold no markup. An empty text leaves the
// entry f without content. The outer entry is the root and has no part in the path, hence "/f".
typed_read read_typed(std::string const& text, std::string const& xsd) {
    test_document doc("<entry><entry name='f'>" + text + "</entry></entry>");
    memory_logger log;
    morflib::field f("f", false);
    read_typed_text(doc.at("/f"), xsd, f, log.logger);
    return {f.get_value(), log.text()};
}

} // namespace

TEST(payload_readers, booleans_are_normalised_or_kept_with_a_line) {
    struct row {
        std::string text, value;
        bool logged;
    };
    // Whole numbers count as true unless they are zero, sign included: "-2" and "+3" give "true".
    // The empty text stays empty and logs nothing. Refused texts are kept unchanged with a line: a
    // word, a number too large for 32 bits (99999999999 is above 2147483647), and a number with a
    // leading blank.
    for (row const& r : std::vector<row>{{"1", "true", false},
                                         {"0", "false", false},
                                         {"-2", "true", false},
                                         {"+3", "true", false},
                                         {"true", "true", false},
                                         {"false", "false", false},
                                         {"", "", false},
                                         {"yes", "yes", true},
                                         {"99999999999", "99999999999", true},
                                         {" 1", " 1", true}}) {
        typed_read got = read_typed(r.text, "boolean");
        EXPECT_EQ(got.value, r.value) << r.text;
        // Comparing the search result with the flag checks both directions: a line must appear for
        // refused texts and must be missing for accepted ones.
        EXPECT_EQ(got.log.find("Field 'f' expected Boolean value") != std::string::npos, r.logged) << r.text;
    }
}

TEST(payload_readers, decimals_are_normalised_or_kept_with_a_line) {
    struct row {
        std::string text, value;
    };
    // Zeros at the end of the fraction go, and the point goes with them when nothing is left:
    // "2.000" gives "2". A missing leading zero is added, a plus sign is dropped, and a leading
    // blank is skipped, unlike with booleans. The last row is 2^64 - 1, the largest number whose
    // digits fit in 64 bits.
    for (row const& r : std::vector<row>{{"1.50", "1.5"},
                                         {"2.000", "2"},
                                         {"-0.50", "-0.5"},
                                         {"0.0045", "0.0045"},
                                         {".5", "0.5"},
                                         {"12", "12"},
                                         {" 7.25", "7.25"},
                                         {"+3.10", "3.1"},
                                         {"18446744073709551615", "18446744073709551615"}}) {
        typed_read got = read_typed(r.text, "decimal");
        EXPECT_EQ(got.value, r.value) << r.text;
        // An accepted decimal logs nothing at all, even when its text was changed on the way.
        EXPECT_EQ(got.log, "") << r.text;
    }
    // A trailing space, letters, nothing, and more digits than 64 bits hold.
    for (std::string const text :
         {"7.25 ", "abc", "", "1234567890123456789012345", "18446744073709551616", "-", "1.2.3"}) {
        // A refused text must survive unchanged, so that a read never loses what was stored. Two
        // limits show here: 18446744073709551616 is one more than the largest accepted number, and
        // the empty text is refused with a line, while a boolean field takes it silently.
        typed_read got = read_typed(text, "decimal");
        EXPECT_EQ(got.value, text);
        EXPECT_NE(got.log.find("Field 'f' has invalid XSD decimal value '" + text + "'"), std::string::npos)
            << got.log;
    }
}

TEST(payload_readers, other_xsd_types_keep_the_text) {
    // With no XSD type the text passes through as it is, inner blank included.
    EXPECT_EQ(read_typed("a b", "").value, "a b");
    // A type name outside the known ones is logged even when the text would suit it. The value is
    // kept all the same, so the line is a notice and not a refusal.
    typed_read got = read_typed("5", "integer");
    EXPECT_EQ(got.value, "5");
    EXPECT_NE(got.log.find("Field 'f' has unknown XSD type 'integer'"), std::string::npos) << got.log;
}

TEST(payload_readers, decimal_text_forms) {
    // The three parts are the minus flag, the digits as one whole number, and how many of them
    // stand after the point. 45 with 4 places is 45 / 10000, so zeros are filled in to give
    // "0.0045"; with 2 places the same digits give "0.45".
    EXPECT_EQ(to_string({false, 45, 4}), "0.0045");
    EXPECT_EQ(to_string({false, 45, 2}), "0.45");
    EXPECT_EQ(to_string({true, 12345, 2}), "-123.45");
    // With no places after the point, no point is printed.
    EXPECT_EQ(to_string({false, 7, 0}), "7");
    std::ostringstream os;
    os << xsd_decimal{true, 5, 1};
    EXPECT_EQ(os.str(), "-0.5");
    // The read stops at the first character that is not part of the number.
    std::istringstream in("3.50x");
    xsd_decimal d;
    // The read takes "3.50" and succeeds although more text follows. A caller that needs the whole
    // text to be a number must therefore check for what is left in the stream.
    ASSERT_TRUE(in >> d);
    EXPECT_EQ(to_string(d), "3.5");
    // The stopping character is still unread, so the next read from the stream begins with it.
    EXPECT_EQ(in.peek(), 'x');
}

TEST(payload_readers, named_fields_are_the_innermost_entries) {
    // The entry g is not a field because it holds further entries. Its children are, and so is
    // g.b, whose content is xml and not an entry. The entry named "empty" counts too, although it
    // has no content.
    test_document doc("<entry><entry name='data'>"
                      "<entry name='g'><entry name='g.a'>1</entry><entry name='g.b'><xml><x/></xml></entry></entry>"
                      "<entry name='title'>t</entry><entry name='empty'/>"
                      "</entry><entry name='bare'/></entry>");
    named_field_map map;
    collect_named_fields(doc.at("/data"), map);
    std::vector<std::string> names;
    for (auto const& [name, entry] : map) names.push_back(name);
    // The names come back sorted; in the document, title stands before empty.
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "g.a", "g.b", "title"}));
    EXPECT_EQ(entry_text_or_xml(map.at("title")), "t");

    // A start node without entries inside is itself the innermost one, so the map holds exactly
    // that node under its own name.
    named_field_map alone;
    collect_named_fields(doc.at("/bare"), alone);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone.begin()->first, "bare");
}

TEST(payload_readers, data_payload_holds_texts_and_list_xml) {
    test_document doc("<entry><entry name='el'><entry name='data'>"
                      "<entry name='b'>two</entry><entry name='a'>one</entry>"
                      "<entry name='list'><xml><entry><element><entry name='data'><entry name='r'>x</entry>"
                      "</entry></element></entry></xml></entry>"
                      "</entry></entry><entry name='none'/></entry>");
    // The reader is given the element and looks for the data entry below it by itself. No model
    // takes part, so every value is plain text.
    morflib::payload p = get_data_payload(doc.at("/el"));
    ASSERT_EQ(p.get_fields().size(), 3u);
    EXPECT_EQ(p.get_field_by_name("a")->get_value(), "one");
    EXPECT_EQ(p.get_field_by_name("b")->get_value(), "two");
    // A list is kept as the XML text of the entry inside its xml wrapper. The wrapper is not part
    // of the value, which is why the text has to begin with "<entry>".
    std::string const list = p.get_field_by_name("list")->get_value();
    EXPECT_EQ(list.rfind("<entry>", 0), 0u) << list;
    // The source wrote its attributes in single quotes, but the value has double ones: the text is
    // written anew from the tree, not copied from the input. Comparing such values with the stored
    // text byte by byte would fail.
    EXPECT_NE(list.find("<entry name=\"r\">x</entry>"), std::string::npos) << list;
    // An element without a data entry gives a payload with no fields and raises nothing.
    EXPECT_TRUE(get_data_payload(doc.at("/none")).get_fields().empty());
}

namespace {

// Only the name, the media type and the XSD type matter to these cases; the remaining arguments
// are left empty or false.
std::unique_ptr<morflib::fielddef> def(std::string const& name, std::string const& media, std::string const& xsd = "") {
    return std::make_unique<morflib::fielddef>(name, "", "", media, xsd, "", false);
}

// A field has a plain value and an XML value. Both are returned because the media type decides
// which of them a case has to look at.
struct value_read {
    std::string value, xml, log;
};

// Parsing the document undoes one level of escaping. Markup that should reach the reader as text
// must be passed escaped: "&lt;a&gt;" arrives as the text "<a>", while a bare "<a>" would become a
// child node.
value_read read_value(std::string const& stored, morflib::fielddef const& d) {
    test_document doc("<entry><entry name='f'>" + stored + "</entry></entry>");
    memory_logger log;
    morflib::field f("f", false);
    read_field(doc.at("/f"), d, f, log.logger);
    return {f.get_value(), f.get_xml_value(), log.text()};
}

} // namespace

TEST(payload_readers, assets_are_wrapped_or_kept) {
    auto image = def("f", "application/atom+xml;type=entry;media=image");
    // A bare path is no XML, so it is wrapped in an Atom entry that names the image type and
    // carries the path as text.
    value_read got = read_value("scenes/logo.png", *image);
    EXPECT_NE(got.xml.find("http://www.w3.org/2005/Atom"), std::string::npos) << got.xml;
    EXPECT_NE(got.xml.find("application/vnd.morvane.plexo.image"), std::string::npos) << got.xml;
    EXPECT_NE(got.xml.find(">scenes/logo.png<"), std::string::npos) << got.xml;

    // A text that already is an Atom entry is kept. The missing vendor type in the result shows
    // that no second entry was put around it.
    got = read_value("&lt;entry xmlns='http://www.w3.org/2005/Atom'&gt;&lt;title&gt;x&lt;/title&gt;&lt;/entry&gt;",
                     *image);
    EXPECT_NE(got.xml.find("<title>x</title>"), std::string::npos) << got.xml;
    EXPECT_EQ(got.xml.find("vnd.morvane.plexo"), std::string::npos) << got.xml;

    // A media type that cannot be parsed stops the read: the line names the field definition, and
    // the stored "x" does not reach the value.
    auto bad = def("f", "not a type");
    got = read_value("x", *bad);
    EXPECT_NE(got.log.find("Fielddef 'f' contains an invalid MIME type"), std::string::npos) << got.log;
    EXPECT_EQ(got.value, "");
}

TEST(payload_readers, richtext_is_one_fo_wrapper) {
    auto rich = def("f", "application/vnd.morvane.richtext+xml");
    value_read got = read_value("plain words", *rich);
    EXPECT_NE(got.xml.find("fo:wrapper"), std::string::npos) << got.xml;
    EXPECT_NE(got.xml.find("http://www.w3.org/1999/XSL/Format"), std::string::npos) << got.xml;
    EXPECT_NE(got.xml.find("plain words"), std::string::npos) << got.xml;

    // Written escaped, so the field's text is one complete fo:wrapper when the reader sees it.
    std::string const one =
        "&lt;fo:wrapper xmlns:fo='http://www.w3.org/1999/XSL/Format'&gt;a&lt;/fo:wrapper&gt;";
    got = read_value(one, *rich);

    // Counts opening tags only, since a closing tag has a slash after the bracket. The search goes
    // on one character past each hit, which keeps the loop moving forward.
    auto count = [](std::string const& s) {
        std::size_t n = 0;
        for (auto at = s.find("<fo:wrapper"); at != std::string::npos; at = s.find("<fo:wrapper", at + 1)) ++n;
        return n;
    };
    // One wrapper as the only root is taken as it is; a second one around it would make the count
    // 2.
    EXPECT_EQ(count(got.xml), 1u) << got.xml;
    // Two wrappers side by side have no single root, so one more goes around them: 2 stored + 1
    // added = 3.
    got = read_value(one + one, *rich);
    EXPECT_EQ(count(got.xml), 3u) << got.xml;

    // The unclosed tag is not well-formed XML, and the parse failure is logged under the field's
    // name.
    got = read_value("&lt;a&gt;", *rich);
    EXPECT_NE(got.log.find("Field 'f' expected vnd.morvane.richtext:"), std::string::npos) << got.log;

    pugi::xml_document doc;
    // A document without a root element is not a wrapper. The cases after it show that the
    // namespace decides and not the prefix: "wrapper" without "fo:" is accepted in the XSL-FO
    // namespace and refused in another one.
    EXPECT_FALSE(is_single_fo_wrapper(doc));
    doc.load_string("<wrapper xmlns='http://www.w3.org/1999/XSL/Format'/>");
    EXPECT_TRUE(is_single_fo_wrapper(doc));
    doc.load_string("<wrapper xmlns='other'/>");
    EXPECT_FALSE(is_single_fo_wrapper(doc));
}

TEST(payload_readers, lists_alternatives_and_the_round_trip) {
    // The model of one list row; the rows field below is built on it, so each row's r is read as a
    // decimal.
    morflib::model row_model;
    row_model.add_field(def("r", "text/plain", "decimal"));
    morflib::model m;
    m.add_field(def("title", "text/plain"));
    m.add_field(def("on", "text/plain", "boolean"));
    auto logo = def("logo", "text/plain");
    // This variable makes logo an alternative field: its value is looked up in the
    // default_alternatives entry and not in the data entry.
    logo->add_publishing_variable("alternative_logo");
    m.add_field(std::move(logo));
    m.add_field(std::make_unique<morflib::fielddef>("rows", "", "", row_model, std::vector<morflib::payload>{}, false,
                                                    false));

    // Three things to watch in this tree: logo appears twice with different texts, the second list
    // element is empty, and the row values need the decimal rule ("1.50" to "1.5").
    test_document doc("<entry><entry name='el'><entry name='data'>"
                      "<entry name='title'>Hello</entry><entry name='on'>1</entry><entry name='logo'>no</entry>"
                      "<entry name='rows'><xml><entry>"
                      "<element><entry name='data'><entry name='r'>1.50</entry></entry></element>"
                      "<element/>"
                      "<element><entry name='data'><entry name='r'>2</entry></entry></element>"
                      "</entry></xml></entry>"
                      "</entry><entry name='default_alternatives'><entry name='logo'>alt</entry></entry></entry>"
                      "</entry>");
    memory_logger log;
    morflib::payload p;
    read_fields(doc.at("/el/data"), doc.at("/el/default_alternatives"), m, p, log.logger);
    EXPECT_EQ(p.get_field_by_name("title")->get_value(), "Hello");
    EXPECT_EQ(p.get_field_by_name("on")->get_value(), "true");
    // The data entry says "no"; the alternative wins.
    EXPECT_EQ(p.get_field_by_name("logo")->get_value(), "alt");
    auto const& rows = p.get_field_by_name("rows")->get_list_payloads();
    // The empty element gives no row, so three elements make two payloads. The assertion stops the
    // case before the indexing below could go out of range.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get_field_by_name("r")->get_value(), "1.5");
    EXPECT_EQ(rows[1].get_field_by_name("r")->get_value(), "2");

    morflib::payload without;
    // Without an alternatives node the field is left out altogether. It does not fall back to the
    // "no" in the data entry.
    read_fields(doc.at("/el/data"), {}, m, without, log.logger);
    EXPECT_FALSE(without.does_field_exist("logo"));

    // Written back and read again, the values stay.
    test_document out("<entry><entry name='data'><entry name='title'/><entry name='on'/></entry></entry>");
    // The values written are the normalised ones, so on is stored as "true" where the first
    // document had "1". The boolean rule accepts both forms, which is what lets the second read
    // give the same answer.
    write_field(p.get_field_by_name("title"), *m.get_fielddef_by_name("title"), out.at("/data/title"), log.logger);
    write_field(p.get_field_by_name("on"), *m.get_fielddef_by_name("on"), out.at("/data/on"), log.logger);
    morflib::payload again;
    read_fields(out.at("/data"), {}, m, again, log.logger);
    EXPECT_EQ(again.get_field_by_name("title")->get_value(), "Hello");
    EXPECT_EQ(again.get_field_by_name("on")->get_value(), "true");
}

namespace {

// Only the angle brackets are replaced, which is enough as long as the XML passed in has no
// ampersand. After the document is parsed, the entry's text is the original XML again.
std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

} // namespace

TEST(payload_readers, element_payload_under_the_master_template_model) {
    std::string const model = std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
                              "\"><schema><fielddef name='on' mediatype='text/plain' xsdtype='boolean'/>"
                              "</schema></model>";
    // The element names its template by path, and the template holds its model as escaped text in
    // model_xml. The three elements cover a usable model, a text that is no model, and no template
    // at all.
    test_document doc("<entry><entry name='templates'><entry name='good'><entry name='model_xml'>" + escaped(model) +
                      "</entry></entry><entry name='bad'><entry name='model_xml'>not a model</entry></entry>"
                      "</entry>"
                      "<entry name='el'><ref name='master_template'>/templates/good</ref>"
                      "<entry name='data'><entry name='on'>0</entry></entry></entry>"
                      "<entry name='broken'><ref name='master_template'>/templates/bad</ref></entry>"
                      "<entry name='free'/></entry>");
    memory_logger log;
    EXPECT_TRUE(has_valid_model(doc.at("/el"), log.logger));
    std::optional<morflib::payload> p = get_element_payload(doc.at("/el"), log.logger);
    ASSERT_TRUE(p);
    // The stored "0" becomes "false" only if the boolean type from the template's model was
    // applied.
    EXPECT_EQ(p->get_field_by_name("on")->get_value(), "false");
    EXPECT_EQ(log.text(), "");

    // An element without a template gives no payload but logs nothing, unlike one whose template
    // has a broken model.
    EXPECT_FALSE(get_element_payload(doc.at("/free"), log.logger));
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(has_valid_model(doc.at("/broken"), log.logger));
    EXPECT_NE(log.text().find("Found model is invalid"), std::string::npos) << log.text();
}

// Models are kept by their text between reads: a template whose model
// changes is read anew, one that turns invalid is refused at once, and a
// refused text is refused again (with its line) every time.
TEST(payload_readers, a_changed_template_model_is_read_anew) {
    // Returns the model escaped, for pasting into the document string. The replacements further
    // down go in through a text node, which is not parsed, and so are written unescaped.
    auto model = [](std::string const& field) {
        return escaped(std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE + "\"><schema><fielddef name='" +
                       field + "' mediatype='text/plain'/></schema></model>");
    };
    test_document doc("<entry><entry name='t'><entry name='model_xml'>" + model("first") +
                      "</entry></entry><entry name='el'><ref name='master_template'>/t</ref>"
                      "<entry name='data'><entry name='first'>1</entry><entry name='second'>2</entry></entry>"
                      "</entry></entry>");
    memory_logger log;
    auto fields = [&] {
        std::optional<morflib::payload> p = get_element_payload(doc.at("/el"), log.logger);
        std::string names;
        if (p)
            for (char const* name : {"first", "second"})
                if (p->get_field_by_name(name)) names += std::string(names.empty() ? "" : ",") + name;
        return p ? names : std::string("<none>");
    };
    EXPECT_EQ(fields(), "first");
    // The same text a second time has to give the same fields as the first read.
    EXPECT_EQ(fields(), "first");
    auto set_model = [&](std::string const& text) {
        // All old children are removed first; a leftover text node would mix the old model with
        // the new one.
        tollary::trevo::node m = doc.at("/t/model_xml");
        while (m->first_child()) m->remove_child(tollary::trevo::node(m->first_child()));
        m->insert_before(doc.doc->create_text_node(text), tollary::trevo::node::null);
    };
    set_model(std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
              "\"><schema><fielddef name='second' mediatype='text/plain'/></schema></model>");
    EXPECT_EQ(fields(), "second");
    set_model("not a model");
    EXPECT_EQ(fields(), "<none>");
    EXPECT_EQ(fields(), "<none>");
    std::string const text = log.text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("Found model is invalid"); at != std::string::npos;
         at = text.find("Found model is invalid", at + 1))
        ++lines;
    // Five reads were made and the last two were refused: one line for each refusal, none for the
    // reads that worked.
    EXPECT_EQ(lines, 2u) << text;
}
