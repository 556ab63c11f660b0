// A single element's entry (element_collection_entry_resource) and its
// content (element_resource) answered in pieces on the loop: the same tag,
// status, headers and bytes as written at once, the body the text its tag
// was made of, and the members as they were when the writing began.

#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/preview_configuration.hpp"

#include "element_test_support.hpp"

#include "element_library/errors.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/http/errors.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace http = kerrow::http;
namespace trevo = tollary::trevo;

std::string member_xml(std::string const& name) {
    return R"(<entry name=")" + name + R"(" atomid="urn:)" + name +
           R"(" updated="2026-01-02T03:04:05Z"><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">T )" +
           name + R"(</entry></entry></entry>)";
}

// The test show with a composite and a videowall of many members (the
// videowall with a large summary), a reference to the composite and
// graphic elements with large fields.
std::string large_entries_xml() {
    std::string const stamp = R"( updated="2026-01-02T03:04:05Z")";
    std::string members;
    for (int i = 0; i < 120; ++i) members += member_xml("m" + std::to_string(i));
    std::string field;
    for (int i = 0; i < 40000; ++i) field += "a &lt;b&gt; &amp; ";
    std::string xml = show_xml();
    xml.insert(xml.find("</elements></playlist>"),
               R"(<element name="big" instance="comp" atomid="urn:big" duration="10")" + stamp + ">" + members +
                   R"(</element><element name="bigw" instance="rel" presentation="videowall" atomid="urn:bigw")" +
                   // A summary of many kilobytes ahead of the members.
                   stamp + R"( description=")" + field + R"(">)" + members +
                   R"(</element><ref name="rbig" atomid="urn:rbig")" + stamp +
                   R"(>/p/elements/big</ref><entry name="huge" atomid="urn:huge")" + stamp +
                   R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">)" + field +
                   R"(</entry><entry name="sub">s</entry></entry></entry>)" +
                   // Title, summary and hash each of many kilobytes: the
                   // title of two texts (one added by the fixture), a field
                   // of XML.
                   R"(<entry name="described" atomid="urn:described" description=")" + field + R"(")" + stamp +
                   R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">)" + field +
                   R"(</entry><entry name="sub"><xml><b>bold &amp; more</b></xml></entry></entry></entry>)");
    return xml;
}

class entries_in_pieces : public ::testing::Test {
protected:
    entries_in_pieces() {
        host.start();
        doc = host.document();
        trevo::document_lock lock(doc);
        node("/p/elements/described/data/title")->insert_before(doc->create_text_node("and & <more>"), trevo::node());
    }

    // Null for an element that is not runnable (a group): its resources
    // answer 404.
    std::shared_ptr<tollary::plugin::runnable_element> element(std::string const& id) {
        trevo::document_lock lock(doc);
        auto const collection = show_playlist_collection(doc, log.logger);
        try {
            return std::dynamic_pointer_cast<tollary::plugin::runnable_element>(collection->get_element(id));
        } catch (tollary::plugin::element_collection_not_found const&) {
            return nullptr;
        }
    }

    enum kind { entry, content, element_content };
    // The resource of `id`: its entry, its content through the collection
    // ("NAME/": the element's own data) or on /element/ (the payload
    // against its model); in pieces on `core`'s loop when there is one.
    http::resource_ptr resource(std::string const& id, int kind, kerrow::asyncore* core) {
        if (kind != entry)
            return std::make_shared<element_resource>(log.logger, element(id), doc, "/p", preview, kind == content,
                                                      core ? core->get_shared_ptr() : nullptr);
        return std::make_shared<element_collection_entry_resource>(element(id), "/p", preview, doc, log.logger, false,
                                                                   core ? &core->get_io_service() : nullptr);
    }

    struct answer {
        std::string tag;
        std::string error; // the status of a failed tag
        int status = 0;
        std::string type;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    // The tag as the session asks it, then (after `between`) the answer,
    // the loop run until each is whole. `while_pool_waits`: the pool held
    // by the test while the loop runs what it can of the tag, then that
    // change (under the lock) before the pool goes on.
    answer ask(http::resource& r, http::method method, kerrow::asyncore* core,
               std::function<void()> const& between = {}, std::function<void()> const& while_pool_waits = {}) {
        auto const req =
            std::make_shared<fake_request>("http://h/", "http://h/element_collection/p/elements/x", method);
        answer a;
        std::optional<std::string> tag;
        std::exception_ptr error;
        {
            // A piece may wait for work on the pool, which posts the next.
            std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> waiting;
            if (core) waiting.emplace(core->get_io_service().get_executor());
            std::promise<void> hold;
            if (while_pool_waits) {
                std::shared_future<void> const held = hold.get_future().share();
                for (int i = 0; i < pool_threads; ++i) pool->post([held] { held.wait(); });
            }
            r.async_etag(req, [&](std::string text, std::exception_ptr e) {
                tag = std::move(text);
                error = e;
            });
            if (while_pool_waits) {
                core->get_io_service().poll();
                EXPECT_FALSE(tag) << "the tag waits for the pool";
                {
                    trevo::document_lock lock(doc);
                    while_pool_waits();
                }
                hold.set_value();
            }
            while (!tag && core && core->get_io_service().run_one()) {}
        }
        EXPECT_TRUE(tag);
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (http::client_error const& e) {
                a.error = e.code();
            }
            return a;
        }
        a.tag = *tag;
        if (between) {
            trevo::document_lock lock(doc);
            between();
        }
        auto const rep = std::make_shared<recording_reply>();
        r.reply(req, rep);
        if (core) core->get_io_service().poll();
        a.status = rep->status_code;
        a.type = rep->type_text;
        a.headers = rep->headers;
        a.body = rep->body_stream.str();
        return a;
    }

    trevo::node node(std::string const& path) const { return trevo::treeutil::get_entry(doc.as_node(), path); }

    // The engine's pool, where a graphic entry's payload is written out.
    static constexpr int pool_threads = 2;
    std::shared_ptr<kerrow::simple_thread_pool> pool = std::make_shared<kerrow::simple_thread_pool>(pool_threads);
    tollary::schedule::testing::plugin_test_host host{large_entries_xml()};
    trevo::document doc;
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    std::shared_ptr<static_preview_configuration> preview = std::make_shared<static_preview_configuration>(
        log.logger,
        preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
};

// Every kind of entry and content, GET and HEAD: in pieces the tag, status,
// headers and bytes of the answer written at once (failures included), a
// graphic entry's payload written out on the pool.
TEST_F(entries_in_pieces, each_kind_answers_as_when_written_at_once) {
    char const* const ids[] = {"1", "huge", "big", "bigw",   "rbig",   "c",          "w",       "va",       "v",
                               "r", "rm",   "g",   "remote", "nodata", "unreadable", "thumbed", "described"};
    for (int const kind : {entry, content, element_content}) {
        for (char const* id : ids) {
            for (http::method const method : {http::GET, http::HEAD}) {
                SCOPED_TRACE(std::string(id) +
                             (kind == entry     ? " "
                              : kind == content ? "/ "
                                                : " element ") +
                             http::method_set_text(method));
                kerrow::asyncore core(log.logger);
                core.set_thread_pool(pool);
                answer const once = ask(*resource(id, kind, nullptr), method, nullptr);
                answer const pieces = ask(*resource(id, kind, &core), method, &core);
                EXPECT_EQ(pieces.error, once.error);
                EXPECT_EQ(pieces.tag, once.tag);
                EXPECT_EQ(pieces.status, once.status);
                EXPECT_EQ(pieces.type, once.type);
                EXPECT_EQ(pieces.headers, once.headers);
                EXPECT_EQ(pieces.body, once.body);
                if (kind == entry && once.error.empty()) {
                    EXPECT_EQ(once.tag, crc32_text(once.body));
                }
            }
        }
    }
    EXPECT_EQ(log.text().find("\"entry text\" dropped"), std::string::npos) << "graphic payloads written on the pool";
}

// A change made once the tag is taken leaves the answer the text the tag
// was made of: the entry, and the members, as they were. The rows follow
// one another on one tree.
TEST_F(entries_in_pieces, the_answer_is_the_text_its_tag_was_made_of) {
    auto const set_text = [&](std::string const& path, std::string const& text) {
        trevo::node const n = node(path);
        ASSERT_TRUE(n);
        trevo::treeutil::set_text_content(n, text);
    };
    struct row {
        char const* id;
        int kind;
        std::function<void()> change;
        char const* gone; // in the answer as of the start, not the tree's now
    } const rows[] = {
        {"big", entry, [&] { node("/p/elements/big")->remove_child(node("/p/elements/big/m7")); }, "urn:m7<"},
        {"big", content, [&] { node("/p/elements/big")->remove_child(node("/p/elements/big/m8")); }, "urn:m8<"},
        {"rbig", entry, [&] { node("/p/elements/big/m9")->set_attribute("description", "now"); },
         "urn:m9</id><summary/>"},
        {"bigw", content, [&] { node("/p/elements/bigw/m3")->set_attribute("name", "renamed"); },
         "elements%2Fbigw%2Fm3&amp;"},
        {"huge", entry, [&] { set_text("/p/elements/huge/data/title", "short"); }, "<value>a &lt;b&gt; &amp; a"},
        {"huge", element_content, [&] { set_text("/p/elements/huge/data/title", "shorter"); }, "<value>short</value>"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.id) + " " + std::to_string(r.kind));
        kerrow::asyncore core(log.logger);
        core.set_thread_pool(pool);
        answer const before = ask(*resource(r.id, r.kind, &core), http::GET, &core);
        ASSERT_NE(before.body.find(r.gone), std::string::npos) << before.body.substr(0, 2000);
        answer const changed = ask(*resource(r.id, r.kind, &core), http::GET, &core, r.change);
        EXPECT_EQ(changed.tag, before.tag);
        EXPECT_EQ(changed.body, before.body);
        answer const after = ask(*resource(r.id, r.kind, &core), http::GET, &core);
        EXPECT_EQ(after.body.find(r.gone), std::string::npos) << "the change is seen by the next request";
    }
}

// The entry's large parts (title, summary, thumbnail hash, payload) are
// written on the pool from what the first piece read: the tree changed
// while the pool waits leaves the tag and the answer as before the change.
TEST_F(entries_in_pieces, the_parts_written_on_the_pool_are_as_the_first_piece_read_them) {
    kerrow::asyncore core(log.logger);
    core.set_thread_pool(pool);
    answer const before = ask(*resource("described", entry, &core), http::GET, &core);
    ASSERT_EQ(before.status, 200);
    answer const changed = ask(*resource("described", entry, &core), http::GET, &core, {}, [&] {
        trevo::treeutil::set_text_content(node("/p/elements/described/data/title"), "short");
        node("/p/elements/described")->set_attribute("description", "now");
        node("/p/elements/described/data")->remove_child(node("/p/elements/described/data/sub"));
    });
    EXPECT_EQ(changed.tag, before.tag);
    EXPECT_EQ(changed.body, before.body);
    answer const after = ask(*resource("described", entry, &core), http::GET, &core);
    EXPECT_NE(after.tag, before.tag) << "the change is seen by the next request";
    EXPECT_NE(after.body.find("<summary>now</summary>"), std::string::npos);
}

// Between two pieces of a member feed: a member that stays is written once,
// in its place then, as it is when written; one that left is left out; one
// that came is not listed. The tag's text and the answer's list the same
// members. The rows change members of their own, one after the other.
TEST_F(entries_in_pieces, a_member_feed_in_pieces_lists_the_members_of_its_start) {
    auto const big = [&] { return node("/p/elements/big"); };
    struct row {
        char const* name;
        std::function<void()> change;   // after the first piece
        std::vector<char const*> shown; // once each
        std::vector<char const*> absent;
    } const rows[] = {
        {"a member removed",
         [&] { big()->remove_child(node("/p/elements/big/m100")); },
         {"urn:m99", "urn:m101"},
         {"urn:m100"}},
        {"a member inserted",
         [&] {
             trevo::node const m = doc->create_element("entry");
             m->set_attribute("name", "new");
             m->set_attribute("atomid", "urn:new");
             big()->insert_before(m, trevo::node());
         },
         {"urn:m119"},
         {"urn:new"}},
        {"a member renamed", [&] { node("/p/elements/big/m110")->set_attribute("name", "n110"); }, {"urn:m110"}, {}},
        {"a member moved to the front",
         [&] { big()->insert_before(node("/p/elements/big/m115"), node("/p/elements/big/m0")); },
         {"urn:m115"},
         {}},
        {"a later member changed",
         [&] { node("/p/elements/big/m118")->set_attribute("description", "described"); },
         {"<summary>described</summary>"},
         {}},
        {"a later member's field changed",
         [&] { trevo::treeutil::set_text_content(node("/p/elements/big/m117/data/title"), "now"); },
         {"<value>now</value>"},
         {"<value>T m117</value>"}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const e = element("big");
        auto const work =
            member_content_in_pieces::start(*e, doc, *preview, {kerrow::net::URI(), kerrow::net::URI("http://h/")});
        ASSERT_TRUE(work);
        int pieces = 1;
        while (!work->write_piece(std::chrono::microseconds(0))) {
            if (pieces++ == 2) {
                trevo::document_lock lock(doc);
                r.change();
            }
        }
        EXPECT_GT(pieces, 100) << "a member a piece";
        std::string const tagged = work->take(0);
        std::string const sent = work->take(1);
        for (std::string const& text : {tagged, sent}) {
            EXPECT_EQ(xmllint_errors(text), "") << text;
            for (char const* s : r.shown) {
                auto const at = text.find(s);
                EXPECT_NE(at, std::string::npos) << s;
                EXPECT_EQ(text.find(s, at + 1), std::string::npos) << s << " once";
            }
            for (char const* s : r.absent) EXPECT_EQ(text.find(s), std::string::npos) << s;
        }
        EXPECT_NE(sent.find("http://h/element_collection/p/elements/big/"), std::string::npos);
        EXPECT_EQ(tagged.find("http://h/"), std::string::npos);
    }
}

} // namespace
