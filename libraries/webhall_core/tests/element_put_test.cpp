// The PUT of an element's body through element_resource: a payload parsed
// on the engine's thread pool answers and changes the tree as one put at
// once, and what its path names is looked up again once it is parsed.

#include "webhall_core/element_collection_resources.hpp"

#include "element_test_support.hpp"

#include "element_library/path_lookup.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/http/errors.hpp"
#include "morflib/namespaces.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace trevo = tollary::trevo;

struct outcome {
    int status = 0;
    std::string type, location, body, tree;
    std::map<std::string, std::string> headers;
};

std::string const morf_ns = morflib::MORF_NAMESPACE;

std::string payload(std::string const& model, std::string const& title) {
    return "<payload xmlns='" + morf_ns + "' model='" + model + "'><field name='title'><value>" + title +
           "</value></field></payload>";
}

// One PUT of `body` on the element at `path`; `pool`: through the engine's
// thread pool (else at once, as without one). A refusal thrown is recorded
// as the server writes it: its status, text/html and its message.
struct put_run {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    memory_logger log;
    std::shared_ptr<static_preview_configuration> preview;
    std::shared_ptr<recording_reply> rep = std::make_shared<recording_reply>();
    std::shared_ptr<fake_request> req;
    // The engine's pool for the test: one thread of its own.
    std::shared_ptr<kerrow::simple_thread_pool> pool = std::make_shared<kerrow::simple_thread_pool>(1, "put");

    put_run() {
        host.start();
        preview = std::make_shared<static_preview_configuration>(log.logger);
        host.engine().shared_asyncore()->set_thread_pool(pool);
    }
    ~put_run() { host.engine().shared_asyncore()->set_thread_pool({}); }

    void start(std::string const& path, kerrow::http::mime_type const& type, std::string const& body, bool pool,
               bool collection_entry) {
        req = std::make_shared<fake_request>("http://h/", "http://h/element" + path, kerrow::http::PUT);
        req->content = type;
        auto const element = host.with_document([&](auto const&) {
            return std::dynamic_pointer_cast<tollary::plugin::runnable_element>(
                tollary::plugin::find_element_at_path(host.document(), path, log.logger).first);
        });
        auto const resource =
            std::make_shared<element_resource>(log.logger, element, host.document(), "/p", preview, collection_entry,
                                               pool ? host.engine().shared_asyncore() : nullptr);
        auto handler = resource->put(req, rep);
        handler->data(body);
        try {
            handler->end(req, rep);
        } catch (kerrow::http::client_error const& e) {
            rep->status_code = std::stoi(e.code());
            rep->type_text = "text/html";
            rep->body_stream << e.message();
        }
    }

    // The time of the change stamped, the only thing two puts differ by.
    static std::string timeless(std::string const& text) {
        static std::regex const now("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z");
        return std::regex_replace(text, now, "NOW");
    }

    outcome finish() {
        EXPECT_TRUE(host.settle_until([&] { return rep->status_code != 0; }));
        outcome o{rep->status_code, rep->type_text, rep->location_text, timeless(rep->body_stream.str()), "",
                  rep->headers};
        host.with_document([&](auto const&) {
            o.tree =
                timeless(trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(host.document().as_node(), "/p")));
            return 0;
        });
        return o;
    }
};

outcome put(std::string const& path, kerrow::http::mime_type const& type, std::string const& body, bool pool,
            bool collection_entry) {
    put_run run;
    run.start(path, type, body, pool, collection_entry);
    return run.finish();
}

TEST(element_put, a_payload_parsed_on_the_pool_is_the_payload_put_at_once) {
    kerrow::http::mime_type const plain("application", "vnd.morvane.payload+xml");
    kerrow::http::mime_type const typed = kerrow::http::mime_type(plain).param("type", "element");
    std::string const model = "http://h/models/morf/mt/m";
    struct row {
        char const* name;
        std::string path;
        kerrow::http::mime_type type;
        std::string body;
        bool collection_entry;
        int status;
    } const rows[] = {
        {"a payload", "/p/elements/1", plain, payload(model, "New &amp; more"), false, 200},
        {"a payload through the collection", "/p/elements/1", typed, payload(model, "New"), true, 200},
        {"malformed XML", "/p/elements/1", plain, "<payload", false, 400},
        {"another template's model", "/p/elements/1", plain, payload("http://h/models/morf/mt/thumbed", "x"), false,
         400},
        {"no model URI", "/p/elements/1", plain, payload("http://h/models/other/mt/m", "x"), false, 400},
        {"the wrong type", "/p/elements/1", kerrow::http::mime_type("application", "xml"), payload(model, "x"), false,
         415},
        {"the collection's type on the element", "/p/elements/1", typed, payload(model, "x"), false, 415},
        {"a payload kept elsewhere", "/p/elements/remote", plain, payload(model, "x"), false, 307},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        outcome const once = put(r.path, r.type, r.body, false, r.collection_entry);
        EXPECT_EQ(once.status, r.status) << once.body;
        outcome const pooled = put(r.path, r.type, r.body, true, r.collection_entry);
        EXPECT_EQ(pooled.status, once.status);
        EXPECT_EQ(pooled.type, once.type);
        EXPECT_EQ(pooled.location, once.location);
        EXPECT_EQ(pooled.headers, once.headers);
        EXPECT_EQ(pooled.body, once.body);
        EXPECT_EQ(pooled.tree, once.tree);
    }
}

void remove(trevo::node const& root, std::string const& path) {
    trevo::node const n = trevo::treeutil::get_entry(root, path);
    trevo::node(n->parent())->remove_child(n);
}

// The pool held by a task of the test's own: the PUT waits for its parse
// while its element changes, and answers as a PUT arriving after that.
TEST(element_put, an_element_changed_while_its_payload_is_parsed_is_looked_up_again) {
    struct row {
        char const* name;
        std::function<void(trevo::node const& root)> change;
        int status;
        char const* changed; // the atomid of the entry that holds the new title
    } const rows[] = {
        {"removed", [](trevo::node const& root) { remove(root, "/p/elements/1"); }, 404, ""},
        {"another element there now",
         [](trevo::node const& root) {
             remove(root, "/p/elements/1");
             trevo::treeutil::get_entry(root, "/p/elements/nodata")->set_attribute("name", "1");
         },
         200, "urn:nodata"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        put_run run;
        std::promise<void> release;
        run.pool->post([done = release.get_future().share()] { done.wait(); });
        run.start("/p/elements/1", kerrow::http::mime_type("application", "vnd.morvane.payload+xml"),
                  payload("http://h/models/morf/mt/m", "New"), true, false);
        EXPECT_EQ(run.rep->status_code, 0) << "answered once parsed";
        run.host.with_document([&](auto const&) {
            r.change(run.host.document().as_node());
            return 0;
        });
        release.set_value();
        outcome const o = run.finish();
        EXPECT_EQ(o.status, r.status) << o.body;
        std::size_t const title = o.tree.find("<entry name=\"title\">New</entry>");
        if (*r.changed == 0) {
            EXPECT_EQ(title, std::string::npos) << o.tree;
        } else {
            ASSERT_NE(title, std::string::npos) << o.tree;
            EXPECT_EQ(o.tree.rfind(r.changed, title), o.tree.rfind("atomid=", title) + 8) << o.tree;
        }
    }
}

} // namespace
