/*
 * Checks the XML that models and payloads serialise to, in a raw form and an indented one. The
 * first tests compare the output with exact strings, which pins down what is written, what is left
 * out and where namespaces are declared. The round-trip tests then write an input, read it back
 * and write it again, and pass the files to external tools for well-formedness and canonical
 * equality. Those tools run as shell commands on files in a temporary directory that the fixture
 * creates and removes for each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace morflib {
namespace {

using namespace morflib::testing;
namespace fs = std::filesystem;

// Indented output starts with this declaration; raw output has none.
const std::string DECL = "<?xml version=\"1.0\"?>\n";
const std::string ATOM = ATOM_NAMESPACE;

// Parses text that a test relies on. The status must be ok, and the report may hold at most
// max_errors errors, none by default. The checks are EXPECT, so after a failure the caller still
// gets the model as far as it was filled, with the text in the failure message.
model read_model(const std::string& text, std::uint32_t max_errors = 0) {
    model m;
    report rep;
    EXPECT_EQ(morf_to_model(text).parse(m, rep, true), parse_status::ok) << text;
    EXPECT_LE(rep.error_count(), max_errors) << text;
    return m;
}

// The payload counterpart of read_model, with no allowance for reported errors.
payload read_payload(const std::string& text) {
    payload p;
    report rep;
    EXPECT_EQ(morf_to_payload(text).parse(p, rep, true), parse_status::ok) << text;
    EXPECT_EQ(rep.error_count(), 0u) << text;
    return p;
}

TEST(ModelWriter, Goldens) {
    model empty;
    // The schema element is written even when the model has no definitions. The raw form has no
    // space before the closing slash, while the indented form below has one.
    EXPECT_EQ(written(empty, true), "<model xmlns=\"" + M + "\"><schema/></model>");
    EXPECT_EQ(written(empty, false), DECL + "<model xmlns=\"" + M + "\">\n    <schema />\n</model>\n");

    model scene;
    // A scene path is enough to bring in the sceneinfo element, placed after the schema, and the
    // bgfx declaration on the root that it needs.
    scene.set_scene_path("scenes/a");
    EXPECT_EQ(written(scene, true), "<model xmlns=\"" + M + "\" xmlns:bgfx=\"" + B +
                                        "\"><schema/><bgfx:sceneinfo><bgfx:scenepath>scenes/a</bgfx:scenepath>"
                                        "</bgfx:sceneinfo></model>");

    // Neither x nor bgfx is used by any content here, so both declarations disappear on writing.
    auto unused = read_model("<model xmlns='" + M + "' xmlns:x='urn:x' xmlns:bgfx='" + B + "'><schema/></model>");
    EXPECT_EQ(written(unused, true), "<model xmlns=\"" + M + "\"><schema/></model>");

    model defs;
    auto b = std::make_unique<fielddef>("b", "", "", "text/plain", "", "", false);
    // An empty default is not the same as no default: it is written as an empty value element,
    // which the other definitions lack.
    b->set_default_value("");
    defs.add_field(std::move(b));
    // Added after b but expected before it, since definitions come out in name order and not in
    // the order of insertion.
    defs.add_field(std::make_unique<fielddef>("a", "", "", "text/plain", "", "", false));
    auto c = std::make_unique<fielddef>("c", "", "", "text/plain", "", "", false);
    // A choice without alternatives leaves no trace in the output. With one alternative, as in d
    // below, the choice element appears with an empty scope, though the blank alternative itself
    // writes nothing.
    c->set_choice(choice());
    choice with_scope;
    with_scope.set_alternatives({alternative()});
    auto d = std::make_unique<fielddef>("d", "", "", "text/plain", "", "", false);
    d->set_choice(with_scope);
    defs.add_field(std::move(c));
    defs.add_field(std::move(d));
    EXPECT_EQ(written(defs, true),
              "<model xmlns=\"" + M +
                  "\"><schema><fielddef name=\"a\" mediatype=\"text/plain\"/>"
                  "<fielddef name=\"b\" mediatype=\"text/plain\"><value/></fielddef>"
                  "<fielddef name=\"c\" mediatype=\"text/plain\"/>"
                  "<fielddef name=\"d\" mediatype=\"text/plain\"><choice scope=\"\"/></fielddef></schema></model>");
}

TEST(ModelWriter, ListsAndXmlDefaults) {
    auto m = read_model(model_xml(
        "<fielddef name='l'><listdef><uniquepayloads/><schema><fielddef name='x' mediatype='text/plain'/></schema>"
        "</listdef><list><payload><field name='x'><value>1</value></field></payload><payload/></list>"
        "<mandatory/><publishingvariable>p</publishingvariable></fielddef>"
        "<fielddef name='e'><listdef><schema xml:lang='en'/></listdef></fielddef>"
        "<fielddef name='m' mediatype='application/a+xml'><value><inner/></value></fielddef>"
        "<fielddef name='o' mediatype='application/a+xml'><value><other xmlns='urn:o'><p/></other></value></fielddef>"
        "<fielddef name='w' mediatype='text/plain'/>"));
    auto w = std::make_unique<fielddef>("w", "", "", "text/plain", "", "", false);
    // The single space has to be set in code, because parsing would not deliver it.
    w->set_default_value(" ");
    // The copy must be taken before the clear, as the loop then clones the definitions out of it.
    // Skipping w leaves room for the definition built above.
    model copy(m);
    m.clear();
    for (const auto& [name, d] : copy.get_fielddefs()) {
        if (name != "w") m.add_field(std::make_unique<fielddef>(*d));
    }
    m.add_field(std::move(w));
    // The input order l, e, m, o, w becomes e, l, m, o, w. The inner element of m is in the
    // model's own namespace and needs no declaration, while other in o carries its own.
    EXPECT_EQ(written(m, false), DECL + "<model xmlns=\"" + M +
                                     "\">\n"
                                     "    <schema>\n"
                                     "        <fielddef name=\"e\">\n"
                                     "            <listdef>\n"
                                     "                <schema xml:lang=\"en\" />\n"
                                     "            </listdef>\n"
                                     "        </fielddef>\n"
                                     "        <fielddef name=\"l\">\n"
                                     "            <listdef>\n"
                                     "                <schema>\n"
                                     "                    <fielddef name=\"x\" mediatype=\"text/plain\" />\n"
                                     "                </schema>\n"
                                     "            </listdef>\n"
                                     "            <list>\n"
                                     "                <payload>\n"
                                     "                    <field name=\"x\">\n"
                                     "                        <value>1</value>\n"
                                     "                    </field>\n"
                                     "                </payload>\n"
                                     "                <payload />\n"
                                     "            </list>\n"
                                     "        </fielddef>\n"
                                     "        <fielddef name=\"m\" mediatype=\"application/a+xml\">\n"
                                     "            <value>\n"
                                     "                <inner />\n"
                                     "            </value>\n"
                                     "        </fielddef>\n"
                                     "        <fielddef name=\"o\" mediatype=\"application/a+xml\">\n"
                                     "            <value>\n"
                                     "                <other xmlns=\"urn:o\">\n"
                                     "                    <p />\n"
                                     "                </other>\n"
                                     "            </value>\n"
                                     "        </fielddef>\n"
                                     "        <fielddef name=\"w\" mediatype=\"text/plain\">\n"
                                     "            <value> </value>\n"
                                     "        </fielddef>\n"
                                     "    </schema>\n"
                                     "</model>\n");
    // White space alone is dropped by the XML library when read back.
    auto again = read_model(written(m, true));
    EXPECT_EQ(again.get_fielddef_by_name("w")->get_default_value(), "");
    // The text is gone, but the value element was still there, and that alone counts as default
    // content.
    EXPECT_TRUE(again.get_fielddef_by_name("w")->has_default_content());
    // The losses of a list definition.
    const auto* l = again.get_fielddef_by_name("l");
    EXPECT_TRUE(l->is_optional());
    EXPECT_FALSE(l->requires_unique_list_payloads());
    EXPECT_TRUE(l->get_publishing_variables().empty());
    // The payload without fields counts as a list entry too, so both survive the round trip.
    EXPECT_EQ(l->get_default_list_payloads().size(), 2u);
}

TEST(PayloadWriter, Goldens) {
    payload empty;
    EXPECT_EQ(written(empty, true), "<payload xmlns=\"" + M + "\"/>");

    payload p;
    p.set_model_url("http://m/1");
    auto with_empty = std::make_unique<field>("a", false);
    // Three kinds of emptiness follow: a has an empty text and gets a value element, b has no
    // value, and c has an empty list. The last two are written alike, so the list type of c does
    // not show in the output.
    with_empty->set_value("");
    p.add_field(std::move(with_empty));
    p.add_field(std::make_unique<field>("b", false));
    p.add_field(std::make_unique<field>("c", std::vector<payload>()));
    EXPECT_EQ(written(p, false), DECL + "<payload model=\"http://m/1\" xmlns=\"" + M +
                                     "\">\n"
                                     "    <field name=\"a\">\n"
                                     "        <value />\n"
                                     "    </field>\n"
                                     "    <field name=\"b\" />\n"
                                     "    <field name=\"c\" />\n"
                                     "</payload>\n");

    // A prefix the payload's map binds to the same URI is declared once on the root.
    auto shared = read_payload("<payload xmlns='" + M + "' xmlns:g='G' xmlns:u='U'><field name='x'><value>" +
                               "<g:a/></value></field><field name='y'><value><g:b/></value></field></payload>");
    // G serves both g:a and g:b through one declaration on the root. U is bound in the input but
    // used nowhere, so it is left out.
    EXPECT_EQ(written(shared, true), "<payload xmlns=\"" + M +
                                         "\" xmlns:g=\"G\"><field name=\"x\"><value><g:a/>"
                                         "</value></field><field name=\"y\"><value><g:b/></value></field></payload>");
    payload copy(shared); // no namespace map: each element declares its own
    EXPECT_EQ(written(copy, true), "<payload xmlns=\"" + M +
                                       "\"><field name=\"x\"><value><g:a xmlns:g=\"G\"/>"
                                       "</value></field><field name=\"y\"><value><g:b xmlns:g=\"G\"/></value></field>"
                                       "</payload>");

    // Foreign nodes first, text directly in payload gone, no-namespace kept so.
    auto foreign = read_payload(payload_xml("<field name='f'><annotation error='e'/></field>text<x:e xmlns:x='X'/>"
                                            "<plain xmlns=''/>"));
    // The input order is field, text, x:e, plain. The empty xmlns on plain has to be written, or
    // the element would fall into the namespace of the payload root.
    EXPECT_EQ(written(foreign, true), "<payload xmlns=\"" + M +
                                          "\"><x:e xmlns:x=\"X\"/><plain xmlns=\"\"/>"
                                          "<field name=\"f\"><annotation error=\"e\"/></field></payload>");
}

// Values hold what a control client set, any bytes: what XML cannot carry
// is written as U+FFFD, so every reader of the document can read it.
TEST(PayloadWriter, TextsXmlCannotCarryBecomeReplacementCharacters) {
    // The three bytes are U+FFFD in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    struct row {
        const char* name;
        std::string value;
        std::string written;
    } const rows[] = {
        {"bytes that are not UTF-8", std::string("\xff\xfe") + "A", r + r + "A"},
        {"a control character", std::string("a\x01") + "b", "a" + r + "b"},
        {"a cut sequence", "x\xC3", "x" + r},
        {"U+FFFE", "\xEF\xBF\xBE", r},
        {"valid text stays", "caf\xC3\xA9 & <", "caf\xC3\xA9 &amp; &lt;"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        payload p;
        // The same text goes into an attribute here and into element content below, so both ways
        // of writing it must replace and escape alike.
        p.set_model_url(c.value);
        auto f = std::make_unique<field>("t", false);
        f->set_value(c.value);
        p.add_field(std::move(f));
        EXPECT_EQ(written(p, true), "<payload model=\"" + c.written + "\" xmlns=\"" + M +
                                        "\"><field name=\"t\"><value>" + c.written + "</value></field></payload>");
    }
}

TEST(PayloadWriter, BoundFieldsFollowTheirDefinitions) {
    auto m = read_model(model_xml("<fielddef name='t' mediatype='text/plain'/>"
                                  "<fielddef name='x' mediatype='application/a+xml'/>"));
    auto p = read_payload(payload_xml("<field name='t'><value><a/></value></field>"
                                      "<field name='u'><value>dropped</value><field name='s'/></field>"
                                      "<field name='x'><value>a&amp;b</value></field>"));
    null_report none;
    // Binding returns true although all three fields end up with an error. The messages go to a
    // report that nobody reads; what counts here is the annotation left on each field.
    ASSERT_TRUE(p.bind_to_model(m, none, false, false));
    // The markup in t is discarded and leaves an empty value. The undefined field u loses its text
    // but keeps its subfield s. The text in x stays, even though its definition expects XML.
    EXPECT_EQ(written(p, true),
              "<payload xmlns=\"" + M +
                  "\"><field name=\"t\"><value/>"
                  "<annotation error=\"Found XML markup in value, which is not allowed by field definition.\"/></field>"
                  "<field name=\"u\"><field name=\"s\"/><annotation error=\"Field not defined in model.\"/></field>"
                  "<field name=\"x\"><value>a&amp;b</value><annotation error=\"Found text in value; field definition "
                  "expects XML element. Treating as XML fragment.\"/></field></payload>");
}

// Inputs the writers give back without loss (canonical XML wants absolute
// namespace URIs).
std::string full_model(const std::string& extra_definitions = "") {
    // Definitions must stand in name order here, a, l and then the extra x, because the writer
    // sorts them and canonical XML keeps element order. Attribute order and quote style may
    // differ, since canonical XML evens those out. The list definition l has no mandatory flag or
    // variables, as these would not be written back.
    return "<model xmlns='" + M + "' xmlns:bgfx='" + B +
           "'><schema xml:lang='en'>"
           "<fielddef name='a' label='A' xml:lang='en' urimediarange='image/*' mediatype='text/plain' "
           "xsdtype='xsd:string' "
           "tip='t' contenteditable='true' visibility='visible'><mandatory/>"
           "<choice scope='s' label='cl' tip='ct'><alternative label='one' tip='1'><value>1</value></alternative>"
           "<alternative label='sub'><subchoice><alternative><value>2</value></alternative></subchoice></alternative>"
           "</choice><value>default &amp; more</value><publishingvariable>pa</publishingvariable>"
           "<publishingvariable></publishingvariable><indexingvariable>ia</indexingvariable><minimum>0</minimum>"
           "<maximum>9</maximum><maxlength>3</maxlength><regex>[0-9]</regex>"
           "<fielddef name='sub' xml:lang='en' mediatype='text/plain'/><updateservice href='http://u'/></fielddef>"
           "<fielddef name='l' label='L' xml:lang='en'><fielddef name='ls' xml:lang='en' mediatype='text/plain'/>"
           "<listdef><schema xml:lang='en'><fielddef name='x' xml:lang='en' mediatype='text/plain'/></schema></listdef>"
           "<list><payload model='rm'><r:meta xmlns:r='urn:r'/><field name='x'><value>r1</value></field></payload>"
           "<payload/></list><updateservice href='http://lu'/></fielddef>" +
           extra_definitions + "</schema><link href='http://t' rel='master_template' xmlns='" + ATOM +
           "'/>"
           "<bgfx:sceneinfo><bgfx:scenepath>scenes/a</bgfx:scenepath></bgfx:sceneinfo></model>";
}

// Indenting mixed content adds white space to it, so only the raw form of
// these equals its input canonically.
const std::string mixed_definition =
    "<fielddef name='x' xml:lang='en' mediatype='application/a+xml'><value>lead<g:a xmlns:g='urn:g' g:at='1'>t</g:a>"
    "<inner>i</inner><![CDATA[c<d]]></value></fielddef>";
// The x prefix is bound only on the root that full_payload writes, so this snippet cannot be
// parsed by itself.
const std::string mixed_field =
    "<field name='xml'><value>lead<x:el x:at='v'>t</x:el><plain xmlns=''/>tail</value></field>";

std::string full_payload(const std::string& extra_fields = "") {
    // The round-trip check reads the error of field a and the model of the second list entry of l,
    // so those parts must stay whatever else is added. The foreign x:meta and y:e elements come
    // before the fields because the writer puts them there.
    return "<payload xmlns='" + M +
           "' xmlns:x='urn:x' model='http://m'><x:meta a='1'><x:inner/></x:meta>"
           "<field name='a'><value>1</value><annotation error='bad'/></field><field name='e'><value/></field>"
           "<field name='g'><field name='s1'><value>v</value></field></field>"
           "<field name='l'><list><payload><field name='x'><value>r1</value></field></payload>"
           "<payload model='r2'><y:e xmlns:y='urn:y'/><field name='x'><value>r2</value></field></payload></list>"
           "<field name='sub'><value>s</value></field></field>" +
           extra_fields + "</payload>";
}

// Gives each test a directory of its own for the files that the external tools read.
class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("morflib_roundtrip_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // Runs after failed tests as well, so the files are gone by the time a failure is read.
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& content) {
        auto path = (dir_ / name).string();
        // Binary mode keeps the line ends as they are. The stream is a temporary that closes at
        // the end of this statement, so the content is on file before a command opens the returned
        // path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Sends the tool's standard output to standard error and returns the raw result of
    // std::system, which the callers compare only with 0, meaning success.
    static int run(const std::string& command) { return std::system((command + " >&2").c_str()); }

    fs::path dir_;
};

TEST_F(RoundTrip, ModelsAndPayloadsComeBackEqual) {
    std::vector<std::string> written_files;
    std::vector<std::string> c14n_pairs;
    int n = 0;
    // Runs one input through both output forms and collects the files for the tools, which run
    // once at the end. The flag mixed marks input with text next to elements.
    auto check = [&](const std::string& input, bool is_model, bool mixed) {
        auto in_path = file("in" + std::to_string(++n) + ".xml", input);
        for (bool raw : {true, false}) {
            std::string out, again_out;
            if (is_model) {
                auto m = read_model(input);
                out = written(m, raw);
                // Reading the output and writing it again must give the same string, so nothing
                // may be lost or added on a second pass.
                again_out = written(read_model(out), raw);
            } else {
                auto p = read_payload(input);
                out = written(p, raw);
                auto again = read_payload(out);
                again_out = written(again, raw);
                EXPECT_EQ(again.get_field_by_name("a")->get_error(), "bad");
                // Index 1 is the second list entry, so every payload passed to check needs a field
                // l with at least two payloads.
                EXPECT_EQ(again.get_field_by_name("l")->get_list_payloads()[1].get_model_url(), "r2");
            }
            EXPECT_EQ(again_out, out);
            auto out_path = file("out" + std::to_string(n) + (raw ? "_raw.xml" : "_indented.xml"), out);
            written_files.push_back(out_path);
            // The list is flat, with each input path directly followed by its output path. Input
            // without mixed content adds two pairs and mixed input one, so the four calls below
            // make 6 pairs, or 12 paths.
            if (raw || !mixed) c14n_pairs.insert(c14n_pairs.end(), {in_path, out_path});
        }
    };
    check(full_model(), true, false);
    check(full_model(mixed_definition), true, true);
    check(full_payload(), false, false);
    check(full_payload(mixed_field), false, true);

    auto m = read_model(full_model());
    const auto* a = m.get_fielddef_by_name("a");
    ASSERT_NE(a, nullptr);
    // Follows the nesting of the choice: the second alternative, sub, holds a subchoice whose only
    // alternative has the value 2.
    EXPECT_EQ(a->get_choice().get_alternatives()[1].get_subchoice().get_alternatives()[0].get_content(), "2");

    // Documents with losses are still well-formed output.
    auto lossy = read_payload(payload_xml("text<model><schema/></model><field name='b'/><field name='a'>"
                                          "<list/></field>"));
    // This file and the next go only into written_files, so they must be well-formed but are not
    // compared with their input.
    written_files.push_back(file("lossy.xml", written(lossy, false)));
    model visual = read_model(model_xml("", "<bgfx:visualizations><v href='h' outputTargetId='o'/>"
                                            "</bgfx:visualizations>"));
    written_files.push_back(file("visual.xml", written(visual, true)));

    std::string lint = "xmllint --noout";
    for (const auto& f : written_files) lint += " '" + f + "'";
    // One call covers all ten files, eight from check and the two added above, and a parse error
    // in one of them makes the result nonzero.
    EXPECT_EQ(run(lint), 0);
    // MORFLIB_C14N_SCRIPT has to be a macro that expands to a string literal, because it is joined
    // with the literals on both sides at compile time.
    std::string c14n = "/usr/bin/python3 '" MORFLIB_C14N_SCRIPT "'";
    for (const auto& f : c14n_pairs) c14n += " '" + f + "'";
    EXPECT_EQ(run(c14n), 0);
}

// Shows that the comparison above can fail at all: the two payloads differ only in the value, 1
// against 2, and that must give a nonzero result.
TEST_F(RoundTrip, TheCanonicalCheckSeesADifference) {
    auto a = file("a.xml", payload_xml("<field name='a'><value>1</value></field>"));
    auto b = file("b.xml", payload_xml("<field name='a'><value>2</value></field>"));
    EXPECT_NE(run("/usr/bin/python3 '" MORFLIB_C14N_SCRIPT "' '" + a + "' '" + b + "'"), 0);
}

} // namespace
} // namespace morflib
