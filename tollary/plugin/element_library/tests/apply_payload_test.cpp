/*
 * Applies field payloads to an element based on a master template and checks what ends up in its
 * data, its default_alternatives, its invalid mark and the log. Each test builds a fresh document
 * from tree(), calls apply_payload and reads the result back by path. The flag before the logger
 * decides whether fields are held against the template's model or against the data of the leaf its
 * layer refers to.
 */
#include "element_library/apply_payload.hpp"

#include <gtest/gtest.h>

#include "element_library/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::element_builder;
using tollary::plugin::element_builder_exception;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// Lets the model sit in the tree as text instead of as child elements. Ampersands pass through
// unchanged, so the input must not hold any that should survive as written.
std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

// The element /show/e names /mt/m as its template, whose layer refers to /leaves/t1 with title tt,
// sub ss and a grouped g.a. The model has other defaults, T and S, so a test can tell which source
// a value came from.
std::string tree() {
    std::string const model =
        std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
        "\"><schema>"
        "<fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
        "<fielddef name='sub' mediatype='text/plain'><value>S</value></fielddef>"
        "<fielddef name='logo' mediatype='text/plain'><value>L</value>"
        "<publishingvariable>alternative_logo</publishingvariable></fielddef>"
        "<fielddef name='pick' mediatype='text/plain'><choice scope='limit'>"
        "<alternative><value>a</value></alternative><alternative><value>b</value></alternative></choice></fielddef>"
        "</schema></model>";
    return R"(<entry><entry name="leaves"><entry name="t1"><entry name="plexo"/>)"
           R"(<entry name="data"><entry name="title">tt</entry><entry name="sub">ss</entry>)"
           R"(<entry name="g"><entry name="g.a">ga</entry></entry></entry></entry></entry>)"
           R"(<entry name="mt"><entry name="m"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>)"
           R"(<entry name="model_xml">)" +
           escaped(model) +
           R"(</entry></entry></entry>)"
           R"(<entry name="show"><entry name="e"><entry name="master_template">/mt/m</entry>)"
           R"(<entry name="data"><entry name="old">x</entry></entry></entry></entry></entry>)";
}

morflib::payload payload_of(std::vector<std::pair<std::string, std::string>> const& values) {
    morflib::payload p;
    for (auto const& [name, value] : values) {
        auto f = std::make_unique<morflib::field>(name, true);
        f->set_value(value);
        p.add_field(std::move(f));
    }
    return p;
}

std::string xml_of(trevo::node const& n) { return trevo::treeutil::element_to_xml(n); }

} // namespace

TEST(apply_payload, model_mode_defaults_alternatives_and_choices) {
    test_document doc(tree());
    memory_logger log;
    trevo::node e = doc.at("/show/e");
    // The value z is neither a nor b. That raises no exception: the call completes, logs the field
    // and marks the element invalid.
    apply_payload(doc.doc, e, payload_of({{"title", "Hello"}, {"pick", "z"}}), true, log.logger);
    std::string data = xml_of(doc.at("/show/e/data"));
    // The data does not follow the schema, which lists title first: sub, filled from its default
    // S, comes before the title that was sent.
    EXPECT_LT(data.find("name=\"sub\">S<"), data.find("name=\"title\">Hello<")) << data;
    EXPECT_EQ(data.find("logo"), std::string::npos) << data;
    EXPECT_EQ(data.find("old"), std::string::npos) << data;
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/default_alternatives/logo")), "L");
    EXPECT_NE(log.text().find("Field 'pick': value 'z' is not a valid choice."), std::string::npos) << log.text();
    EXPECT_EQ(e->get_attribute("invalid"), "yes");

    // The choice is valid this time, yet the mark left by the first call stays. The logo that was
    // sent replaces the default L.
    apply_payload(doc.doc, e, payload_of({{"pick", "a"}, {"logo", "mine"}}), true, log.logger);
    EXPECT_EQ(e->get_attribute("invalid"), "yes");
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/default_alternatives/logo")), "mine");

    std::string const before = xml_of(doc.at("/show/e/data"));
    // The inner catch checks the message and rethrows so that EXPECT_THROW can check the type. The
    // copy taken before shows that a refused payload leaves the data untouched.
    EXPECT_THROW(
        {
            try {
                apply_payload(doc.doc, e, payload_of({{"nope", "1"}}), true, log.logger);
            } catch (element_builder_exception const& x) {
                EXPECT_STREQ(x.what(), "Field 'nope' does not have any fielddef");
                throw;
            }
        },
        element_builder_exception);
    EXPECT_EQ(xml_of(doc.at("/show/e/data")), before);
}

TEST(apply_payload, without_model_the_template_data_is_the_default) {
    test_document doc(tree());
    memory_logger log;
    trevo::node e = doc.at("/show/e");
    // With an empty payload the values come from the leaf, tt and ss, and the stale entry old is
    // dropped.
    apply_payload(doc.doc, e, morflib::payload(), false, log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/data/title")), "tt");
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/data/sub")), "ss");
    EXPECT_FALSE(doc.at("/show/e/data/old"));

    // An unknown field is only logged and skipped here, whereas model mode throws for it.
    apply_payload(doc.doc, e, payload_of({{"title", "new"}, {"zzz", "1"}}), false, log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/data/title")), "new");
    EXPECT_NE(log.text().find("Field 'zzz' is not present in template. Ignoring."), std::string::npos) << log.text();
}

TEST(apply_payload, grouped_fields_land_in_their_group_entry) {
    test_document doc(tree());
    memory_logger log;
    trevo::node e = doc.at("/show/e");
    apply_payload(doc.doc, e, morflib::payload(), false, log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/data/g/g.a")), "ga");

    morflib::payload p;
    auto g = std::make_unique<morflib::field>("g", false);
    auto a = std::make_unique<morflib::field>("a", true);
    a->set_value("new");
    // Subfield a of group g is stored under the joined name g.a, inside the entry g and not beside
    // it.
    g->add_subfield(std::move(a));
    p.add_field(std::move(g));
    apply_payload(doc.doc, e, p, false, log.logger);
    EXPECT_EQ(trevo::treeutil::simple_flatten(doc.at("/show/e/data/g/g.a")), "new");
    EXPECT_FALSE(doc.at("/show/e/data/g.a"));
}
