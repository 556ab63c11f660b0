// The PUT of an element's body through element_resource: a payload parsed
// on the engine's thread pool answers and changes the tree as one put at
// once, and what its path names is looked up again once it is parsed.

#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/piece_sizes.hpp"

#include "element_test_support.hpp"

#include "element_library/path_lookup.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/http/errors.hpp"
#include "morflib/namespaces.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace trevo = tollary::trevo;

struct outcome {
    int status = 0;
    std::string type, location, body, tree;
    std::map<std::string, std::string> headers;
    std::vector<std::string> events;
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
        // An answer written in pieces sets its status first; it is whole once
        // its work lets go of the reply (as the server sends it then).
        EXPECT_TRUE(host.settle_until([&] { return rep->status_code != 0 && rep.use_count() == 1; }));
        outcome o{rep->status_code,
                  rep->type_text,
                  rep->location_text,
                  timeless(rep->body_stream.str()),
                  "",
                  rep->headers,
                  {}};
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

void expect_same(outcome const& parts, outcome const& once) {
    EXPECT_EQ(parts.status, once.status) << parts.body;
    EXPECT_EQ(parts.type, once.type);
    EXPECT_EQ(parts.location, once.location);
    EXPECT_EQ(parts.headers, once.headers);
    EXPECT_EQ(parts.body, once.body);
    EXPECT_EQ(parts.tree, once.tree);
    EXPECT_EQ(parts.events, once.events);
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
        expect_same(put(r.path, r.type, r.body, true, r.collection_entry), once);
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

// The entry answered to a payload PUT through the collection is written in
// pieces, its payload on the pool: the pool held between the parse and that
// write, the tree changes meanwhile, and the answer is still the entry as
// the PUT left it, as written at once.
TEST(element_put, a_change_while_the_answer_is_written_leaves_the_answer_as_the_put_left_it) {
    kerrow::http::mime_type const typed =
        kerrow::http::mime_type("application", "vnd.morvane.payload+xml").param("type", "element");
    std::string const body = payload("http://h/models/morf/mt/m", "New");
    outcome const once = put("/p/elements/1", typed, body, false, true);
    ASSERT_EQ(once.status, 200) << once.body;
    struct row {
        char const* name;
        std::function<void(trevo::node const& root)> change;
        char const* in_tree; // what the tree shows of the change
    } const rows[] = {
        {"removed", [](trevo::node const& root) { remove(root, "/p/elements/1"); }, ""},
        {"described again",
         [](trevo::node const& root) {
             trevo::treeutil::get_entry(root, "/p/elements/1")->set_attribute("description", "meanwhile");
         },
         "meanwhile"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        put_run run;
        std::promise<void> parse, write;
        run.pool->post([done = parse.get_future().share()] { done.wait(); });
        run.start("/p/elements/1", typed, body, true, true);
        run.pool->post([done = write.get_future().share()] { done.wait(); });
        parse.set_value();
        // The PUT applied and its first piece written; the payload's text
        // waits behind the second hold.
        ASSERT_TRUE(run.host.settle_until([&] { return run.rep->status_code != 0; }));
        EXPECT_EQ(run.rep->body_stream.str(), "") << "the answer is written in pieces";
        run.host.with_document([&](auto const&) {
            r.change(run.host.document().as_node());
            return 0;
        });
        write.set_value();
        outcome const o = run.finish();
        EXPECT_EQ(o.status, once.status);
        EXPECT_EQ(o.type, once.type);
        EXPECT_EQ(o.headers, once.headers);
        EXPECT_EQ(o.body, once.body);
        if (*r.in_tree == 0) {
            EXPECT_EQ(o.tree.find("urn:1\""), std::string::npos) << o.tree;
        } else {
            EXPECT_NE(o.tree.find(r.in_tree), std::string::npos) << o.tree;
        }
    }
}

// -- a feed put onto a composite ----------------------------------------------------

// The tree's events below /p and the element announcements, as text.
struct put_events : trevo::read_only_listener, tollary::trevo::element_listener {
    std::vector<std::string> lines;
    static std::string at(trevo::node const& n) { return n ? trevo::treeutil::path(trevo::const_node(n)) : "#"; }
    void child_inserted(trevo::node const& parent, trevo::node const& child) override {
        lines.push_back("inserted " + at(parent) + " " + child->get_entry_name());
    }
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override {
        lines.push_back("removed " + at(parent) + " " + child->get_entry_name() + " after " + at(sibling));
    }
    void child_moved(trevo::node const& to, trevo::node const& child, trevo::node const& from, std::string const& old,
                     trevo::node const& previous) override {
        lines.push_back("moved " + at(from) + "/" + old + " after " + at(previous) + " to " + at(to) + " as " +
                        child->get_entry_name());
    }
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        lines.push_back("attr " + at(n) + " " + name + " " + old_value + "->" + new_value);
    }
    void text_changed(trevo::node const&, std::string const& old_text, std::string const& new_text) override {
        lines.push_back("text " + old_text + "->" + new_text);
    }
    void element_created(std::string const& p) override { lines.push_back("created " + p); }
    void element_modified(std::string const& p) override { lines.push_back("modified " + p); }
    void element_deleted(std::string const& p) override { lines.push_back("deleted " + p); }
};

std::string const atom_ns = "http://www.w3.org/2005/Atom";

// A feed of `n` group entries, `bad` an entry the builder refuses.
std::string member_feed(int n, bool bad = false) {
    std::string f =
        "<feed xmlns='" + atom_ns + "'><id>urn:f</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>";
    for (int i = 0; i < n; ++i)
        f += "<entry><id>urn:e" + std::to_string(i) +
             "</id><title>E</title><updated>2026-01-01T00:00:00Z</updated>"
             "<summary>s" +
             std::to_string(i) +
             "</summary>"
             "<category term='group' scheme='http://www.morvane.com/schema/plexo/types'/></entry>";
    if (bad) f += "<entry><id>urn:bad</id><title>B</title><updated>2026-01-01T00:00:00Z</updated></entry>";
    return f + "</feed>";
}

// The document's composite handler for built groups, and a composite of
// many members (some named as the built ones, so that they are merged).
void add_wide_composite(trevo::node const& root) {
    auto const doc = root->get_document();
    trevo::treeutil::get_entry(root, "/scheduler")
        ->insert_before(trevo::treeutil::xml_to_element(doc, "<composite type='composite'/>"), trevo::node());
    std::string xml = "<group name='wide' instance='composite' atomid='urn:wide' description='old'>";
    for (int i = 0; i < 60; ++i) xml += "<group name='m" + std::to_string(i) + "'/>";
    xml += "<group name='group' description='kept'/>text<group name='group#3'><x/></group>";
    for (int i = 60; i < 90; ++i) xml += "<group name='m" + std::to_string(i) + "'/>";
    trevo::treeutil::get_entry(root, "/p/elements")
        ->insert_before(trevo::treeutil::xml_to_element(doc, xml + "</group>"), trevo::node());
}

// A PUT of a feed through the element resource, its events recorded; in
// parts of one step each with the pool, else at once.
struct feed_put_run : put_run {
    std::shared_ptr<put_events> events = std::make_shared<put_events>();
    std::shared_ptr<kerrow::disposable_interface> registration;

    // A step a piece: the group built and merged in many pieces.
    scoped_piece_sizes const sizes{feed_put_pieces};

    feed_put_run() {
        sizes->piece_time = std::chrono::microseconds(0);
        host.with_document([&](trevo::node const& root) {
            add_wide_composite(root);
            return 0;
        });
        host.document()->add_document_listener(events.get());
        registration = host.document()->element_changed_multicaster()->add_listener(events);
    }
    ~feed_put_run() {
        registration->dispose();
        host.document()->remove_document_listener(events.get());
    }
    void start_feed(std::string const& path, std::string const& body, bool pool,
                    kerrow::http::mime_type const& type =
                        kerrow::http::mime_type("application", "atom+xml").param("type", "feed")) {
        start(path, type, body, pool, false);
    }
    // Times and made-up ids aside.
    static std::string normal(std::string const& text) {
        static std::regex const uuid("urn:uuid:[0-9a-f-]{36}");
        return std::regex_replace(timeless(text), uuid, "urn:uuid:U");
    }
    outcome finish_feed() {
        outcome o = finish();
        o.body = normal(o.body);
        o.tree = normal(o.tree);
        for (auto const& line : events->lines) o.events.push_back(normal(line));
        return o;
    }
};

outcome put_feed(
    std::string const& path, std::string const& body, bool pool,
    kerrow::http::mime_type const& type = kerrow::http::mime_type("application", "atom+xml").param("type", "feed")) {
    feed_put_run run;
    run.start_feed(path, body, pool, type);
    return run.finish_feed();
}

// A payload's field texts worked out on the pool where it is parsed (the
// text written, its part of the automatic description): the answer, the
// tree and every event those of the PUT at once, for each kind of text
// the description reads and through both doors.
TEST(element_put, payload_texts_worked_out_on_the_pool_are_those_worked_out_in_the_tree) {
    kerrow::http::mime_type const plain("application", "vnd.morvane.payload+xml");
    kerrow::http::mime_type const typed = kerrow::http::mime_type(plain).param("type", "element");
    std::string large;
    for (int i = 0; i < 20000; ++i) large += "a &amp; b\r\nc\rd\n";
    std::string const atom = "&lt;entry xmlns='" + atom_ns + "'&gt;";
    struct row {
        char const* name;
        std::string title;
    } const rows[] = {
        {"a large text with line breaks", large},
        {"an XSL-FO wrapper",
         "&lt;wrapper xmlns='http://www.w3.org/1999/XSL/Format'&gt;Hi &lt;b/&gt;there&lt;/wrapper&gt;"},
        {"an Atom entry's title", atom + "&lt;title&gt;Atom title&lt;/title&gt;&lt;/entry&gt;"},
        {"an image asset", atom + "&lt;content type='image/png' src='http://img/dir/x.png'/&gt;&lt;/entry&gt;"},
        {"a URL", "http://host/path/file.mov?x=1"},
        {"a Windows path", "C:\\clips\\a.mov"},
        {"nothing", ""},
    };
    for (auto const& r : rows) {
        for (bool const collection_entry : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (collection_entry ? " through the collection" : ""));
            std::string const body = payload("http://h/models/morf/mt/m", r.title);
            auto const run = [&](bool pool) {
                feed_put_run put;
                put.start("/p/elements/1", collection_entry ? typed : plain, body, pool, collection_entry);
                return put.finish_feed();
            };
            outcome const once = run(false);
            EXPECT_EQ(once.status, 200) << once.body;
            expect_same(run(true), once);
        }
    }
}

// Parsed on the pool, built and put in place in parts: the answer, the
// tree and every event (the tree's and the announcement) those of the PUT
// at once.
TEST(element_put, a_feed_put_in_parts_is_the_feed_put_at_once) {
    struct row {
        char const* name;
        std::string path, body;
        kerrow::http::mime_type type;
        int status;
    } const rows[] = {
        {"a composite of 93 members replaced by 40",
         "/p/elements/wide",
         member_feed(40),
         {"application", "atom+xml"},
         200},
        {"the same by none", "/p/elements/wide", member_feed(0), {"application", "atom+xml"}, 200},
        {"an element of another tag", "/p/elements/c", member_feed(5), {"application", "atom+xml"}, 200},
        {"a video", "/p/elements/va", member_feed(5), {"application", "atom+xml"}, 200},
        {"through a reference", "/p/elements/r", member_feed(5), {"application", "atom+xml"}, 415},
        {"a composite's feed on a videowall", "/p/elements/w", member_feed(3), {"application", "atom+xml"}, 400},
        {"an entry the builder refuses", "/p/elements/wide", member_feed(30, true), {"application", "atom+xml"}, 400},
        {"a feed that does not parse", "/p/elements/wide", "<feed", {"application", "atom+xml"}, 400},
        {"a graphic element", "/p/elements/1", member_feed(3), {"application", "atom+xml"}, 415},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const type = kerrow::http::mime_type(r.type).param("type", "feed");
        outcome const once = put_feed(r.path, r.body, false, type);
        EXPECT_EQ(once.status, r.status) << once.body;
        outcome const parts = put_feed(r.path, r.body, true, type);
        expect_same(parts, once);
    }
}

// The members of the composite at `path`, as XML.
std::string members_of(put_run& run, std::string const& path) {
    return run.host.with_document([&](trevo::node const&) {
        trevo::node const n = trevo::treeutil::get_entry(run.host.document().as_node(), path);
        std::string out;
        if (!n) return out;
        for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
            out += put_run::timeless(trevo::treeutil::element_to_xml(trevo::node(c)));
        return out;
    });
}

// Another change between the parts, made once the old members are half
// gone: the composite still ends with the feed's members (the rest done at
// once from what it holds), and is answered where it then is.
TEST(element_put, a_change_between_the_parts_of_a_feed_put) {
    std::string const feed = member_feed(40);
    std::string wanted, type;
    {
        feed_put_run once;
        once.start_feed("/p/elements/wide", feed, false);
        outcome const o = once.finish_feed();
        ASSERT_EQ(o.status, 200);
        type = o.type;
        wanted = members_of(once, "/p/elements/wide");
    }
    struct row {
        char const* name;
        std::function<void(trevo::node const& composite)> change;
        int status;
        char const* now; // where the composite is then ("" none)
        char const* announced;
    } const rows[] = {
        {"a member added",
         [](trevo::node const& c) { c->insert_before(c->get_document()->create_element("late"), trevo::node()); }, 200,
         "/p/elements/wide", "modified /p/elements/wide"},
        {"a kept member removed", [](trevo::node const& c) { c->remove_child(trevo::node(c->child("group"))); }, 200,
         "/p/elements/wide", "modified /p/elements/wide"},
        {"an old member's attribute",
         [](trevo::node const& c) {
             if (trevo::node_impl* m = c->child("m89")) m->set_attribute("description", "x");
         },
         200, "/p/elements/wide", "modified /p/elements/wide"},
        {"the composite renamed", [](trevo::node const& c) { c->set_attribute("name", "moved"); }, 200,
         "/p/elements/moved", "modified /p/elements/moved"},
        {"the composite removed", [](trevo::node const& c) { trevo::node(c->parent())->remove_child(c); }, 404, "", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        feed_put_run run;
        trevo::node composite = run.host.with_document(
            [&](trevo::node const& root) { return trevo::treeutil::get_entry(root, "/p/elements/wide"); });
        run.start_feed("/p/elements/wide", feed, true);
        // On the loop between two parts, once some old members are gone
        // and some are left.
        bool changed = false;
        std::function<void()> watch = [&] {
            trevo::document_lock lock(run.host.document());
            std::size_t old = 0;
            for (trevo::node_impl* c = composite->first_child(); c; c = c->next_sibling())
                old += c->get_entry_name().rfind("m", 0) == 0;
            if (old > 0 && old < 90) {
                r.change(composite);
                changed = true;
            } else if (run.rep->status_code == 0) {
                boost::asio::post(run.host.engine().asio(), watch);
            }
        };
        boost::asio::post(run.host.engine().asio(), watch);
        outcome const o = run.finish_feed();
        ASSERT_TRUE(changed) << "the change came between two parts";
        EXPECT_EQ(o.status, r.status) << o.body;
        std::vector<std::string> announced;
        for (auto const& line : o.events)
            if (line.rfind("modified ", 0) == 0 || line.rfind("deleted ", 0) == 0 || line.rfind("created ", 0) == 0)
                announced.push_back(line);
        EXPECT_EQ(announced, *r.announced ? std::vector<std::string>{r.announced} : std::vector<std::string>{});
        if (*r.now) {
            EXPECT_EQ(members_of(run, r.now), wanted);
            EXPECT_EQ(o.type, type);
            EXPECT_NE(o.body.find("<entry"), std::string::npos) << o.body;
        } else {
            EXPECT_FALSE(run.host.exists("/p/elements/wide"));
            EXPECT_EQ(o.body, "Requested path (/p/elements/wide) not found.\n");
        }
    }
}

// Changed while the feed was parsed or its group built (the pool held by
// a task of the test's own): put at once into what the path names then.
TEST(element_put, a_composite_changed_before_its_members_are_replaced_is_looked_up_again) {
    std::string const feed = member_feed(40);
    auto const replace_by_video = [](trevo::node const& root) {
        trevo::node const old = trevo::treeutil::get_entry(root, "/p/elements/wide");
        trevo::node(old->parent())->remove_child(old);
        trevo::treeutil::get_entry(root, "/p/elements/va")->set_attribute("name", "wide");
    };
    struct row {
        char const* name;
        std::function<void(trevo::node const& root)> change;
        bool gone;
    } const rows[] = {
        {"removed",
         [](trevo::node const& root) {
             trevo::node const old = trevo::treeutil::get_entry(root, "/p/elements/wide");
             trevo::node(old->parent())->remove_child(old);
         },
         true},
        {"a video there now", replace_by_video, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        outcome expected;
        if (r.gone) {
            expected.status = 404;
            expected.body = "Requested path (/p/elements/wide) not found.\n";
        } else {
            feed_put_run once;
            once.host.with_document([&](trevo::node const& root) {
                r.change(root);
                return 0;
            });
            once.events->lines.clear();
            once.start_feed("/p/elements/wide", feed, false);
            expected = once.finish_feed();
        }

        feed_put_run run;
        std::promise<void> release;
        run.pool->post([done = release.get_future().share()] { done.wait(); });
        run.start_feed("/p/elements/wide", feed, true);
        EXPECT_EQ(run.rep->status_code, 0) << "answered once parsed";
        run.host.with_document([&](trevo::node const& root) {
            r.change(root);
            return 0;
        });
        run.events->lines.clear();
        release.set_value();
        outcome const o = run.finish_feed();
        if (r.gone) {
            EXPECT_EQ(o.status, expected.status);
            EXPECT_EQ(o.body, expected.body);
            EXPECT_FALSE(run.host.exists("/p/elements/wide"));
        } else {
            expect_same(o, expected);
        }
    }
}

} // namespace
