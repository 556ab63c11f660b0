// Template models, master templates and scene info in a real engine with
// curl as the client; every document well formed by xmllint.

#include "http_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using webhall_test::response;

std::string const types_ns = "http://www.morvane.com/schema/plexo/types";

// The model is escaped because model_xml holds it as text, not as child elements of the tree.
std::string model(std::string const& schema) {
    return webhall_test::escaped("<model xmlns=\"" + types_ns + "\" xmlns:app=\"http://www.w3.org/2007/app\" v=\"1\">" +
                                 schema + "</model>");
}

// Five sources, of which the default template moves two: the absolute one with a path and the one
// with a bare host. The relative source, the collection in another namespace and the href
// attribute must come through as they are.
std::string const schema = "<schema><fielddef name=\"f\"><app:collection src=\"http://other:99/a/b\"/>"
                           "<app:collection src=\"http://bare\"/><app:collection src=\"rel/x\"/>"
                           "<o:collection xmlns:o=\"urn:o\" src=\"http://other:99/o\"/>"
                           "<app:collection href=\"http://other:99/n\"/></fielddef></schema>";

// Under "news" are templates with a full model, a name with a space, no model at all and a model
// that is not well formed. "four" holds templates for the layer tests. The layers of "t" mix
// usable references with ones that add nothing to the expected output: an element not named ref, a
// layer without one_of (L2) and a path that does not exist. L3 has an empty one_of, which is still
// expected.
std::string document() {
    return "<entry><scheduler><log_level>45</log_level><handler name=\"webhall\" type=\"webhall\"><port>0</port>"
           "</handler></scheduler><config><webhall><model_morf id=\"models/morf\"/>"
           "<model_master_template id=\"models/master_template\"/><scene_info id=\"models/scene_info\"/>"
           "</webhall></config>"
           "<entry name=\"news\"><entry name=\"lt\"><entry name=\"model_xml\">" + model(schema) + "</entry></entry>"
           "<entry name=\"sp ace\"><entry name=\"model_xml\">" + model("<schema/>") + "</entry></entry>"
           "<entry name=\"bare\"/><entry name=\"broken\"><entry name=\"model_xml\">&lt;model&gt;&lt;schema&gt;</entry></entry>"
           "</entry>"
           "<entry name=\"four\"><entry name=\"t\" name2=\"x\"><entry name=\"model_xml\">" + model(schema) + "</entry>"
           "<default_alternatives><alt layer=\"1\">/scenes/s1</alt></default_alternatives>"
           "<layers><ref>/layerdefs/L1</ref><x>/layerdefs/L1</x><ref>/layerdefs/L2</ref><ref>/nowhere</ref>"
           "<ref>/layerdefs/L3</ref></layers></entry>"
           "<entry name=\"nolayers\"><entry name=\"model_xml\">" + model("<schema/>") + "</entry></entry></entry>"
           "<layerdefs><entry name=\"L1\"><one_of z=\"2\" a=\"1\"><choice b=\"y\" a=\"x\">/scenes/s1</choice>"
           "<choice>/scenes/s2</choice></one_of></entry><entry name=\"L2\"/><entry name=\"L3\"><one_of/></entry>"
           "</layerdefs>"
           "<scenes><entry name=\"s1\" kind=\"k\"><resource>r &amp; s</resource></entry></scenes></entry>";
}

class models : public webhall_test::webhall_fixture {
protected:
    models() : webhall_fixture(document()) {}
    std::string authority() const { return url.substr(std::string("http://").size()); }
};

char const declaration[] = "<?xml version='1.0' encoding='UTF-8'?>";

TEST_F(models, default_template_model_moves_collection_sources) {
    auto const got = curl("GET", "/models/morf/news/lt");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.header("Content-Type"), "application/vnd.morvane.model+xml");
    EXPECT_EQ(webhall_test::xmllint_errors(got.body), "") << got.body;
    std::string const start = "<model xmlns=\"" + types_ns + "\" xmlns:app=\"http://www.w3.org/2007/app\" v=\"1\">";
    // rfind from position 0 can match only at the very start, so this is a prefix check: nothing
    // may precede the declaration, and the root keeps its attributes in order.
    EXPECT_EQ(got.body.rfind(std::string(declaration) + start, 0), 0u) << got.body;
    EXPECT_NE(got.body.find("src=\"http://" + authority() + "/a/b\""), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("src=\"http://" + authority() + "\""), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("src=\"rel/x\""), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("src=\"http://other:99/o\""), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("href=\"http://other:99/n\""), std::string::npos) << got.body;
    // Re-printed with tabs.
    EXPECT_NE(got.body.find("\n\t"), std::string::npos) << got.body;
    // The closing tag has 8 characters; nothing, not even a newline, may follow it.
    EXPECT_EQ(got.body.substr(got.body.size() - 8), "</model>");

    // Whole bodies are compared. An escaped space and a trailing slash still find the entry; a
    // template without model_xml gives an empty model in the types namespace, and one that cannot
    // be parsed gives an empty model without it. The 404 text names the path below the mount,
    // without /models/morf.
    struct row {
        char const* path;
        int status;
        std::string body;
    } const rows[] = {
        {"/models/morf/news/sp%20ace/", 200, std::string(declaration) + start + "<schema />\n</model>"},
        {"/models/morf/news/bare", 200, std::string(declaration) + "<model xmlns=\"" + types_ns + "\"></model>"},
        {"/models/morf/news/broken", 200, std::string(declaration) + "<model></model>"},
        {"/models/morf/news/none", 404, "Requested path (/news/none) not found.\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.path);
        auto const answer = curl("GET", r.path);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.body, r.body);
    }
}

TEST_F(models, four_layer_model_links_its_master_template) {
    auto const got = curl("GET", "/models/morf/four/t");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(webhall_test::xmllint_errors(got.body), "") << got.body;
    // Sources unchanged, printed raw, the link last.
    std::string const link = "<link href=\"" + url +
                             "/models/master_template/four/t\" rel=\"master_template\" "
                             "xmlns=\"http://www.w3.org/2005/Atom\"/></model>";
    // Port 99 is still there: with a master template the collection sources are not moved to this
    // server.
    EXPECT_NE(got.body.find("<fielddef name=\"f\"><app:collection src=\"http://other:99/a/b\"/>"), std::string::npos)
        << got.body;
    // Comparing the tail of the body pins the link as the last child, directly before the closing
    // tag.
    EXPECT_EQ(got.body.substr(got.body.size() - link.size()), link);
}

TEST_F(models, master_template_and_scene_info) {
    auto const got = curl("GET", "/models/master_template/four/t/");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.header("Content-Type"), "application/vnd.morvane.mastertemplate+xml");
    EXPECT_EQ(webhall_test::xmllint_errors(got.body), "") << got.body;
    // The tag closes right after the name, so the name2 attribute of "t" is not carried over, and
    // no XML declaration comes first.
    EXPECT_EQ(got.body.rfind("<element name=\"t\">", 0), 0u) << got.body;
    EXPECT_NE(got.body.find("<alt layer=\"1\">/scenes/s1</alt>"), std::string::npos) << got.body;
    // Attributes come out sorted by name: z="2" a="1" in the tree is a="1" z="2" here, and b, a of
    // the choice become a, b. Each choice turns into a reflink to the scene_info resource. Of the
    // five children of layers only L1 and L3 leave a one_of, L1 just once.
    std::string const layers = "<entry name=\"layers\"><one_of a=\"1\" z=\"2\"><reflink a=\"x\" b=\"y\">" + url +
                               "/models/scene_info/scenes/s1</reflink><reflink>" + url +
                               "/models/scene_info/scenes/s2</reflink></one_of><one_of/></entry></element>";
    EXPECT_NE(got.body.find(layers), std::string::npos) << got.body;

    // The entry exists and has a model, so the missing layers node is a 500 rather than a 404.
    auto const none = curl("GET", "/models/master_template/four/nolayers");
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.body, "Failed to find necessary layers node for path /four/nolayers");
    EXPECT_EQ(curl("GET", "/models/master_template/").status, 404);
    EXPECT_EQ(curl("PUT", "/models/master_template/four/t", {}, "x").status, 405);

    auto const scene = curl("GET", "/models/scene_info/scenes/s1");
    EXPECT_EQ(scene.status, 200) << scene.body;
    EXPECT_EQ(scene.header("Content-Type"), "application/vnd.morvane.sceneinfo+xml");
    EXPECT_EQ(webhall_test::xmllint_errors(scene.body), "") << scene.body;
    // The ampersand is escaped again on output, so the resource text survives the round trip.
    EXPECT_NE(scene.body.find("r &amp; s"), std::string::npos) << scene.body;
    // Not percent-decoded below the tree-node lookup.
    EXPECT_EQ(curl("GET", "/models/scene_info/scenes/s%31").status, 404);
}

} // namespace
