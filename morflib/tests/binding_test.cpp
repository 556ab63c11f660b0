/*
 * Checks how payloads read from XML are bound to models read from XML: the return value, the
 * report lines and the state the fields are left in. Three tests hand rows to run(), which parses
 * both texts, binds, compares and then calls the row's own check on the bound payload. The others
 * call bind_to_model themselves, to loop over their own table or to take several steps on one
 * payload. Binding changes the payload, so a fresh one is parsed for each binding, while one model
 * can serve several bindings.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace morflib {
namespace {

using namespace morflib::testing;

// Wraps the definitions in model and schema elements whose default namespace is M, so unprefixed
// names in the tables belong to it. A lang of "en" puts xml:lang='en' on the schema; an empty one
// leaves the attribute out. A failed parse is recorded but does not stop the test, and the model
// is returned as the parser left it.
model read_model(const std::string& schema_content, const std::string& lang = "") {
    model m;
    std::string text = "<model xmlns='" + M + "'><schema" + (lang.empty() ? "" : " xml:lang='" + lang + "'") + ">" +
                       schema_content + "</schema></model>";
    EXPECT_EQ(morf_to_model(text).parse(m), parse_status::ok);
    return m;
}

// Takes just the inside of the payload element. A failed parse marks the test as failed and
// execution goes on, since the ASSERT macros cannot be used in a function that returns a value.
payload read_payload(const std::string& content) {
    payload p;
    EXPECT_EQ(morf_to_payload(payload_xml(content)).parse(p), parse_status::ok);
    return p;
}

// One binding case. An empty schema stands for a model without definitions, an empty content for a
// payload without fields.
struct bind_row {
    const char* name;
    std::string schema;
    std::string content;
    bool strict;
    bool without_binding_errors;
    // What bind_to_model must return. It is independent of the report: a lenient case can expect
    // true and still list ERROR lines.
    bool result;
    // Compared as a whole, so the order and number of findings count, and an empty list demands a
    // report without findings.
    std::vector<std::string> lines;
    // Looks at the payload after binding, also when binding was refused; nullptr means there is
    // nothing more to check.
    std::function<void(const payload&)> check;
};

void run(const std::vector<bind_row>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The schema language is fixed to "en", which is why the checks find "en" wherever no
        // definition or list schema sets another.
        auto m = read_model(r.schema, "en");
        auto p = read_payload(r.content);
        report rep;
        EXPECT_EQ(p.bind_to_model(m, rep, r.strict, r.without_binding_errors), r.result);
        EXPECT_EQ(lines_of(rep), r.lines);
        // Calling an empty std::function throws std::bad_function_call, so rows with nullptr must
        // be skipped.
        if (r.check) r.check(p);
        // p may already hold created fields and binding errors, so the second binding starts from
        // a newly parsed payload. The model is reused, and a null_report in place of a report must
        // lead to the same return value.
        auto quiet = read_payload(r.content);
        null_report none;
        EXPECT_EQ(quiet.bind_to_model(m, none, r.strict, r.without_binding_errors), r.result);
    }
}

const field& get(const payload& p, const std::string& name) {
    static const field missing("missing", false);
    auto* f = p.get_field_by_name(name);
    EXPECT_NE(f, nullptr) << name;
    return f ? *f : missing;
}

// Not mandatory and with a default, so binding can fill a missing field completely. The label,
// type and publishing variable are there to show that they can be read through the bound field.
const std::string optional_with_default =
    "<fielddef name='title' label='Title' mediatype='text/plain' xsdtype='xsd:string'><value>dflt</value>"
    "<publishingvariable>v</publishingvariable></fielddef>";
// Mandatory and without a default, so a field created from it has nothing to satisfy the
// requirement with.
const std::string required_without_default = "<fielddef name='title' mediatype='text/plain'><mandatory/></fielddef>";

TEST(Binding, MissingFields) {
    run({
        {"created with its default",
         optional_with_default,
         "",
         false,
         false,
         true,
         {"ERROR: payload: Could not find field \"title\"."},
         [](const payload& p) {
             const auto& f = get(p, "title");
             EXPECT_EQ(f.get_value(), "dflt");
             EXPECT_EQ(f.get_type(), fielddef_type::value);
             EXPECT_TRUE(f.has_content());
             // Report and field carry different texts: the report says the field could not be
             // found, the field says that binding created it.
             EXPECT_EQ(f.get_binding_error(), "Field absent from payload; created during binding.");
             EXPECT_EQ(f.get_label(), "Title");
             EXPECT_EQ(f.get_xsdtype(), "xsd:string");
             EXPECT_EQ(f.get_default_value(), "dflt");
             // The definition has no xml:lang of its own, so the schema's "en" reaches the created
             // field.
             EXPECT_EQ(f.get_language(), "en");
             EXPECT_EQ(p.get_schema_language(), "en");
         }},
        {"without binding errors",
         optional_with_default,
         "",
         false,
         true,
         true,
         {"ERROR: payload: Could not find field \"title\"."},
         [](const payload& p) { EXPECT_EQ(get(p, "title").get_binding_error(), ""); }},
        {"required without default",
         required_without_default,
         "",
         false,
         false,
         true,
         {"ERROR: payload: Could not find field \"title\".", "ERROR: payload->'title': Lacking required content."},
         [](const payload& p) {
             // The field keeps one binding error, and the missing content takes the place of the
             // "created during binding" text. The report still lists both findings.
             EXPECT_EQ(get(p, "title").get_binding_error(), "Required content not found on field.");
             EXPECT_FALSE(get(p, "title").has_content());
         }},
        {"required without default, strict",
         required_without_default,
         "",
         true,
         false,
         false,
         {"ERROR: payload: Could not find field \"title\"."},
         [](const payload& p) {
             // A strict binding ends at the missing field: it is not created, the second finding
             // about required content never arises, and the payload does not take over the schema
             // language.
             EXPECT_TRUE(p.get_fields().empty());
             EXPECT_EQ(p.get_schema_language(), "");
         }},
        {"a missing sub-field",
         "<fielddef name='g'><fielddef name='s' mediatype='text/plain'><value>d</value></fielddef></fielddef>",
         "<field name='g'/>",
         false,
         false,
         true,
         {"ERROR: payload->'g': Could not find field \"s\"."},
         [](const payload& p) {
             // A created sub-field has its own wording, different from the one used for a field
             // directly in the payload.
             EXPECT_EQ(get(p, "g").get_subfield_by_name("s")->get_binding_error(),
                       "Subfield absent from field; created during binding.");
         }},
        {"created by kind",
         "<fielddef name='n'><fielddef name='s' mediatype='text/plain'/></fielddef>"
         "<fielddef name='v' mediatype='text/plain'/>"
         "<fielddef name='l'><listdef><schema/></listdef></fielddef>"
         "<fielddef name='x' mediatype='application/a+xml'><value><a/></value></fielddef>",
         "<field name='n'><field name='s'/></field>",
         false,
         true,
         true,
         {"ERROR: payload: Could not find field \"l\".", "ERROR: payload: Could not find field \"v\".",
          "ERROR: payload: Could not find field \"x\"."},
         [](const payload& p) {
             // The model defines n, v, l, x, but the missing ones are reported as l, v, x, by name
             // and not in document order. v has no default and is therefore created empty.
             EXPECT_FALSE(get(p, "v").has_content());
             EXPECT_EQ(get(p, "l").get_type(), fielddef_type::listdef);
             // A list counts as content even with no rows, unlike a value field without a default.
             EXPECT_TRUE(get(p, "l").has_content());
             EXPECT_TRUE(get(p, "l").get_list_payloads().empty());
             EXPECT_EQ(get(p, "x").get_type(), fielddef_type::xml_value);
             EXPECT_TRUE(get(p, "x").has_content());
             // The default was written without a prefix and inherits M from the model element, so
             // its serialized form declares that namespace itself and ends with a line break.
             EXPECT_EQ(get(p, "x").get_xml_value(), "<a xmlns=\"" + M + "\" />\n");
         }},
    });
}

// A field without a definition is kept with its content by a lenient binding and ends a strict
// one. In the strict case the finding goes to the report alone, and the field's binding error
// stays empty.
TEST(Binding, FieldsTheModelDoesNotDefine) {
    run({
        {"lenient",
         "",
         "<field name='x'><value>1</value></field>",
         false,
         true,
         true,
         {"ERROR: payload->'x': Field not defined in model."},
         [](const payload& p) {
             const auto& f = get(p, "x");
             // This row sets without_binding_errors, yet the text is there: the flag silences the
             // message on fields created by binding, not the one on undefined fields.
             EXPECT_EQ(f.get_binding_error(), "Field not defined in model.");
             EXPECT_EQ(f.get_type(), fielddef_type::none);
             // With no definition to take a language from, the field gets the language of the
             // schema around it.
             EXPECT_EQ(f.get_language(), "en");
             EXPECT_EQ(f.get_value(), "1");
         }},
        {"strict",
         "",
         "<field name='x'/>",
         true,
         false,
         false,
         {"ERROR: payload->'x': Field not defined in model."},
         [](const payload& p) { EXPECT_EQ(get(p, "x").get_binding_error(), ""); }},
        {"a sub-field gets its definition's language",
         "<fielddef name='g' xml:lang='de'><fielddef name='s' mediatype='text/plain'/></fielddef>",
         "<field name='g'><field name='s'/><field name='u'/></field>",
         false,
         false,
         true,
         {"ERROR: payload->'g'->'u': Field not defined in model."},
         [](const payload& p) { EXPECT_EQ(get(p, "g").get_subfield_by_name("u")->get_language(), "de"); }},
    });
}

// Puts content of the wrong kind into one field at a time and binds it both leniently and
// strictly. The last four rows are the counterparts that must pass without a finding.
TEST(Binding, KindChecks) {
    // One definition of each kind: n groups sub-fields, v holds text, l a list and x an XML value.
    // None is mandatory, so empty fields bind without a finding even in strict mode.
    const std::string defs = "<fielddef name='n'><fielddef name='z' mediatype='text/plain'/></fielddef>"
                             "<fielddef name='v' mediatype='text/plain'/>"
                             "<fielddef name='l'><listdef><schema/></listdef></fielddef>"
                             "<fielddef name='x' mediatype='application/a+xml'/>";
    struct row {
        std::string def_name;
        std::string field_content;
        // Empty level means that no finding is expected; text and binding_error are then empty
        // too.
        std::string level;
        std::string text;
        std::string binding_error;
        // Whether the finding ends a strict binding. The WARNING row has false here, because text
        // in place of XML is tolerated in both modes.
        bool fails;
    };
    const std::vector<row> rows = {
        {"n", "<value>t</value>", "ERROR", "Found value, which is not allowed.",
         "Found value, which is not allowed by field definition.", true},
        {"n", "<value><a/></value>", "ERROR", "Found value, which is not allowed.",
         "Found value, which is not allowed by field definition.", true},
        {"n", "<list/>", "ERROR", "Found MORF list, which is not allowed.",
         "Found MORF list, which is not allowed by field definition.", true},
        {"v", "<list/>", "ERROR", "Found MORF list, which is not allowed.",
         "Found MORF list, which is not allowed by field definition.", true},
        {"v", "<value><a/></value>", "ERROR", "Found XML markup in value, which is not allowed.",
         "Found XML markup in value, which is not allowed by field definition.", true},
        {"l", "<value>t</value>", "ERROR", "Found value, which is not allowed.",
         "Found value, which is not allowed by field definition.", true},
        {"l", "<value><a/></value>", "ERROR", "Found value, which is not allowed.",
         "Found value, which is not allowed by field definition.", true},
        {"x", "<value>a&amp;b</value>", "WARNING",
         "Found text in value; expected XML element. Treating as XML fragment.",
         "Found text in value; field definition expects XML element. Treating as XML fragment.", false},
        {"x", "<list/>", "ERROR", "Found MORF list, which is not allowed.",
         "Found MORF list, which is not allowed by field definition.", true},
        {"v", "<value>t</value>", "", "", "", false},
        {"x", "<value><a/></value>", "", "", "", false},
        {"l", "<list/>", "", "", "", false},
        {"n", "", "", "", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.def_name + " " + r.field_content);
        // Every other definition is present, so only this field's findings show.
        std::string others;
        // The loop variable is a std::string and not a const char*, so that the comparisons and
        // the concatenation below work on text and not on pointers.
        for (std::string n : {"l", "n", "v", "x"}) {
            if (n == r.def_name) {
                // When n itself is under test it still needs its sub-field z, or the missing z
                // would add a second finding. For the first row this gives a field n holding the
                // value t and an empty field z.
                others +=
                    "<field name='" + n + "'>" + r.field_content + (n == "n" ? "<field name='z'/>" : "") + "</field>";
            } else if (n == "l") {
                others += "<field name='l'><list/></field>";
            } else if (n == "n") {
                others += "<field name='n'><field name='z'/></field>";
            } else {
                others += "<field name='" + n + "'/>";
            }
        }
        auto m = read_model(defs);
        for (bool strict : {false, true}) {
            // Parsed again for each mode, since the lenient pass leaves its changes in the
            // payload.
            auto p = read_payload(others);
            report rep;
            bool ok = p.bind_to_model(m, rep, strict, false);
            // Only strict mode combined with a failing row gives false. The first row therefore
            // returns true leniently and false strictly, the WARNING row true both times.
            EXPECT_EQ(ok, !(strict && r.fails));
            std::vector<std::string> expected;
            // The same line is expected in both modes; for the first row it is "ERROR:
            // payload->'n': Found value, which is not allowed."
            if (!r.level.empty()) expected.push_back(r.level + ": payload->'" + r.def_name + "': " + r.text);
            EXPECT_EQ(lines_of(rep), expected);
            // A refused strict binding need not have stored the text on the field, so the field is
            // compared in lenient mode alone.
            if (!strict) {
                EXPECT_EQ(get(p, r.def_name).get_binding_error(), r.binding_error);
            }
        }
    }

    // A text where an XML value is expected binds, also strictly, and reads as escaped text.
    auto m = read_model("<fielddef name='x' mediatype='application/a+xml'/>");
    auto p = read_payload("<field name='x'><value>a&amp;b</value></field>");
    null_report none;
    EXPECT_TRUE(p.bind_to_model(m, none, true, false));
    EXPECT_EQ(get(p, "x").get_type(), fielddef_type::xml_value);
    // Parsing the payload turns the entity into a plain ampersand; reading the text as XML has to
    // escape it again, or the result would not be well-formed.
    EXPECT_EQ(get(p, "x").get_xml_value(), "a&amp;b");
}

TEST(Binding, ListRows) {
    // Rows must be unique and x is mandatory without a default, so a row can break either rule.
    // The inner schema's "fr" differs from the outer "en" to show which one the rows take.
    const std::string schema =
        "<fielddef name='items'><listdef><uniquepayloads/><schema xml:lang='fr'><fielddef name='x' "
        "mediatype='text/plain'><mandatory/></fielddef></schema></listdef></fielddef>";
    // Uniqueness matters in strict mode alone: two rows with x = 1 bind leniently without a
    // finding but fail strictly, while 1 and 2 pass. Missing and undefined fields inside rows are
    // reported in both modes.
    run({
        {"equal rows, lenient: bound without complaint",
         schema,
         "<field name='items'><list><payload><field name='x'><value>1</value></field></payload>"
         "<payload><field name='x'><value>1</value></field></payload></list></field>",
         false,
         false,
         true,
         {},
         [](const payload& p) {
             // Indexes start at 0 here, whereas the report counts rows from 1, so rows[1] would
             // appear there as "payload 2".
             const auto& rows = get(p, "items").get_list_payloads();
             EXPECT_EQ(rows[1].get_schema_language(), "fr");
             EXPECT_EQ(rows[1].get_field_by_name("x")->get_language(), "fr");
         }},
        {"equal rows, strict",
         schema,
         "<field name='items'><list><payload><field name='x'><value>1</value></field></payload>"
         "<payload><field name='x'><value>1</value></field></payload></list></field>",
         true,
         false,
         false,
         {"ERROR: payload->'items': Uniqueness requirement violation."},
         nullptr},
        {"distinct rows, strict",
         schema,
         "<field name='items'><list><payload><field name='x'><value>1</value></field></payload>"
         "<payload><field name='x'><value>2</value></field></payload></list></field>",
         true,
         false,
         true,
         {},
         nullptr},
        {"findings in rows carry the row number",
         schema,
         "<field name='items'><list><payload><field name='x'><value>1</value></field></payload>"
         "<payload/><payload><field name='y'/></payload></list></field>",
         false,
         false,
         true,
         {"ERROR: payload->'items'->payload 2: Could not find field \"x\".",
          "ERROR: payload->'items'->payload 2->'x': Lacking required content.",
          "ERROR: payload->'items'->payload 3: Could not find field \"x\".",
          "ERROR: payload->'items'->payload 3->'x': Lacking required content.",
          "ERROR: payload->'items'->payload 3->'y': Field not defined in model."},
         nullptr},
        {"a failing row ends a strict binding",
         schema,
         "<field name='items'><list><payload><field name='x'/></payload><payload/></list></field>",
         true,
         false,
         false,
         {"ERROR: payload->'items'->payload 1->'x': Lacking required content."},
         [](const payload& p) {
             // Row 1 fails, so row 2 is not reported although it lacks x as well. Neither row has
             // taken over the "fr" of the list schema.
             for (const auto& row : get(p, "items").get_list_payloads()) EXPECT_EQ(row.get_schema_language(), "");
         }},
    });
}

TEST(Binding, AddingRowsToABoundList) {
    auto m =
        read_model("<fielddef name='items'><listdef><schema><fielddef name='x' mediatype='text/plain'><value>d</value>"
                   "</fielddef></schema></listdef></fielddef>");
    auto p = read_payload("<field name='items'><list/></field>");
    null_report none;
    ASSERT_TRUE(p.bind_to_model(m, none, false, false));
    // On a bound list the new row is filled from the list's schema straight away, so x exists with
    // its default "d" without another bind_to_model call.
    payload& row = p.get_field_by_name("items")->add_row_to_list();
    ASSERT_NE(row.get_field_by_name("x"), nullptr);
    EXPECT_EQ(row.get_field_by_name("x")->get_value(), "d");
    // Creating x is expected in a new row, so it carries no "absent" message as it would after
    // binding an incomplete payload.
    EXPECT_EQ(row.get_field_by_name("x")->get_binding_error(), "");
    // A list field that was never bound has no schema to fill rows from, so its new row stays
    // empty.
    field unbound("u", std::vector<payload>());
    EXPECT_TRUE(unbound.add_row_to_list().get_fields().empty());
}

TEST(Binding, PublishingVariables) {
    auto m = read_model(
        "<fielddef name='a' mediatype='text/plain'><publishingvariable>v</publishingvariable>"
        "<publishingvariable>only_a</publishingvariable></fielddef>"
        "<fielddef name='b' mediatype='text/plain'><publishingvariable>v</publishingvariable>"
        "<fielddef name='s' mediatype='text/plain'><publishingvariable>w</publishingvariable></fielddef></fielddef>"
        "<fielddef name='c' mediatype='text/plain'><publishingvariable>w</publishingvariable></fielddef>");
    auto p = read_payload("<field name='a'><value>A</value></field><field name='b'><value>B</value>"
                          "<field name='s'><value>S</value></field></field><field name='c'><value>C</value></field>"
                          "<field name='u'><value>U</value></field>");
    // The variable names come from the definitions, so there are none before binding, although the
    // fields already have values.
    EXPECT_TRUE(p.get_publishing_variables().empty());
    null_report none;
    ASSERT_TRUE(p.bind_to_model(m, none, false, false));
    // Where fields share a variable the later one wins: v is set by a and then by b, giving "B"; w
    // is set by b's sub-field s and then by c, giving "C". The undefined u adds nothing.
    EXPECT_EQ(p.get_publishing_variables(),
              (std::map<std::string, std::string>{{"only_a", "A"}, {"v", "B"}, {"w", "C"}}));
    // A single field lists its variables in the order of the definition, not sorted like the map.
    EXPECT_EQ(get(p, "a").get_publishing_variables(), (std::vector<std::string>{"v", "only_a"}));
}

TEST(Binding, UnbindRemovesWhatBindingCreated) {
    auto m = read_model(optional_with_default +
                        "<fielddef name='g'><fielddef name='s' mediatype='text/plain'/></fielddef>"
                        "<fielddef name='kept' mediatype='text/plain'/>"
                        "<fielddef name='l'><listdef><schema><fielddef name='x' mediatype='text/plain'/></schema>"
                        "</listdef></fielddef>");
    // read_model writes no scene information, so the path is set directly on the model to see it
    // arrive in the payload.
    m.set_scene_path("scene");
    // Leaves out title, kept, g's s and the row's x, so that binding creates a field at each
    // level. y is undefined in the model and brings an error text of its own from the XML.
    auto p = read_payload("<field name='g'/><field name='l'><list><payload/></list></field>"
                          "<field name='y'><annotation error='from xml'/></field>");
    null_report none;
    ASSERT_TRUE(p.bind_to_model(m, none, false, false));
    EXPECT_EQ(p.get_scene_path(), "scene");
    ASSERT_TRUE(p.does_field_exist("title"));
    // Giving a created field a value after binding makes it survive unbinding; title, which holds
    // just its default, is removed.
    p.get_field_by_name("kept")->set_value("set after binding");
    // Without these two checks the later ones could pass simply because the fields were never
    // created.
    EXPECT_TRUE(get(p, "g").does_subfield_exist("s"));
    EXPECT_TRUE(get(p, "l").get_list_payloads()[0].does_field_exist("x"));

    p.unbind_from_model();
    EXPECT_FALSE(p.does_field_exist("title"));
    EXPECT_TRUE(p.does_field_exist("kept"));
    EXPECT_FALSE(get(p, "g").does_subfield_exist("s"));
    EXPECT_FALSE(get(p, "l").get_list_payloads()[0].does_field_exist("x"));
    // The binding's message is withdrawn, while the error read from the XML is kept separately and
    // stays.
    EXPECT_EQ(get(p, "y").get_binding_error(), "");
    EXPECT_EQ(get(p, "y").get_error(), "from xml");
    EXPECT_EQ(get(p, "y").get_language(), "");
    EXPECT_EQ(p.get_scene_path(), "");
    EXPECT_TRUE(p.get_publishing_variables().empty());
}

TEST(Binding, ABoundPayloadOutlivesItsModel) {
    auto p = read_payload("");
    {
        // The model is destroyed at the end of this block, so everything read below must be kept
        // alive by the payload itself.
        auto m = read_model(optional_with_default);
        null_report none;
        ASSERT_TRUE(p.bind_to_model(m, none, false, false));
    }
    EXPECT_EQ(get(p, "title").get_label(), "Title");
    EXPECT_EQ(p.get_publishing_variables(), (std::map<std::string, std::string>{{"v", "dflt"}}));
    // A copy must keep the link to the definition too, not just the field's content.
    payload copy(p);
    EXPECT_EQ(get(copy, "title").get_label(), "Title");
}

} // namespace
} // namespace morflib
