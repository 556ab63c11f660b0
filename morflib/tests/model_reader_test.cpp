/*
 * Checks how model XML is read into a model: the parse status, the report lines and what the model
 * holds afterwards, also after a failure. Most tests hand rows to run(), which parses each text
 * once with a report and once with a null_report, expecting the same status. The remaining ones
 * parse directly, to cover the form without a report, reuse of a model and the nesting limit.
 * Parsing adds to the model it is given, so run() uses a new model for each parse.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace morflib {
namespace {

using namespace morflib::testing;

// One document to read. An ERROR line does not imply a failed status: in lenient mode many
// findings are reported and reading goes on, so both are stated separately.
struct model_row {
    const char* name;
    std::string text;
    bool strict;
    parse_status status;
    std::vector<std::string> lines;
    // Runs whatever the status was, so that a row can check which definitions a failed parse has
    // left in the model. nullptr skips it.
    std::function<void(const model&)> check;
};

void run(const std::vector<model_row>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        model m;
        report rep;
        // The reader keeps the text, so it can parse again below without being set up anew.
        morf_to_model reader(r.text);
        EXPECT_EQ(reader.parse(m, rep, r.strict), r.status);
        // Whole lists are compared: a missing, extra or reordered finding fails the row.
        EXPECT_EQ(lines_of(rep), r.lines);
        if (r.check) r.check(m);
        // The findings never change the outcome.
        model quiet;
        null_report none;
        EXPECT_EQ(reader.parse(quiet, none, r.strict), r.status);
    }
}

const fielddef& def(const model& m, const std::string& name) {
    static const fielddef missing("missing", "", "", "", "", "", false);
    auto* d = m.get_fielddef_by_name(name);
    EXPECT_NE(d, nullptr) << name;
    return d ? *d : missing;
}

// Text that is not XML gives syntax_error, XML that is not a usable model gives semantic_error. A
// missing schema ends the reading even in lenient mode, but a schema without definitions is fine.
TEST(ModelReader, DocumentLevel) {
    run({
        {"not well-formed",
         "<model",
         false,
         parse_status::syntax_error,
         {"ERROR: Character 5: During Model XML parsing: Error parsing start element tag."},
         nullptr},
        {"empty text",
         "",
         false,
         parse_status::syntax_error,
         {"ERROR: Character 0: During Model XML parsing: No document element found."},
         nullptr},
        {"root of another namespace",
         "<model xmlns='urn:other'><schema/></model>",
         false,
         parse_status::semantic_error,
         {"ERROR: General: Could not find root \"model\" element from MORF namespace."},
         nullptr},
        {"no schema, lenient",
         "<model xmlns='" + M + "'/>",
         false,
         parse_status::semantic_error,
         {"ERROR: model: Could not find \"schema\" element from MORF namespace."},
         nullptr},
        {"empty schema",
         model_xml(""),
         false,
         parse_status::ok,
         {},
         [](const model& m) {
             EXPECT_TRUE(m.get_fielddefs().empty());
             // Without xml:lang the language is an empty string, not some default.
             EXPECT_EQ(m.get_schema_language(), "");
         }},
        {"prefixed vocabulary",
         "<m:model xmlns:m='" + M + "'><m:schema xml:lang='de'><m:fielddef name='a' " +
             "mediatype='text/plain'/></m:schema></m:model>",
         false,
         parse_status::ok,
         {},
         [](const model& m) {
             // Elements are recognised by namespace, so the prefix m works like the unprefixed
             // form. The definition a has no xml:lang and takes "de" from the schema.
             EXPECT_EQ(m.get_schema_language(), "de");
             EXPECT_EQ(def(m, "a").get_language(), "de");
         }},
    });
}

TEST(ModelReader, FirstFormDiscardsFindings) {
    model m;
    // The form without a report still returns the status. The same model is used again below,
    // after this failed parse.
    EXPECT_EQ(morf_to_model("<model xmlns='urn:other'><schema/></model>").parse(m), parse_status::semantic_error);
    morf_to_model reader(model_xml("<fielddef name='a' mediatype='text/plain'/>"));
    // Starts with text that is no XML, so the parse after the assignment can succeed only if the
    // assignment has carried the other reader's text over.
    morf_to_model copy("x");
    copy = reader;
    EXPECT_EQ(copy.parse(m), parse_status::ok);
    // Repeating the parse into a model that already has a is no error; the definition found again
    // is passed over.
    EXPECT_EQ(copy.parse(m), parse_status::ok);
    EXPECT_TRUE(m.does_fielddef_exist("a"));
}

// Covers what stands beside the definitions. Namespaces decide here too: a link outside the Atom
// namespace is ignored without a finding. In the last row the schema rebinds the prefix b to
// another namespace, but that ends with the schema, so the sceneinfo after it still resolves b to
// the outer declaration and "p" is found.
TEST(ModelReader, SceneLinksAndVisualizations) {
    run({
        {"scene path, links, visualizations",
         model_xml("", "<bgfx:sceneinfo><bgfx:scenepath>scenes/s1</bgfx:scenepath></bgfx:sceneinfo>"
                       "<link xmlns='http://www.w3.org/2005/Atom' rel='self' href='self'/>"
                       "<a:link xmlns:a='http://www.w3.org/2005/Atom' rel='master_template' href='mt'/>"
                       "<link xmlns='http://www.w3.org/2005/Atom' rel='master_template' href='second'/>"
                       "<bgfx:visualizations><v href='h1' outputTargetId='o1'/><w/>text</bgfx:visualizations>"),
         true,
         parse_status::ok,
         {"ERROR: model->schema->visualizations->visualization: Could not find \"href\" attribute",
          "ERROR: model->schema->visualizations->visualization: Could not find \"outputTargetId\" attribute",
          "ERROR: model->schema->visualizations->visualization: Could not find \"href\" attribute",
          "ERROR: model->schema->visualizations->visualization: Could not find \"outputTargetId\" attribute"},
         [](const model& m) {
             EXPECT_EQ(m.get_scene_path(), "scenes/s1");
             // The link with rel 'self' is skipped, and the first of the two master_template links
             // is kept, so the later "second" has no effect.
             EXPECT_EQ(m.get_mastertemplate_href(), "mt");
             // The children are v, w and a piece of text, and the text counts as an entry as well.
             // v is complete; w and the text lack both attributes, which makes the four lines
             // above. They do not fail the parse, although the row is strict.
             ASSERT_EQ(m.get_visualization_entries().size(), 3u);
             EXPECT_EQ(m.get_visualization_entries()[0].href, "h1");
             EXPECT_EQ(m.get_visualization_entries()[0].output_target_id, "o1");
             // A missing attribute leaves an empty string in the entry, and the entry is kept, so
             // positions follow the children of the element.
             EXPECT_EQ(m.get_visualization_entries()[1].href, "");
             EXPECT_EQ(m.get_visualization_entries()[2].output_target_id, "");
         }},
        {"missing scene path and link href",
         model_xml("", "<bgfx:sceneinfo/><link xmlns='http://www.w3.org/2005/Atom' rel='master_template'/>"),
         false,
         parse_status::ok,
         {"WARNING: model->schema->sceneinfo: Could not find \"scenepath\" element from BGFX namespace.",
          "WARNING: model->schema->master_template link: Could not find \"href\" attribute."},
         [](const model& m) {
             // Both gaps are mere warnings, and the model reads as if the information had not been
             // given.
             EXPECT_EQ(m.get_scene_path(), "");
             EXPECT_EQ(m.get_mastertemplate_href(), "");
         }},
        {"link in another namespace is no master-template link",
         model_xml("", "<link rel='master_template' href='x'/>"),
         false,
         parse_status::ok,
         {},
         [](const model& m) { EXPECT_EQ(m.get_mastertemplate_href(), ""); }},
        // The schema's declarations do not reach its siblings.
        {"declarations are scoped",
         "<model xmlns='" + M + "' xmlns:b='" + B + "'><schema xmlns:b='urn:x'/>" +
             "<b:sceneinfo><b:scenepath>p</b:scenepath></b:sceneinfo></model>",
         false,
         parse_status::ok,
         {},
         [](const model& m) { EXPECT_EQ(m.get_scene_path(), "p"); }},
    });
}

// A definition needs a mediatype, sub-definitions or a listdef. With none of them, lenient mode
// reports it and keeps it with type none, while strict mode reports it, drops it and stops.
// Definitions read earlier stay: of a, b, c, d with a faulty c, the model ends up with a and b, so
// its size is 2.
TEST(ModelReader, FieldDefinitions) {
    run({
        {"attributes and children",
         model_xml("<fielddef name='f' label='L' mediatype='text/plain' xsdtype='xsd:int' urimediarange='image/*' "
                   "tip='T' contenteditable='false' visibility='hidden'><mandatory/><maxlength>5</maxlength>"
                   "<maxlength>6</maxlength><regex>[0-9]+</regex><minimum>1</minimum><minimum>2</minimum>"
                   "<maximum>9</maximum><publishingvariable>p1</publishingvariable>"
                   "<publishingvariable>p2</publishingvariable><indexingvariable>i1</indexingvariable>"
                   "<updateservice href='u1'/><updateservice href='u2'/><value>7</value><other/></fielddef>"),
         true,
         parse_status::ok,
         {},
         [](const model& m) {
             // The unknown child "other" causes neither a finding nor a failure, even though this
             // row is strict.
             const auto& d = def(m, "f");
             EXPECT_EQ(d.get_type(), fielddef_type::value);
             EXPECT_EQ(d.get_label(), "L");
             EXPECT_EQ(d.get_xsdtype(), "xsd:int");
             EXPECT_EQ(d.get_urimediarange(), "image/*");
             EXPECT_EQ(d.get_tip(), "T");
             // Kept as the text of the attribute, not turned into a bool.
             EXPECT_EQ(d.get_contenteditable(), "false");
             EXPECT_EQ(d.get_visibility(), "hidden");
             // The presence of the mandatory child is what makes a definition non-optional.
             EXPECT_FALSE(d.is_optional());
             // Repeated children are not treated alike: for maxlength the first one counts, so 5
             // and 6 give "5".
             EXPECT_EQ(d.get_maxlength(), "5");
             EXPECT_EQ(d.get_regex(), "[0-9]+");
             // For minimum the last one counts, so 1 and 2 give "2".
             EXPECT_EQ(d.get_minimum(), "2");
             EXPECT_EQ(d.get_maximum(), "9");
             // Variables may be repeated and are all collected, in document order.
             EXPECT_EQ(d.get_publishing_variables(), (std::vector<std::string>{"p1", "p2"}));
             EXPECT_EQ(d.get_indexing_variables(), (std::vector<std::string>{"i1"}));
             // As with minimum, the later element replaces the earlier one.
             EXPECT_EQ(d.get_updateservice_href(), "u2");
             EXPECT_EQ(d.get_default_value(), "7");
             EXPECT_TRUE(d.has_default_content());
         }},
        {"definitions in name order, the first of two kept",
         model_xml(
             "<fielddef name='c' mediatype='text/plain'/><fielddef name='a' label='first' mediatype='text/plain'/>"
             "<fielddef name='b' mediatype='text/plain'/><fielddef name='a' label='second' mediatype='x/y'/>"),
         false,
         parse_status::ok,
         {},
         [](const model& m) {
             // The document has c, a, b, a. Iteration goes by name, and the second a is dropped
             // without a finding, so its label and mediatype leave no trace.
             std::vector<std::string> names;
             for (const auto& [name, d] : m.get_fielddefs()) names.push_back(name);
             EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
             EXPECT_EQ(def(m, "a").get_label(), "first");
         }},
        {"neither mediatype nor sub-definitions, lenient",
         model_xml("<fielddef name='name'/>"),
         false,
         parse_status::ok,
         {"ERROR: model->schema->'name': Found neither mediatype attribute, nor subfields or listdef."},
         [](const model& m) { EXPECT_EQ(def(m, "name").get_type(), fielddef_type::none); }},
        {"neither mediatype nor sub-definitions, strict",
         model_xml("<fielddef name='name'/>"),
         true,
         parse_status::semantic_error,
         {"ERROR: model->schema->'name': Found neither mediatype attribute, nor subfields or listdef."},
         [](const model& m) { EXPECT_TRUE(m.get_fielddefs().empty()); }},
        {"a group with sub-definitions",
         model_xml("<fielddef name='g' xml:lang='fr'><fielddef name='s' mediatype='text/plain'/></fielddef>"),
         true,
         parse_status::ok,
         {},
         [](const model& m) {
             // Sub-definitions alone are enough, so g passes strictly. Its type is none, the same
             // as for the incomplete definition above; the difference shows in the report, not in
             // the type.
             const auto& g = def(m, "g");
             EXPECT_EQ(g.get_type(), fielddef_type::none);
             // Stops this check on null, since the next line dereferences the pointer.
             ASSERT_NE(g.get_subfielddef_by_name("s"), nullptr);
             EXPECT_EQ(g.get_subfielddef_by_name("s")->get_language(), "fr");
         }},
        {"languages inherit",
         "<model xmlns='" + M + "'><schema xml:lang='en'><fielddef name='a' mediatype='text/plain'/>" +
             "<fielddef name='b' xml:lang='de'><fielddef name='c' mediatype='text/plain'/></fielddef></schema></model>",
         false,
         parse_status::ok,
         {},
         [](const model& m) {
             // The nearest xml:lang going outwards applies: a takes "en" from the schema, b has
             // its own "de", and c takes "de" from b and not "en".
             EXPECT_EQ(m.get_schema_language(), "en");
             EXPECT_EQ(def(m, "a").get_language(), "en");
             EXPECT_EQ(def(m, "b").get_language(), "de");
             EXPECT_EQ(def(m, "b").get_subfielddef_by_name("c")->get_language(), "de");
         }},
        {"strict failure in the third definition keeps the first two",
         model_xml("<fielddef name='a' mediatype='text/plain'/><fielddef name='b' mediatype='text/plain'/>"
                   "<fielddef name='c'/><fielddef name='d' mediatype='text/plain'/>"),
         true,
         parse_status::semantic_error,
         {"ERROR: model->schema->'c': Found neither mediatype attribute, nor subfields or listdef."},
         [](const model& m) { EXPECT_EQ(m.get_fielddefs().size(), 2u); }},
    });
}

// Covers default values. With two value elements lenient mode keeps the first, strict mode drops
// the whole definition. A value without a mediatype attribute gives two findings, one for the
// value and one because the definition has no kind. In the CDATA row the pieces "a<" and "b" are
// joined to one text.
TEST(ModelReader, Values) {
    run({
        {"two values, lenient",
         model_xml("<fielddef name='f' mediatype='text/plain'><value>one</value><value>two</value></fielddef>"),
         false,
         parse_status::ok,
         {"ERROR: model->schema->'f': Multiple 'value' nodes found."},
         [](const model& m) { EXPECT_EQ(def(m, "f").get_default_value(), "one"); }},
        {"two values, strict",
         model_xml("<fielddef name='f' mediatype='text/plain'><value>one</value><value>two</value></fielddef>"),
         true,
         parse_status::semantic_error,
         {"ERROR: model->schema->'f': Multiple 'value' nodes found."},
         [](const model& m) { EXPECT_TRUE(m.get_fielddefs().empty()); }},
        {"value without mediatype",
         model_xml("<fielddef name='f'><value>v</value></fielddef>"),
         false,
         parse_status::ok,
         {"ERROR: model->schema->'f': Missing 'mediatype' attribute, required when there is a 'value' node.",
          "ERROR: model->schema->'f': Found neither mediatype attribute, nor subfields or listdef."},
         [](const model& m) { EXPECT_FALSE(def(m, "f").has_default_content()); }},
        {"value with empty mediatype stores nothing",
         model_xml("<fielddef name='f' mediatype=''><value>v</value></fielddef>"),
         true,
         parse_status::ok,
         {},
         [](const model& m) {
             // An empty mediatype attribute counts as present, so there is no finding even in
             // strict mode. It selects no kind of value either, so the type stays none and the "v"
             // is not stored.
             EXPECT_EQ(def(m, "f").get_type(), fielddef_type::none);
             EXPECT_FALSE(def(m, "f").has_default_content());
         }},
        {"text and CDATA joined",
         model_xml("<fielddef name='f' mediatype='text/plain'><value><![CDATA[a<]]>b</value></fielddef>"),
         false,
         parse_status::ok,
         {},
         [](const model& m) { EXPECT_EQ(def(m, "f").get_default_value(), "a<b"); }},
        {"two elements of an XML default",
         model_xml("<fielddef name='x' mediatype='application/a+xml'><value><g:a xmlns:g='G'/><b/></value></fielddef>"),
         false,
         parse_status::ok,
         {"WARNING: model->schema->'x': 2 XML element nodes found in value."},
         [](const model& m) {
             // Elements are serialized one after the other, each with the namespace declaration it
             // needs and a line break. g:a keeps its prefix, and b, written without one, declares
             // the inherited M. The warning about two elements does not keep either of them out.
             EXPECT_EQ(def(m, "x").get_default_xml_value(), "<g:a xmlns:g=\"G\" />\n<b xmlns=\"" + M + "\" />\n");
         }},
        {"mixed content and an unresolved prefix",
         model_xml("<fielddef name='x' mediatype='application/a+xml'><value>t<u:a/></value></fielddef>"),
         false,
         parse_status::ok,
         {"WARNING: model->schema->'x': Mix of text and elements found in value.",
          "ERROR: model->schema->'x': Could not resolve namespace of element 'u:a'"},
         [](const model& m) { EXPECT_EQ(def(m, "x").get_default_xml_value(), "t<u:a />\n"); }},
        {"an unresolved prefix, strict",
         model_xml("<fielddef name='x' mediatype='application/a+xml'><value><u:a/></value></fielddef>"),
         true,
         parse_status::semantic_error,
         {"ERROR: model->schema->'x': Could not resolve namespace of element 'u:a'"},
         nullptr},
    });
}

// Covers list definitions and their default rows. A listdef must contain a schema; without one the
// reading fails even in lenient mode, but the definition a that came before it remains in the
// model.
TEST(ModelReader, Lists) {
    run({
        {"a list definition with default rows",
         model_xml("<fielddef name='l' label='L' mediatype='ignored'><mandatory/><listdef><uniquepayloads/>"
                   "<schema xml:lang='it'><fielddef name='x' mediatype='text/plain'/></schema></listdef>"
                   "<list><payload><field name='x'><value>1</value></field></payload><other/>"
                   "<payload model='m2'><field name='x'><value>2</value><value>3</value></field></payload></list>"
                   "<publishingvariable>p</publishingvariable><fielddef name='s' mediatype='text/plain'/>"
                   "</fielddef>"),
         false,
         parse_status::ok,
         {"ERROR: model->schema->'l'->payload 2->'x': Multiple 'value' nodes found."},
         [](const model& m) {
             const auto& l = def(m, "l");
             // The listdef decides the type although a mediatype is given as well; that attribute
             // is then not stored, as the empty mediatype two lines below shows.
             EXPECT_EQ(l.get_type(), fielddef_type::listdef);
             EXPECT_EQ(l.get_label(), "L");
             EXPECT_EQ(l.get_mediatype(), "");
             EXPECT_FALSE(l.is_optional());
             EXPECT_TRUE(l.requires_unique_list_payloads());
             // The list's schema is a model schema of its own, with its own language and
             // definitions.
             EXPECT_EQ(l.get_list_schema().get_schema_language(), "it");
             EXPECT_TRUE(l.get_list_schema().does_fielddef_exist("x"));
             // The element between the two payloads is skipped without a finding, so two rows
             // remain.
             ASSERT_EQ(l.get_default_list_payloads().size(), 2u);
             EXPECT_EQ(l.get_default_list_payloads()[1].get_model_url(), "m2");
             // Of the values 2 and 3 in this row the first is kept, as in a definition. The
             // finding names it "payload 2", counting from 1, while the index here is 1.
             EXPECT_EQ(l.get_default_list_payloads()[1].get_field_by_name("x")->get_value(), "2");
             // The children that follow the list are still read, so a list definition can have
             // variables and sub-definitions too.
             EXPECT_EQ(l.get_publishing_variables(), (std::vector<std::string>{"p"}));
             EXPECT_TRUE(l.does_subfielddef_exist("s"));
         }},
        {"rows inside listdef are no default rows",
         model_xml("<fielddef name='l'><listdef><schema/><list><payload/></list></listdef></fielddef>"),
         false,
         parse_status::ok,
         {},
         [](const model& m) {
             // Default rows belong in a list directly below the fielddef. One placed inside the
             // listdef is passed over silently and leaves no default content.
             EXPECT_TRUE(def(m, "l").get_default_list_payloads().empty());
             EXPECT_FALSE(def(m, "l").has_default_content());
         }},
        {"listdef without schema ends a lenient reading",
         model_xml("<fielddef name='a' mediatype='text/plain'/><fielddef name='l'><listdef/></fielddef>"),
         false,
         parse_status::semantic_error,
         {"ERROR: model->schema->'l': Could not find \"schema\" element from MORF namespace."},
         [](const model& m) { EXPECT_TRUE(m.does_fielddef_exist("a")); }},
    });
}

// A choice holds alternatives, and an alternative holds a value, a subchoice or nothing. A
// subchoice again holds alternatives, but no collection. Unexpected children are reported and
// skipped leniently, and end a strict reading.
TEST(ModelReader, Choices) {
    run({
        {"choice with alternatives, a collection and a subchoice",
         model_xml("<fielddef name='c' mediatype='text/plain'><choice scope='s' label='L' tip='T'><collection/>"
                   "<alternative label='a1' tip='t1'><value>v1</value></alternative>"
                   "<alternative label='a2'><subchoice label='sl'><alternative><value>v3</value></alternative>"
                   "</subchoice></alternative><alternative/></choice></fielddef>"),
         true,
         parse_status::ok,
         {},
         [](const model& m) {
             // The reference points into the model, which run() keeps alive during the check.
             const auto& c = def(m, "c").get_choice();
             EXPECT_EQ(c.get_scope(), "s");
             EXPECT_EQ(c.get_label(), "L");
             EXPECT_EQ(c.get_tip(), "T");
             // The collection child is what makes this a list choice.
             EXPECT_EQ(c.get_choice_type(), choice_type::list);
             // Guards the indexes below: a wrong count ends the check here rather than reading
             // past the end.
             ASSERT_EQ(c.get_alternatives().size(), 3u);
             EXPECT_EQ(c.get_alternatives()[0].get_content(), "v1");
             EXPECT_EQ(c.get_alternatives()[0].get_tip(), "t1");
             // The second alternative has a subchoice and no value, so its text has to be reached
             // one level down, where "v3" is found.
             EXPECT_EQ(c.get_alternatives()[1].get_alternative_type(), alternative_type::subchoice);
             EXPECT_EQ(c.get_alternatives()[1].get_subchoice().get_label(), "sl");
             EXPECT_EQ(c.get_alternatives()[1].get_subchoice().get_alternatives()[0].get_content(), "v3");
             // An alternative without a value or subchoice is kept as an entry of its own type, so
             // it is not lost from the order.
             EXPECT_EQ(c.get_alternatives()[2].get_alternative_type(), alternative_type::empty);
         }},
        {"unexpected children of choice and subchoice",
         model_xml("<fielddef name='c' mediatype='text/plain'><choice>text<x:y xmlns:x='X'/>"
                   "<alternative><subchoice><collection/></subchoice></alternative>"
                   "<alternative><value>v</value><subchoice/></alternative></choice></fielddef>"),
         false,
         parse_status::ok,
         {"ERROR: model->schema->'c'->'choice'->field: Element '' is not recongized as part of plexoChoice.",
          "ERROR: model->schema->'c'->'choice'->'x:y': Element 'x:y' is not recongized as part of plexoChoice.",
          "ERROR: model->schema->'c'->'choice'->'alternative'->'subchoice'->'collection': Element 'collection' is "
          "not recongized as part of plexoSubchoice.",
          "ERROR: model->schema->'c'->'choice'->'alternative': alternative can only have content or subchoice, "
          "but not both."},
         [](const model& m) {
             // The stray text and x:y do not become alternatives, so two remain. Text has no
             // element name, which is why its finding shows an empty one.
             const auto& alts = def(m, "c").get_choice().get_alternatives();
             ASSERT_EQ(alts.size(), 2u);
             // This alternative has both a value and a subchoice. Lenient mode reports that, keeps
             // both, and lets the subchoice determine the type.
             EXPECT_EQ(alts[1].get_alternative_type(), alternative_type::subchoice);
             EXPECT_EQ(alts[1].get_content(), "v");
         }},
        {"an unexpected child of choice, strict",
         model_xml("<fielddef name='c' mediatype='text/plain'><choice><x/></choice></fielddef>"),
         true,
         parse_status::semantic_error,
         {"ERROR: model->schema->'c'->'choice'->'x': Element 'x' is not recongized as part of plexoChoice."},
         nullptr},
    });
}

TEST(ModelReader, RefusesNestingBeyondTheLimit) {
    std::string deep;
    // With the model and schema elements around them, 1001 nested definitions exceed the limit of
    // 1000.
    for (int i = 0; i < 1001; ++i) deep += "<fielddef name='g'>";
    // Closes what the first loop opened. The document stays well-formed, so the refusal is due to
    // the depth and gives semantic_error, not syntax_error.
    for (int i = 0; i < 1001; ++i) deep += "</fielddef>";
    model m;
    report rep;
    EXPECT_EQ(morf_to_model(model_xml(deep)).parse(m, rep, false), parse_status::semantic_error);
    // The limit ends the reading at once, so there is one finding and not one per level too many.
    // The ASSERT also guards the index in the next check.
    ASSERT_EQ(rep.error_count(), 1u);
    // Searches for the message alone, so that the text in front of it in the line is not fixed by
    // this test.
    EXPECT_NE(lines_of(rep)[0].find("During Model XML parsing: elements nested deeper than 1000 levels."),
              std::string::npos);
}

TEST(ModelReader, ParsingAgainAddsToTheModel) {
    // Shared by both parses: the first brings a with label 1 and a scene path, the second a again
    // with label 2, a new b and no scene information.
    model m;
    morf_to_model(model_xml("<fielddef name='a' label='1' mediatype='text/plain'/>",
                            "<bgfx:sceneinfo>"
                            "<bgfx:scenepath>p</bgfx:scenepath></bgfx:sceneinfo>"))
        .parse(m);
    morf_to_model(model_xml("<fielddef name='a' label='2' mediatype='text/plain'/><fielddef name='b' "
                            "mediatype='text/plain'/>"))
        .parse(m);
    // The definition already in the model wins over a later one of the same name, just as within a
    // single document.
    EXPECT_EQ(def(m, "a").get_label(), "1");
    EXPECT_TRUE(m.does_fielddef_exist("b"));
    // A document without scene information leaves the earlier path alone instead of clearing it.
    EXPECT_EQ(m.get_scene_path(), "p");
}

} // namespace
} // namespace morflib
