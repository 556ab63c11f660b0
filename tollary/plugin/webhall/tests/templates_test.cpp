// A show's template collection over HTTP: the feed, one template, and the
// import of a scene's model from the stand-in asset store
// (tests/peers/asset_store.py), which checks the Authorization it gets.

#include "sequencer/testing/plugin_test_host.hpp"

#include "../../../../libraries/webhall_core/tests/element_test_support.hpp"
#include "../../../../libraries/webhall_core/tests/preview_peer.hpp"
#include "curl_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tollary::schedule::testing::plugin_test_host;
using webhall_test::response;

// The mount point followed by the show's path in the tree, /storage/shows/s1. It has no final "/"
// because that makes a difference: the tests add it to mean the collection and leave it out to
// mean the show itself.
std::string const shows = "/template_collection/storage/shows/s1";

// Show s1 has one template, "old", and show "bare" has no mastertemplates element at all, which
// gives the tests a collection and the lack of one. The preview server is described by its two URI
// templates, not by a host. Their "&amp;" is XML escaping and reads back as a plain "&".
std::string document() {
    return "<entry><scheduler><handler name=\"webhall\" type=\"webhall\"><port>0</port></handler></scheduler>"
           "<config><webhall><template_collection id=\"template_collection\"/></webhall>"
           "<preview_server><uri_template_for_payload_url>http://p/s?r={request}&amp;u={payload-url}"
           "</uri_template_for_payload_url><uri_template_for_inline_payload>http://p/s?r={request}&amp;x="
           "{payload-xml}</uri_template_for_inline_payload></preview_server></config>"
           "<storage><shows><entry name=\"s1\"><elements/><mastertemplates><entry name=\"old\"/></mastertemplates>"
           "</entry><entry name=\"bare\"/></shows></storage></entry>";
}

// The smallest entry the import takes: Atom's namespace, an id, and a link with both the
// controlmodel relation and the model type. The arguments are pasted in unescaped. The part of the
// id after "urn:uuid:" becomes the template's name, so the default one ends up as 1234-ab.
std::string import_entry(std::string const& model_uri, std::string const& id = "urn:uuid:1234-ab") {
    return "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>" + id +
           "</id><title>scene</title><link rel=\"controlmodel\" type=\"application/vnd.morvane.model+xml\" href=\"" +
           model_uri + "\"/></entry>";
}

// Each test gets its own engine and document, so a template imported by one test is not there for
// another.
class templates : public ::testing::Test {
protected:
    templates() : host(document(), {"webhall"}) {
        // The port is chosen on start, so the URL can be put together only after this.
        host.start();
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }
    // `path` has to begin with "/", as the base URL has none at its end.
    response curl(std::string const& method, std::string const& path, std::vector<std::string> const& headers = {},
                  std::string const& body = "") {
        return webhall_test::curl_request(host, url, method, path, headers, body, !body.empty());
    }
    // Takes the headers by value because it adds the Content-Type to them. A test that needs a
    // different type has to call curl() directly, or two Content-Type headers would be passed.
    response post(std::string const& body, std::vector<std::string> headers = {}) {
        headers.push_back("Content-Type: application/atom+xml;type=entry");
        return curl("POST", shows + "/", headers, body);
    }
    plugin_test_host host;
    std::string url;
};

// Reads the collection and one template, then goes through the paths and methods that are refused.
TEST_F(templates, feed_and_entry) {
    auto const feed = curl("GET", shows + "/");
    ASSERT_EQ(feed.status, 200) << feed.head << feed.body;
    EXPECT_EQ(webhall_test::xmllint_errors(feed.body), "") << feed.body;
    EXPECT_NE(feed.body.find("mastertemplates/old"), std::string::npos) << feed.body;
    auto const entry = curl("GET", shows + "/mastertemplates/old");
    EXPECT_EQ(entry.status, 200) << entry.body;
    EXPECT_EQ(webhall_test::xmllint_errors(entry.body), "") << entry.body;
    // One template is read only.
    for (std::string const method : {"PUT", "POST"})
        EXPECT_EQ(curl(method, shows + "/mastertemplates/old", {"Content-Type: application/atom+xml;type=entry"},
                       import_entry("http://127.0.0.1:9/m"))
                      .status,
                  405)
            << method;
    // Without the "/" a show is no template; a show without templates has no collection.
    EXPECT_EQ(curl("GET", shows).status, 404);
    // The same form of path that works for s1 gives 404 here, because this show has no
    // mastertemplates.
    EXPECT_EQ(curl("GET", "/template_collection/storage/shows/bare/").status, 404);
    auto const missing = curl("GET", "/template_collection/storage/shows/none/");
    EXPECT_EQ(missing.status, 404);
    // The path is repeated as requested, with its final "/".
    EXPECT_NE(missing.body.find("Requested path (/storage/shows/none/) not found."), std::string::npos) << missing.body;
}

// Walks through one import that works and then the ways fetching a model can fail, all against one
// running store, so what the store reports depends on the order of the steps.
TEST_F(templates, import_from_the_asset_store) {
    // The same peer class runs a different script here. It has to stay alive for the whole test,
    // since the server fetches the models from it.
    webhall_test::preview_peer store("asset_store.py");
    std::string const model = store.url("/models/scene");
    auto const created = post(import_entry(model), {"Authorization: Bearer secret-1"});
    ASSERT_EQ(created.status, 201) << created.head << created.body;
    // The new template is named after the entry's id without its "urn:uuid:" prefix:
    // urn:uuid:1234-ab gives mastertemplates/1234-ab.
    EXPECT_EQ(created.header("Location"), url + "/template_collection/storage/shows/s1/mastertemplates/1234-ab");
    // The store reports the Authorization it was sent, which shows that the client's own header
    // was passed on unchanged.
    EXPECT_EQ(store.get("/_auth"), "Bearer secret-1");
    EXPECT_TRUE(host.exists("/storage/shows/s1/mastertemplates/1234-ab"));
    EXPECT_EQ(webhall_test::xmllint_errors(created.body), "") << created.body;
    auto const feed = curl("GET", shows + "/");
    EXPECT_NE(feed.body.find("mastertemplates/1234-ab"), std::string::npos) << feed.body;
    // The token passes through the server, so the log is searched to see that it was not written
    // there.
    EXPECT_EQ(host.log().find("secret-1"), std::string::npos);

    // No Authorization, or an empty one: none goes out, and the store's 401 comes back.
    for (std::vector<std::string> const& headers :
         {std::vector<std::string>{}, std::vector<std::string>{"Authorization;"}}) {
        auto const refused = post(import_entry(model), headers);
        EXPECT_EQ(refused.status, 401) << refused.body;
        // Compared as a whole, unlike most bodies here, and it has to name the model's address.
        EXPECT_EQ(refused.body, "A valid authorization header is required for Fenmoor at " + model);
        // The store saw no header at all, not an empty one, and the token of the earlier import
        // was not used again.
        EXPECT_EQ(store.get("/_auth"), "<none>");
    }
    // Apart from the 401, the store's status is not passed on: its 404 becomes a 500, with the
    // store's status line and text quoted in the body.
    auto const missing = post(import_entry(store.url("/models/missing")), {"Authorization: Bearer x"});
    EXPECT_EQ(missing.status, 500);
    EXPECT_NE(missing.body.find("Failed to retrieve the model document located at " + store.url("/models/missing") +
                                ".\nGot the error response:\n404 Not Found\nno such model"),
              std::string::npos)
        << missing.body;
    // Here the fetch itself works and the document is refused for what it contains.
    auto const not_a_model = post(import_entry(store.url("/models/notamodel")), {"Authorization: Bearer x"});
    EXPECT_EQ(not_a_model.status, 500) << not_a_model.body;
    EXPECT_NE(not_a_model.body.find("was not a videowall model document."), std::string::npos) << not_a_model.body;

    // The count is taken just before the bad address, so that the imports above do not matter.
    // "8x" is no port number, so the URI is refused as the client's mistake with 400, and the
    // unchanged count shows that the store was not asked.
    int const before = std::stoi(store.get("/_count"));
    auto const bad_port = post(import_entry("http://127.0.0.1:8x/models/scene"), {"Authorization: Bearer x"});
    EXPECT_EQ(bad_port.status, 400);
    EXPECT_NE(bad_port.body.find("Could not get controlmodel document from uri: http://127.0.0.1:8x/models/scene "
                                 "(Invalid uri)"),
              std::string::npos)
        << bad_port.body;
    EXPECT_EQ(std::stoi(store.get("/_count")), before);
}

// Everything here is refused because of the request itself, before a model is needed.
TEST_F(templates, refused_posts) {
    // Only makes the entries complete; no expected answer depends on fetching it.
    std::string const model = "http://127.0.0.1:1/m";
    // The rows fix how strictly the entry is read. A root written with a prefix is refused
    // although its namespace is Atom's. An entry without a namespace gets as far as the link,
    // which is then not found. A link with the right relation but the type text/xml counts as
    // missing.
    struct row {
        std::string type;
        std::string body;
        int status;
        std::string message;
    } const rows[] = {
        {"application/atom+xml;type=entry", "", 400, "Missing content."},
        {"text/plain", "x", 415,
         "Supported Content-Types are \"application/atom+xml;type=entry\".\nGot \"Content-Type: text/plain\"."},
        {"application/atom+xml;type=entry", "<entry", 400,
         "Internal errors/warnings of parsing the received scene atom document"},
        {"application/atom+xml;type=entry", "<a:entry xmlns:a=\"http://www.w3.org/2005/Atom\"/>", 400,
         "The request body was not an atom:entry"},
        {"application/atom+xml;type=entry", "<entry><id>x</id><link rel=\"controlmodel\" "
                                            "type=\"application/vnd.morvane.model+xml\" href=\"" + model + "\"/></entry>",
         400, "The request body did not contain the controlmodel link."},
        {"application/atom+xml;type=entry",
         "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>x</id><link rel=\"controlmodel\" type=\"text/xml\" href=\"" +
             model + "\"/></entry>",
         400, "The request body did not contain the controlmodel link."},
        {"application/atom+xml;type=entry", import_entry(model, ""), 400,
         "The request body did not contain the atom:id."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.body);
        // Uses curl() and not post(), because each row brings its own Content-Type.
        auto const answer = curl("POST", shows + "/", {"Content-Type: " + r.type}, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.head << answer.body;
        EXPECT_NE(answer.body.find(r.message), std::string::npos) << answer.body;
    }
    EXPECT_EQ(host.xml("/storage/shows/s1/mastertemplates").find("1234"), std::string::npos);
}

} // namespace
