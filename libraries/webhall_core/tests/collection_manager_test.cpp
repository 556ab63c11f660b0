// Collection managers on their own: the Prefer value, a collection that
// cannot be read, which is the 500 error and never an empty feed, and a
// feed whose one writer gives each entry as a writer of its own would.

#include "webhall_core/collection_manager.hpp"
#include "webhall_core/element_collection_resources.hpp"

#include "element_test_support.hpp"
#include "entry_budget.hpp"
#include "entry_cache.hpp"
#include "feed_room.hpp"

#include "element_library/element_collection.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/graphic_element.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/os/memory_give_back.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/entry_in_pieces.hpp"
#include "webhall_core/feed_checksum.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/hierarchy_collection_resources.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace trevo = tollary::trevo;

TEST(collection_manager, prefer_return) {
    // The key is matched with its case, so "Return" gives nothing. Blanks around the equals sign
    // and empty items between commas are skipped, and the first return wins. Only the first equals
    // sign splits key from value, which is why "return==x" gives "=x".
    struct row {
        char const* value;
        char const* result;
    } const rows[] = {
        {"return=representation", "representation"},
        {"respond-async, return = representation", "representation"},
        {"Return=representation", ""},
        {",,return=minimal,return=representation", "minimal"},
        {"wait=10", ""},
        {"", ""},
        {"return==x", "=x"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(parse_prefer_return(r.value), r.result) << r.value;
}

TEST(collection_manager, an_unreadable_collection_is_a_server_error) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    memory_logger log;
    static_preview_configuration preview(log.logger);
    for (char const* uri : {"http://h/element_collection/nowhere", "http://h/hierarchy_collection/nowhere/"}) {
        SCOPED_TRACE(uri);
        auto const req = std::make_shared<fake_request>("http://h/", uri);
        try {
            // The kind is read from the address, so one loop body drives both managers.
            std::string const kind = std::string(uri).find("hierarchy") != std::string::npos ? "h" : "e";
            std::string feed = kind == "h"
                                   ? hierarchy_collection_manager(req, host.document(), preview, log.logger).get_feed(0)
                                   : element_collection_manager(req, host.document(), preview, log.logger).get_feed(0);
            ADD_FAILURE() << "a feed: " << feed;
        } catch (kerrow::http::client_error const& e) {
            // The code is text and not a number. The message is compared only up to the path's
            // name, which fits both addresses, with the slash at the end and without.
            EXPECT_EQ(e.code(), "500");
            EXPECT_EQ(e.message().rfind("Requested path (/nowhere", 0), 0u) << e.message();
        }
    }
    // A readable one for comparison.
    auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
    // The same manager on a collection that exists must give a feed, or the errors above could
    // come from the setup and not from the path.
    std::string const feed = element_collection_manager(req, host.document(), preview, log.logger).get_feed(2);
    EXPECT_EQ(xmllint_errors(feed), "") << feed;
    EXPECT_NE(feed.find("<title>Element feed for /element_collection/p</title>"), std::string::npos) << feed;
}

// A playlist element with data on /mt/m, its atom id "urn:" + `id`.
std::string graphic_xml(std::string const& name, std::string const& id) {
    // Name and id are separate so that elements in different playlists can share a name while
    // their atom ids stay distinct. The title holds escaped angle brackets, so an entry that
    // failed to escape them again would no longer be well formed.
    return R"(<entry name=")" + name + R"(" atomid="urn:)" + id + R"(" updated="2026-01-02T03:04:05Z" keywords="k)" + name +
           R"("><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">T &lt;)" + name +
           R"(&gt;</entry></entry></entry>)";
}

// Every kind of element, then enough graphic elements (with a reference
// among them) that the feed sizes its text from its first entries and
// stops inlining payloads half-way, then a plain group of more, so that
// the elements are looked for over several pieces too.
std::string many_elements_xml() {
    auto const graphic = [](std::string const& name) { return graphic_xml(name, name); };
    std::string more;
    // Gives x0 to x39 with the reference rx right behind x20, and then y0 to y149 in a group. That
    // makes 190 graphic elements besides the show's own, the number on which the piece and copy
    // counts in the tests below rest.
    for (int i = 0; i < 40; ++i) {
        more += graphic("x" + std::to_string(i));
        if (i == 20) more += R"(<ref name="rx" atomid="urn:rx" updated="2026-01-02T03:04:05Z">/p/elements/x3</ref>)";
    }
    more += R"(<group name="many">)";
    for (int i = 0; i < 150; ++i) more += graphic("y" + std::to_string(i));
    more += "</group>";
    std::string xml = show_xml();
    // The first closing pair of the show is taken, so everything lands at the end of that
    // playlist's elements.
    xml.insert(xml.find("</elements></playlist>"), more);
    return xml;
}

// A feed written one entry at a time, and one answered in pieces on an
// event loop with other work between them, are the feed written at once;
// an element that leaves between two pieces is left out, as when it
// leaves before the feed.
TEST(collection_manager, a_feed_in_pieces_is_the_feed_written_at_once) {
    tollary::schedule::testing::plugin_test_host host{many_elements_xml()};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    auto const preview = std::make_shared<static_preview_configuration>(
        log.logger, preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
    // The limit is below the 40 graphic elements outside the group, so the change from inlined
    // payloads to plain ones falls in the middle of the feed and not at its end.
    constexpr std::uint32_t inline_limit = 30;
    auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
    auto const manager = [&] { return element_collection_manager(req, host.document(), *preview, log.logger); };
    std::string const whole = manager().get_feed(inline_limit);
    ASSERT_EQ(xmllint_errors(whole), "") << whole;
    step_a_piece const one_step;

    {
        SCOPED_TRACE("one entry a piece");
        auto const feed = manager().start_feed(inline_limit);
        // A time of zero is used up at once, so a piece writes one entry and stops. The call
        // returns true for the last piece, which the loop does not count, hence the start at one.
        // The 190 graphic elements alone make the total go past the bound below.
        int pieces = 1;
        while (!feed->write_piece(std::chrono::microseconds(0))) ++pieces;
        EXPECT_GT(pieces, 190);
        EXPECT_EQ(feed->take(), whole);
    }
    {
        SCOPED_TRACE("in pieces on a loop");
        boost::asio::io_context loop;
        auto rep = std::make_shared<recording_reply>();
        // The work owns the reply while the feed is under way. This weak handle sees it go without
        // keeping it alive, and so tells the posted work below when to stop.
        std::weak_ptr<recording_reply> const kept = rep;
        answer_feed_in_pieces(loop, manager().start_feed(inline_limit), rep, preview, one_step);
        // Other work posted meanwhile runs between the pieces.
        int others = 0;
        // Posts itself again after each run, so it takes a turn on the loop whenever a piece gives
        // way. Without the check for the reply it would post for ever, and the loop would never
        // run out of work.
        std::function<void()> other = [&] {
            if (kept.expired()) return;
            ++others;
            boost::asio::post(loop, other);
        };
        boost::asio::post(loop, other);
        // The test's own handle has to go, or the weak one would never expire. More than 40 turns
        // in between show that the feed did not hold the loop from start to end.
        rep.reset();
        loop.run();
        EXPECT_GT(others, 40);
    }
    {
        SCOPED_TRACE("the reply");
        boost::asio::io_context loop;
        auto rep = std::make_shared<recording_reply>();
        answer_feed_in_pieces(loop, manager().start_feed(inline_limit), rep, preview, one_step);
        loop.run();
        EXPECT_EQ(rep->status_code, 200);
        EXPECT_EQ(rep->type_text.rfind("application/atom+xml", 0), 0u) << rep->type_text;
        EXPECT_EQ(rep->body_stream.str(), whole);
    }
    {
        SCOPED_TRACE("an element leaves between pieces");
        auto const feed = manager().start_feed(inline_limit);
        // The first piece must not finish the feed, or the two elements would leave too late to
        // matter.
        ASSERT_FALSE(feed->write_piece(std::chrono::microseconds(0)));
        {
            trevo::document doc = host.document();
            // The edits are made under the document lock, and the inner block releases it before
            // the next piece is written.
            trevo::document_lock lock(doc);
            // One element from the top level and one from inside the group, each the last of its
            // row, so both are still to be written after the first piece.
            for (char const* path : {"/p/elements/x39", "/p/elements/many/y149"}) {
                trevo::node const gone = trevo::treeutil::get_entry(doc.as_node(), path);
                ASSERT_TRUE(gone) << path;
                trevo::node(gone->parent())->remove_child(gone);
            }
        }
        while (!feed->write_piece(std::chrono::microseconds(0))) {
        }
        std::string const text = feed->take();
        EXPECT_EQ(xmllint_errors(text), "") << text;
        // The closing tag is part of the search, so an id cannot match as the front of a longer
        // one. The neighbours x38 and y148 must remain, as a feed that broke off early would also
        // lack the two that left.
        EXPECT_EQ(text.find("x39</id>"), std::string::npos);
        EXPECT_NE(text.find("x38</id>"), std::string::npos);
        EXPECT_EQ(text.find("y149</id>"), std::string::npos);
        EXPECT_NE(text.find("y148</id>"), std::string::npos);
    }
}

// A collection's feed in pieces lists the collection as it was when the feed
// began, groups too: whatever changes before a piece (here before the walk
// reaches the group), each element that stays is written once, in its place
// then; one that left is left out, one that came is not listed.
TEST(collection_manager, an_element_changed_between_pieces_is_written_once_as_of_the_start) {
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    auto const preview = std::make_shared<static_preview_configuration>(log.logger);
    using change_of = std::function<void(trevo::node const& elements, trevo::node const& group)>;
    auto const at = [](trevo::node const& parent, std::string const& name) {
        return trevo::node(parent->child(name));
    };
    struct row {
        char const* what;
        char const* collection;
        change_of change;
        std::vector<std::string> left; // ids no longer listed
        // The id is a letter and a number, so the neighbours can be worked out from it. A null
        // pointer stands for a change after which no place is checked.
        char const* placed;            // an id that stays between its first neighbours
    } const rows[] = {
        {"an element comes in the group", "element_collection/p",
         [](trevo::node const&, trevo::node const& group) {
             // The new element is complete with name and atomid, so a feed that did list it would
             // show urn:came, the id counted below.
             trevo::node const n = group->get_document()->create_element("entry");
             n->set_attribute("name", "came");
             n->set_attribute("atomid", "urn:came");
             group->insert_before(n, trevo::node());
         },
         {}, nullptr},
        {"an element of the group moves behind the walk", "element_collection/p",
         [&](trevo::node const& elements, trevo::node const& group) {
             // The place before x0 is one a walk through the live tree would already have passed
             // when it came to the group. The entry must still appear once, between y99 and y101,
             // where it stood at the start.
             elements->insert_before(at(group, "y100"), at(elements, "x0"));
         },
         {}, "y100"},
        {"an element walked moves into the group", "element_collection/p",
         [&](trevo::node const&, trevo::node const& group) { group->insert_before(at(group->parent(), "x5"), {}); },
         {}, "x5"},
        {"an element of the group is renamed and moves behind the walk", "element_collection/p",
         [&](trevo::node const& elements, trevo::node const& group) {
             // Name and parent change together, so neither the path nor the name can lead back to
             // the element; its atomid stays the same.
             trevo::node const n = at(group, "y100");
             n->set_attribute("name", "renamed");
             elements->insert_before(n, at(elements, "x0"));
         },
         {}, "y100"},
        {"an element of the group is renamed", "element_collection/p",
         [&](trevo::node const&, trevo::node const& group) { at(group, "y100")->set_attribute("name", "renamed"); },
         {}, "y100"},
        {"an element of the group is removed", "element_collection/p",
         [&](trevo::node const&, trevo::node const& group) { group->remove_child(at(group, "y100")); }, {"y100"},
         nullptr},
        {"an element of the group moves out", "element_collection/p",
         [&](trevo::node const&, trevo::node const& group) {
             // The place /elsewhere is outside /p, so for this feed a move there counts as leaving
             // the collection, although the element is still in the document.
             trevo::treeutil::acquire_entry(trevo::node(group->get_document().as_node()), "/elsewhere")
                 ->insert_before(at(group, "y100"), trevo::node());
         },
         {"y100"}, nullptr},
        {"an element ahead moves behind", "hierarchy_collection/p/",
         [&](trevo::node const& elements, trevo::node const&) {
             elements->insert_before(at(elements, "x30"), at(elements, "x0"));
         },
         {}, "x30"},
        {"an element is renamed and moves ahead", "hierarchy_collection/p/",
         [&](trevo::node const& elements, trevo::node const&) {
             trevo::node const n = at(elements, "x5");
             n->set_attribute("name", "renamed");
             elements->insert_before(n, trevo::node());
         },
         {}, "x5"},
        {"an element comes, another goes", "hierarchy_collection/p/",
         [&](trevo::node const& elements, trevo::node const&) {
             elements->remove_child(at(elements, "x5"));
             // The newcomer takes over the name and the place of the removed x5 but has another
             // atomid. If elements were told apart by name, it would be written in place of the
             // one that left.
             trevo::node const n = elements->get_document()->create_element("entry");
             n->set_attribute("name", "x5");
             n->set_attribute("atomid", "urn:came");
             elements->insert_before(n, at(elements, "x6"));
         },
         {"x5"}, nullptr},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(std::string(r.collection) + ": " + r.what);
        // Each row changes the tree, so each gets a host and a document of its own.
        tollary::schedule::testing::plugin_test_host host{many_elements_xml()};
        host.start();
        auto const req = std::make_shared<fake_request>("http://h/", std::string("http://h/") + r.collection);
        // The list of elements is fixed when the feed starts, before the change below. The manager
        // is a temporary that is gone after this statement, so the feed has to work on without it.
        std::shared_ptr<feed_in_pieces> const feed =
            std::string(r.collection).rfind("element", 0) == 0
                ? element_collection_manager(req, host.document(), *preview, log.logger).start_feed(0)
                : hierarchy_collection_manager(req, host.document(), *preview, log.logger).start_feed(0);
        // The change falls between the start of the feed and its first piece. The helper is handed
        // a value to return, and 0 serves for that.
        host.with_document([&](trevo::node const& root) {
            trevo::node const elements = trevo::treeutil::get_entry(root, "/p/elements");
            r.change(elements, trevo::node(elements->child("many")));
            return 0;
        });
        while (!feed->write_piece(std::chrono::microseconds(0))) {
        }
        std::string const text = feed->take();
        EXPECT_EQ(xmllint_errors(text), "") << text;
        // Both the bracket in front and the closing tag are part of the search, so x5 does not
        // match x15 or x50.
        auto const place = [&](std::string const& id) { return text.find(">urn:" + id + "</id>"); };
        auto const count = [&](std::string const& id) {
            int n = 0;
            // The search goes on one character behind each hit, so a second entry with the same id
            // is counted and not only found.
            for (std::size_t at = place(id); at != std::string::npos; at = text.find(">urn:" + id + "</id>", at + 1))
                ++n;
            return n;
        };
        // Only the element collection's feed goes down into the group, so the y ids are expected
        // there and not in the hierarchy feed.
        bool const deep = std::string(r.collection).rfind("element", 0) == 0;
        std::vector<std::string> ids;
        for (int i = 0; i < 40; ++i) ids.push_back("x" + std::to_string(i));
        for (int i = 0; deep && i < 150; ++i) ids.push_back("y" + std::to_string(i));
        for (std::string const& id : ids) {
            bool const left = std::find(r.left.begin(), r.left.end(), id) != r.left.end();
            // Every element of the start is checked and not just the one that changed, so an entry
            // lost or doubled elsewhere in the feed shows as well.
            EXPECT_EQ(count(id), left ? 0 : 1) << id;
        }
        EXPECT_EQ(count("came"), 0);
        if (r.placed) {
            std::string const id = r.placed;
            // For y100 the steps -1 and 1 give y99 and y101. No row places the first or the last
            // of its kind, so both neighbours exist.
            auto const neighbour = [&](int step) {
                return id.substr(0, 1) + std::to_string(std::stoi(id.substr(1)) + step);
            };
            EXPECT_LT(place(neighbour(-1)), place(id));
            EXPECT_LT(place(id), place(neighbour(1)));
        }
    }
}

// A group's entity tag taken in pieces (one entry a piece, then the
// checksum in blocks) is the CRC of the feed written at once; a change
// between two pieces leaves a well-formed feed whose tag is its own CRC.
TEST(collection_manager, a_feed_checksummed_in_pieces_is_the_crc_of_its_text) {
    tollary::schedule::testing::plugin_test_host host{many_elements_xml()};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    static_preview_configuration preview(log.logger);
    auto const req = std::make_shared<fake_request>("http://h/", "http://h/hierarchy_collection/p/");
    auto const manager = [&] { return hierarchy_collection_manager(req, host.document(), preview, log.logger); };
    std::string const whole = manager().get_feed(0);
    ASSERT_EQ(xmllint_errors(whole), "") << whole;
    // The text must be longer than 49,152 bytes, or the count of pieces below could not include
    // three blocks of checksum.
    ASSERT_GT(whole.size(), 3u * 16 * 1024) << "the checksum takes several blocks";
    {
        SCOPED_TRACE("unchanged");
        checksummed_feed feed(manager().start_feed(0));
        // Here the pieces go on after the last entry: at least 40 for the elements and then more
        // for the checksum in blocks. The checksum is complete once a piece has returned true.
        int pieces = 1;
        while (!feed.write_piece(std::chrono::microseconds(0))) ++pieces;
        EXPECT_GT(pieces, 40 + 3);
        EXPECT_EQ(feed.checksum(), crc32_text(whole));
        EXPECT_EQ(feed.take(), whole);
    }
    {
        SCOPED_TRACE("an element leaves between pieces");
        checksummed_feed feed(manager().start_feed(0));
        ASSERT_FALSE(feed.write_piece(std::chrono::microseconds(0)));
        {
            trevo::document doc = host.document();
            trevo::document_lock lock(doc);
            trevo::node const gone = trevo::treeutil::get_entry(doc.as_node(), "/p/elements/x39");
            ASSERT_TRUE(gone);
            trevo::node(gone->parent())->remove_child(gone);
        }
        while (!feed.write_piece(std::chrono::microseconds(0))) {
        }
        // The checksum is read before the text is handed over, and is then compared with one made
        // afresh from that same text.
        std::string const checksum = feed.checksum();
        std::string const text = feed.take();
        EXPECT_EQ(xmllint_errors(text), "") << text;
        EXPECT_EQ(text.find("x39</id>"), std::string::npos);
        EXPECT_NE(text.find("x38</id>"), std::string::npos);
        EXPECT_EQ(checksum, crc32_text(text));
        // The feed lost an entry, so a tag equal to the one of the whole feed would mean it was
        // not made from the text that is sent.
        EXPECT_NE(checksum, crc32_text(whole));
    }
}

// The group resource makes its tag only for a request that shows it (GET,
// HEAD) or has a precondition; then on the loop, and a GET sends the text
// the tag was made of. Over a collection that cannot be read, making the
// tag fails: a request that makes none answers without that failure.
TEST(hierarchy_collection, the_tag_is_made_only_when_wanted_and_is_the_crc_of_the_text_sent) {
    tollary::schedule::testing::plugin_test_host host{many_elements_xml()};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    auto const preview = std::make_shared<static_preview_configuration>(log.logger);
    std::string const readable = "http://h/hierarchy_collection/p/";
    // The expected text comes from a manager of its own, so the resource's tag and body are held
    // against a feed it had no part in.
    std::string const whole =
        hierarchy_collection_manager(std::make_shared<fake_request>("http://h/", readable), host.document(), *preview,
                                     log.logger)
            .get_feed(0);
    namespace http = kerrow::http;
    // The last three rows are methods that otherwise make no tag, or would not show one: a
    // precondition header of either kind is enough to make it wanted.
    struct row {
        http::method method;
        std::map<std::string, std::string> headers;
        bool wanted;
    } const rows[] = {
        {http::GET, {}, true},
        {http::HEAD, {}, true},
        {http::OPTIONS, {}, false},
        {http::POST, {}, false},
        {http::PATCH, {}, false},
        {http::OPTIONS, {{"If-None-Match", "\"1_\""}}, true},
        {http::POST, {{"If-Match", "\"1_\""}}, true},
        {http::PATCH, {{"If-None-Match", "*"}}, true},
    };
    for (auto const& r : rows) {
        for (std::string const uri : {readable, std::string("http://h/hierarchy_collection/nowhere/")}) {
            SCOPED_TRACE(http::method_set_text(r.method) + " " + uri + (r.headers.empty() ? "" : " conditional"));
            boost::asio::io_context loop;
            // With a loop the resource makes the tag in the background, and a fresh resource for
            // each case keeps a feed made for one from serving another.
            hierarchy_collection_resource resource(preview, host.document(), 0, log.logger, &loop);
            auto const req = std::make_shared<fake_request>("http://h/", uri, r.method);
            req->headers = r.headers;
            std::optional<std::string> tag;
            std::exception_ptr error;
            // The callback gets the tag or the error, and an empty text when no tag was wanted.
            // Storing the text also marks the call as done, so the optional being filled is what
            // the loop below waits for, on success and on failure alike.
            resource.async_etag(req, [&](std::string text, std::exception_ptr e) {
                tag = std::move(text);
                error = e;
            });
            // Until the tag: the idle release of kept entries waits on the
            // loop for minutes after a feed.
            while (!tag && loop.run_one()) {
            }
            ASSERT_TRUE(tag);
            // This also holds for the address that cannot be read: no error there proves that the
            // feed was not even begun.
            if (!r.wanted) {
                EXPECT_EQ(*tag, "");
                EXPECT_FALSE(error) << "no tag was made";
                continue;
            }
            if (uri != readable) {
                ASSERT_TRUE(error);
                // The error travels as a pointer because it arose on the loop; thrown again here,
                // it must be the client error with code 500. An exception of another type escapes
                // and fails the test.
                try {
                    std::rethrow_exception(error);
                } catch (http::client_error const& e) {
                    EXPECT_EQ(e.code(), "500");
                }
                continue;
            }
            ASSERT_FALSE(error);
            EXPECT_EQ(*tag, crc32_text(whole));
            // The rest checks a body, which is compared for GET alone.
            if (r.method != http::GET) continue;
            auto const rep = std::make_shared<recording_reply>();
            resource.reply(req, rep);
            EXPECT_EQ(rep->status_code, 200);
            EXPECT_EQ(rep->headers["Accept-Patch"], accept_patch_value());
            EXPECT_EQ(rep->body_stream.str(), whole);
        }
    }
    {
        SCOPED_TRACE("without a loop: at once, the same tag and text");
        // The loop is left out, so the resource has nowhere to spread the work and etag() returns
        // the finished tag itself.
        hierarchy_collection_resource resource(preview, host.document(), 0, log.logger);
        auto const req = std::make_shared<fake_request>("http://h/", readable);
        EXPECT_EQ(resource.etag(req), crc32_text(whole));
        auto const rep = std::make_shared<recording_reply>();
        resource.reply(req, rep);
        EXPECT_EQ(rep->body_stream.str(), whole);
    }
}

// The feed text a tag was made of and never sent (the answer was a 304 or
// a 412, and the session lets the resource go) is given back off the loop
// when it is large, as a sent body is.
TEST(hierarchy_collection, a_large_feed_text_never_sent_goes_to_the_give_back_thread) {
    std::string xml = many_elements_xml();
    std::string more;
    // Two thousand more elements lift the text over the size from which buffers are given back.
    // The assertion below checks this, as with a smaller text the count at the end would have no
    // reason to rise.
    for (int i = 0; i < 2000; ++i) more += graphic_xml("z" + std::to_string(i), "z" + std::to_string(i));
    xml.insert(xml.find("</elements></playlist>"), more);
    tollary::schedule::testing::plugin_test_host host{xml};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    auto const preview = std::make_shared<static_preview_configuration>(log.logger);
    std::string const uri = "http://h/hierarchy_collection/p/";
    ASSERT_GT(hierarchy_collection_manager(std::make_shared<fake_request>("http://h/", uri), host.document(), *preview,
                                           log.logger)
                  .get_feed(0)
                  .size(),
              kerrow::give_back_at);
    // Declared outside the block because the count is read while the resource still lives and is
    // needed again when it is gone.
    std::uint64_t given = 0;
    {
        hierarchy_collection_resource resource(preview, host.document(), 0, log.logger);
        auto const req = std::make_shared<fake_request>("http://h/", uri);
        EXPECT_NE(resource.etag(req), "");
        // Read after the tag is made and before the block ends, so buffers handed over earlier are
        // already in the number. The difference of exactly one then comes from the resource's end,
        // where the text that was never sent is let go.
        given = kerrow::buffers_handed_over();
    }
    EXPECT_EQ(kerrow::buffers_handed_over(), given + 1);
}

// A posted feed parsed on the pool and built one entry a piece answers and
// stores what the feed posted at once does; so do its refusals. A
// collection that leaves while the work is under way is refused, nothing
// added.
TEST(collection_manager, a_feed_posted_in_pieces_is_the_feed_posted_at_once) {
    std::string const types = "http://www.morvane.com/schema/plexo/types";
    // The head goes in front of the entries, which is how a row turns the same feed into a
    // videowall. The ids run from urn:g0 up to one below the number of entries.
    auto const feed_of = [&](int entries, std::string const& head) {
        std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:paext=\"" +
                           std::string(kerrow::atom::syndication::ATOM_EXT_NAMESPACE) +
                           "\"><id>urn:feed</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>" + head;
        for (int i = 0; i < entries; ++i)
            feed += "<entry><id>urn:g" + std::to_string(i) +
                    "</id><title>G</title><updated>2026-01-01T00:00:00Z</updated><author><name>A</name></author>"
                    "<category term=\"group\" scheme=\"" + types + "\"/></entry>";
        return feed + "</feed>";
    };
    // Everything a post leaves behind that two runs can be compared by: the answer and the element
    // it stored.
    struct outcome {
        int status = 0;
        std::string location, type, body, stored;
    };
    enum class form { at_once, in_pieces, collection_leaves };
    // Every post runs on a host of its own, so both ways start from the same show and the stored
    // element gets the same path in each.
    auto const post = [](std::string const& body, form how) {
        tollary::schedule::testing::plugin_test_host host{show_xml()};
        host.start();
        memory_logger log;
        kerrow::scoped_logger_context context{log.logger};
        auto const preview = std::make_shared<static_preview_configuration>(log.logger);
        auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p", kerrow::http::POST);
        req->content = kerrow::http::mime_type("application", "atom+xml").param("type", "feed");
        auto const rep = std::make_shared<recording_reply>();
        element_collection_manager manager(req, host.document(), *preview, log.logger);
        if (how == form::at_once) {
            manager.post(*rep, body);
        } else {
            // The sizes are changed through a scoped object, so they apply to this post alone. A
            // piece time of zero leaves room for one entry a piece.
            scoped_piece_sizes const sizes(feed_post_pieces);
            sizes->piece_time = std::chrono::microseconds(0);
            manager.post_in_pieces(host.engine().shared_asyncore(), rep, body, preview);
            // A status of 0 means that no answer has been given yet, which proves the work did not
            // run inside the call.
            EXPECT_EQ(rep->status_code, 0) << "answered later";
            if (how == form::collection_leaves)
                host.with_document([&](auto const&) {
                    trevo::node const p = trevo::treeutil::get_entry(host.document().as_node(), "/p");
                    // The comma expression removes the collection and then gives the helper the 0
                    // it returns. This happens after the post has begun and before it is answered.
                    return trevo::node(p->parent())->remove_child(p), 0;
                });
            EXPECT_TRUE(host.settle_until([&] { return rep->status_code != 0; }));
        }
        // What differs between any two posts: the ids made and the time.
        auto const made = [](std::string const& text) {
            static std::regex const uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
            static std::regex const now("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z");
            return std::regex_replace(std::regex_replace(text, uuid, "UUID"), now, "NOW");
        };
        outcome o{rep->status_code, rep->location_text, rep->type_text, made(rep->body_stream.str()), ""};
        host.with_document([&](auto const&) {
            // A refused post stores nothing, so the node is missing and the text stays empty.
            // Comparing the stored texts thus also checks that both ways added nothing.
            if (trevo::node const n = trevo::treeutil::get_entry(host.document().as_node(), "/p/elements/1000"))
                o.stored = made(trevo::treeutil::element_to_xml(n));
            return 0;
        });
        return o;
    };
    struct row {
        char const* name;
        std::string body;
        int status;
    } const rows[] = {
        {"a feed of many entries", feed_of(120, ""), 201},
        {"no feed", "<feed", 400},
        {"a looping videowall", feed_of(3, "<paext:videowall>true</paext:videowall><paext:loop>true</paext:loop>"),
         400},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // The feed posted at once is the measure: first its status is held to the row, then the
        // one in pieces is held to it field by field.
        outcome const once = post(r.body, form::at_once);
        EXPECT_EQ(once.status, r.status) << once.body;
        outcome const pieces = post(r.body, form::in_pieces);
        EXPECT_EQ(pieces.status, once.status);
        EXPECT_EQ(pieces.location, once.location);
        EXPECT_EQ(pieces.type, once.type);
        EXPECT_EQ(pieces.body, once.body);
        EXPECT_EQ(pieces.stored, once.stored);
        if (r.status == 201) {
            EXPECT_EQ(xmllint_errors(pieces.body), "") << pieces.body;
            // Looks for group#120 in the stored element, so equal results cannot come from two
            // runs that both lost part of the 120 entries.
            EXPECT_NE(pieces.stored.find("group#120"), std::string::npos) << pieces.stored;
        }
    }
    // The feed itself is a good one, so the refusal can come only from the collection being gone.
    outcome const left = post(feed_of(120, ""), form::collection_leaves);
    EXPECT_EQ(left.status, 400);
    EXPECT_EQ(left.body, "Requested path (/p) not found.\n");
}

// The second GET copies the entries whose element and template did not
// change: after each change below, the feed is the one a server that kept
// nothing writes, and the entries that did not change were copied.
TEST(collection_manager, kept_entries_follow_every_change_they_show) {
    namespace tu = trevo::treeutil;
    tollary::schedule::testing::plugin_test_host host{many_elements_xml()};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    static_preview_configuration const preview(
        log.logger, preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
    // This configuration and the next carry an error in the third setting, where the first has
    // none. Entries written under one state must not be copied into a feed of the other.
    static_preview_configuration const failing(log.logger,
                                               preview_settings{"144", "256", "no preview server", "", ""});
    static_preview_configuration const failing_silently(
        log.logger, preview_settings{"144", "256", "", "http://preview/snap?r={request}&p={payload-url}", ""});
    trevo::document doc = host.document();
    // Looked up once under a lock that ends with the lambda. The node stays valid for the whole
    // test because no row removes or replaces /p itself.
    trevo::node const collection = [&] {
        trevo::document_lock lock(doc);
        return tu::get_entry(doc.as_node(), "/p");
    }();
    auto const feed = [&](preview_configuration const& with, std::string const& base) {
        auto const req = std::make_shared<fake_request>(base, base + "element_collection/p");
        return element_collection_manager(req, doc, with, log.logger).get_feed(30);
    };
    // The same feed from a server that has kept no entry yet.
    auto const written_whole = [&](preview_configuration const& with, std::string const& base) {
        {
            trevo::document_lock lock(doc);
            collection->remove_component(entry_cache::component_key);
        }
        return feed(with, base);
    };
    // The count belongs to the cache, which written_whole replaces, so a difference is only
    // meaningful between two reads with no such call in between.
    auto const hits = [&] {
        trevo::document_lock lock(doc);
        return entry_cache::of(collection)->hits();
    };
    // Throws for a path that is not there, so a mistyped row fails with the path in its message.
    // The caller has to hold the document lock, as the rows do while their change is applied.
    auto const at = [&](char const* path) {
        trevo::node const n = tu::get_entry(doc.as_node(), path);
        if (!n) throw std::runtime_error(std::string("no ") + path);
        return n;
    };
    struct row {
        char const* change;
        std::function<void()> apply;
        // Of the 190 graphic entries, at least this many are copied.
        std::uint64_t copied;
    };
    // The rows work on one document, and each builds on those before it: x8 is first pointed at
    // /mt/thumbed, which the next rows then change. Of 190 entries 185 must be copied where a
    // change touches few. Renaming the group changes the paths of 150, so 40 are left and 35 are
    // asked for. The template used by all leaves nothing to copy.
    std::vector<row> const rows = {
        {"nothing", [] {}, 185},
        {"an element's attribute", [&] { at("/p/elements/x5")->set_attribute("description", "new <words>"); }, 185},
        {"an element's data", [&] { tu::set_text_content(at("/p/elements/x7/data/title"), "other & more"); }, 185},
        {"an element's template", [&] { tu::set_text_content(at("/p/elements/x8/master_template"), "/mt/thumbed"); },
         185},
        {"its template's thumbnail", [&] { tu::set_text_content(at("/mt/thumbed/thumbnail"), "thumbs/b.png"); }, 185},
        {"another template at its path",
         [&] {
             // The old template gives up its name first, so that the path leads to one node when
             // the other takes it over. The elements that refer to the path are unchanged and
             // still need new entries.
             at("/mt/thumbed")->set_attribute("name", "thumbed_before");
             at("/mt/broken")->set_attribute("name", "thumbed");
         },
         185},
        {"its template's model mended",
         [&] { tu::set_text_content(at("/mt/thumbed/model_xml"), tu::get_text_content(at("/mt/m/model_xml"))); },
         185},
        {"an element renamed", [&] { at("/p/elements/x9")->set_attribute("name", "x9b"); }, 185},
        {"an element moved into a group",
         [&] { at("/p/elements/many")->insert_before(at("/p/elements/x10"), trevo::node()); }, 185},
        {"an element removed", [&] { at("/p/elements")->remove_child(at("/p/elements/x11")); }, 185},
        // Its elements' own contents stay as they were; their paths do not.
        {"a group renamed", [&] { at("/p/elements/many")->set_attribute("name", "many2"); }, 35},
        {"an element's updated stamp", [&] { at("/p/elements/x12")->set_attribute("updated", ""); }, 185},
        {"the template of all",
         [&] { tu::set_text_content(at("/mt/m/model_xml"), tu::get_text_content(at("/mt/m/model_xml")) + " "); }, 0},
    };
    std::string const base = "http://h/";
    std::string const first = written_whole(preview, base);
    EXPECT_EQ(feed(preview, base), first);
    for (row const& r : rows) {
        SCOPED_TRACE(r.change);
        {
            trevo::document_lock lock(doc);
            r.apply();
        }
        // Read anew for each row because the comparison at the end of the row drops the cache and
        // its count with it.
        std::uint64_t const before = hits();
        std::string const copied = feed(preview, base);
        std::uint64_t const copies = hits() - before;
        // Equal texts alone would also pass if nothing were ever copied, so the number of copies
        // has to be checked too. Where all must be rewritten, fewer than five copies are accepted.
        EXPECT_GE(copies, r.copied);
        if (r.copied == 0) EXPECT_LT(copies, 5u);
        std::string const whole = written_whole(preview, base);
        EXPECT_EQ(copied, whole);
        EXPECT_EQ(xmllint_errors(copied), "");
        feed(preview, base);
    }
    {
        SCOPED_TRACE("another base and another preview state, each kept apart");
        // The base appears in the addresses an entry shows, so an entry kept for one base would be
        // wrong under another.
        std::string const other = "http://other:8080/x/";
        feed(preview, base);
        feed(failing, base);
        feed(preview, other);
        std::uint64_t const before = hits();
        std::string const mine = feed(preview, base);
        std::string const failing_feed = feed(failing, base);
        std::string const other_feed = feed(preview, other);
        // The three feeds have each run once before the count is read, so each can now copy at
        // least 185 entries, 555 together. That works only if the variants are kept side by side
        // and do not push each other out.
        EXPECT_GT(hits() - before, 3 * 185u);
        EXPECT_NE(failing_feed.find("no preview server"), std::string::npos);
        EXPECT_NE(other_feed.find("http://other:8080/x/element_collection"), std::string::npos);
        // The comparisons come after all three copied feeds, since each of them empties the cache.
        EXPECT_EQ(mine, written_whole(preview, base));
        EXPECT_EQ(failing_feed, written_whole(failing, base));
        EXPECT_EQ(other_feed, written_whole(preview, other));
        // An error without words is still no preview server.
        feed(preview, base);
        std::string const silent = feed(failing_silently, base);
        EXPECT_EQ(silent, written_whole(failing_silently, base));
    }
    {
        SCOPED_TRACE("past its limit a cache keeps no more entries, and copies those it has");
        std::string const whole = written_whole(preview, base);
        // Measures the full cache, drops it and halves the limit under one lock, so the next feed
        // starts empty with half the room.
        std::size_t const full = [&] {
            trevo::document_lock lock(doc);
            std::size_t const bytes = entry_cache::of(collection)->kept_bytes();
            collection->remove_component(entry_cache::component_key);
            entry_budget::of(collection)->limit_bytes(bytes / 2);
            return bytes;
        }();
        EXPECT_GT(full, 100'000u);
        EXPECT_EQ(feed(preview, base), whole);
        std::uint64_t const before = hits();
        EXPECT_EQ(feed(preview, base), whole);
        // About half of the 190 entries fit, so more than 50 copies are expected. The text is
        // still the whole one, because what is not kept is written again.
        EXPECT_GT(hits() - before, 50u);
        trevo::document_lock lock(doc);
        std::size_t const kept = entry_cache::of(collection)->kept_bytes();
        EXPECT_LE(kept, full / 2);
        // A cache of 120,000 bytes, for example, must end between 40,000 and 60,000: within the
        // limit, but with the room really used.
        EXPECT_GT(kept, full / 3);
        collection->remove_component(entry_cache::component_key);
        // The limit belongs to the shared budget and outlives the cache, so it has to be put back
        // for the next block.
        entry_budget::of(collection)->limit_bytes(entry_budget::default_limit);
    }
    {
        SCOPED_TRACE("entries of elements that left go with the next whole feed");
        feed(preview, base);
        std::size_t const kept = [&] {
            trevo::document_lock lock(doc);
            return entry_cache::of(collection)->size();
        }();
        {
            trevo::document_lock lock(doc);
            // The group is called many2 because a row above renamed it. One element comes from the
            // top level and one from the group.
            for (char const* path : {"/p/elements/x20", "/p/elements/many2/y3"}) {
                trevo::node const gone = at(path);
                trevo::node(gone->parent())->remove_child(gone);
            }
        }
        feed(preview, base);
        trevo::document_lock lock(doc);
        // The feed after the removal went through the whole collection, so the cache could let go
        // of exactly the two entries that no longer had an element.
        EXPECT_EQ(entry_cache::of(collection)->size(), kept - 2);
    }
}

// Five playlists /q1 ... /q5 of 40 graphic elements each beside the show.
std::string playlists_xml() {
    std::string more;
    for (int q = 1; q <= 5; ++q) {
        // Elements are called e0 to e39 in each playlist, while their atom ids carry the
        // playlist's name, as in urn:q1-e0, and so are distinct across the document.
        std::string const name = "q" + std::to_string(q);
        more += R"(<playlist name=")" + name + R"(" atomid="urn:)" + name + R"(" updated="2026-01-02T03:04:05Z"><elements>)";
        for (int i = 0; i < 40; ++i) more += graphic_xml("e" + std::to_string(i), name + "-e" + std::to_string(i));
        more += "</elements></playlist>";
    }
    std::string xml = show_xml();
    std::string const end = "</elements></playlist>";
    // The place right behind the closing pair makes the new playlists siblings of the show's own.
    xml.insert(xml.find(end) + end.size(), more);
    return xml;
}

// The kept entries of many collections share one server-wide bound (the
// document's budget), counted over the caches alike.
struct kept_collections {
    kept_collections() {
        host.start();
        doc = host.document();
    }

    // Takes the lock for the lookup alone and gives back the node without it. The cache lookup
    // below calls this first and then locks for itself, one lock after the other.
    trevo::node at(std::string const& path) {
        trevo::document_lock lock(doc);
        return trevo::treeutil::get_entry(doc.as_node(), path);
    }
    std::shared_ptr<entry_cache> cache(std::string const& name) {
        trevo::node const n = at("/" + name);
        trevo::document_lock lock(doc);
        return entry_cache::of(n);
    }
    // The budget is looked up from the document's root and not from a collection, so each test
    // sees the one that all caches share.
    std::shared_ptr<entry_budget> budget() {
        trevo::document_lock lock(doc);
        return entry_budget::of(doc.as_node());
    }
    element_collection_manager manager(std::string const& name) {
        auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/" + name);
        return element_collection_manager(req, doc, preview, log.logger);
    }
    // The feed in pieces of one entry, `check` before and after each.
    std::string fetch(std::string const& name, std::function<void()> const& check = [] {}) {
        auto const feed = manager(name).start_feed(30);
        check();
        while (!feed->write_piece(std::chrono::microseconds(0))) check();
        check();
        return feed->take();
    }
    // The feed from a cache that kept nothing, which is then dropped.
    std::string written_whole(std::string const& name) {
        trevo::node const n = at("/" + name);
        auto const drop = [&] {
            trevo::document_lock lock(doc);
            n->remove_component(entry_cache::component_key);
        };
        drop();
        std::string text = manager(name).get_feed(30);
        drop();
        return text;
    }

    tollary::schedule::testing::plugin_test_host host{playlists_xml()};
    trevo::document doc;
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    static_preview_configuration preview{
        log.logger, preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""}};
    std::vector<std::string> const names{"q1", "q2", "q3", "q4", "q5"};
};

// Each collection fetched once, in turn, under a bound of two and a half
// collections: the bound holds after every piece, the least recently
// fetched collections' entries went first, and every feed is the one
// written whole.
TEST(collection_manager, kept_entries_of_every_collection_share_one_bound) {
    kept_collections k;
    std::map<std::string, std::string> whole;
    // The expected feeds are made before the bound is set, and leave the budget empty for the
    // measurement of q1.
    for (std::string const& name : k.names) whole[name] = k.written_whole(name);
    k.fetch("q1");
    std::size_t const one = k.cache("q1")->kept_bytes();
    ASSERT_GT(one, 40'000u);
    ASSERT_EQ(k.cache("q1")->size(), 40u);
    auto const budget = k.budget();
    EXPECT_EQ(budget->kept_bytes(), one);
    // If one collection takes 50,000 bytes, the limit is 125,000: two whole collections and half
    // of a third.
    std::size_t const limit = one * 5 / 2;
    budget->limit_bytes(limit);
    // The lock is held over the whole sum, so no entry can come or go between the caches and the
    // budget's own number. The two must agree exactly, and the limit must hold after each single
    // entry and not just at the end of a feed.
    auto const within = [&] {
        trevo::document_lock lock(k.doc);
        std::size_t total = 0;
        for (std::string const& name : k.names)
            total += entry_cache::of(trevo::treeutil::get_entry(k.doc.as_node(), "/" + name))->kept_bytes();
        EXPECT_EQ(budget->kept_bytes(), total);
        EXPECT_LE(total, limit);
    };
    for (std::string const& name : k.names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(k.fetch(name, within), whole[name]);
    }
    // After five fetches q5 and q4 are whole and fill two of the two and a half shares. About 20
    // of the 40 entries of q3 fit in the rest, which the bounds of 5 and 35 allow for, and q1 and
    // q2 have lost all of theirs.
    EXPECT_EQ(k.cache("q1")->kept_bytes(), 0u);
    EXPECT_EQ(k.cache("q2")->kept_bytes(), 0u);
    EXPECT_GT(k.cache("q3")->size(), 5u);
    EXPECT_LT(k.cache("q3")->size(), 35u);
    EXPECT_EQ(k.cache("q4")->size(), 40u);
    EXPECT_EQ(k.cache("q5")->size(), 40u);
    // Copied where kept (q4 is now the least recently fetched), written
    // where not.
    for (char const* name : {"q3", "q1", "q5"}) {
        // Three whole collections do not fit into two and a half. The entries of q4, which nobody
        // fetches again, have to go entirely, and q5, fetched last, ends whole.
        SCOPED_TRACE(name);
        EXPECT_EQ(k.fetch(name, within), whole[name]);
    }
    EXPECT_EQ(k.cache("q4")->kept_bytes(), 0u);
    EXPECT_EQ(k.cache("q5")->size(), 40u);
    EXPECT_EQ(k.fetch("q5", within), whole["q5"]);
}

// A collection not fetched for the idle time lets its entries go, a few
// at a time, while one fetched since keeps them; on the loop the feeds ran
// on, that happens by itself.
TEST(collection_manager, an_idle_collection_lets_its_entries_go) {
    kept_collections k;
    auto const budget = k.budget();
    entry_budget::clock::time_point now = entry_budget::clock::now();
    // The budget asks this function for the time, so minutes pass by adding to the variable. It is
    // captured by reference and must stay in scope as long as the budget uses the clock.
    budget->use_clock([&] { return now; });
    ASSERT_EQ(budget->idle_time(), std::chrono::minutes(5));
    k.fetch("q1");
    now += std::chrono::minutes(3);
    k.fetch("q2");
    std::size_t const q2 = k.cache("q2")->kept_bytes();
    EXPECT_EQ(budget->kept_bytes(), k.cache("q1")->kept_bytes() + q2);
    // With no time given, each call releases one entry at most and returns true when nothing idle
    // is left. A count of one therefore means that there was nothing to let go.
    auto const release = [&] {
        trevo::document_lock lock(k.doc);
        int pieces = 1;
        while (!budget->release_idle(std::chrono::microseconds(0))) ++pieces;
        return pieces;
    };
    // At three minutes q1 is still below the five, and both collections stay.
    EXPECT_EQ(release(), 1);
    EXPECT_EQ(k.cache("q1")->size(), 40u);
    // Now q1 has been idle for five minutes and one second and q2 for two minutes and one second,
    // so only q1 is due.
    now += std::chrono::minutes(2) + std::chrono::seconds(1);
    // One entry a piece with no time for more.
    EXPECT_GE(release(), 40);
    EXPECT_EQ(k.cache("q1")->kept_bytes(), 0u);
    EXPECT_EQ(k.cache("q2")->size(), 40u);
    EXPECT_EQ(budget->kept_bytes(), q2);
    // Fetched again: no longer idle.
    k.fetch("q2");
    // Counted from the second fetch, q2 has been idle for four minutes here and stays; counted
    // from the first it would be over six. Two minutes more take it past the limit.
    now += std::chrono::minutes(4);
    release();
    EXPECT_EQ(k.cache("q2")->size(), 40u);
    now += std::chrono::minutes(2);
    release();
    EXPECT_EQ(budget->kept_bytes(), 0u);

    SCOPED_TRACE("on the loop");
    // With no idle time the entries are due as soon as the feed has run, so the loop does not have
    // to wait for minutes.
    budget->idle_after(entry_budget::clock::duration::zero());
    std::string const whole = k.written_whole("q3");
    boost::asio::io_context loop;
    auto rep = std::make_shared<recording_reply>();
    // The manager is kept in a variable, as the call takes it by name and the work goes on after
    // the call returns.
    auto manager = k.manager("q3");
    answer_feed(&loop, manager, 30, rep, nullptr);
    // The loop runs until the feed is answered and the entries went.
    loop.run();
    EXPECT_EQ(rep->body_stream.str(), whole);
    // Nothing in the test asks for the release here: the loop ran out of work only after it had
    // happened.
    EXPECT_EQ(budget->kept_bytes(), 0u);
    EXPECT_EQ(k.cache("q3")->size(), 0u);
}

// A piece of the idle entries' release that throws ends that release
// (logged once), what was left stays kept, and the next feed's watch lets
// it go.
TEST(collection_manager, a_failed_release_of_idle_entries_is_taken_up_by_the_next_watch) {
    kept_collections k;
    auto const budget = k.budget();
    budget->idle_after(entry_budget::clock::duration::zero());
    // The zero piece time makes the release stop after each entry, so there is a gap between
    // pieces in which the failure below can happen.
    scoped_piece_sizes const sizes(idle_entry_pieces);
    sizes->piece_time = std::chrono::microseconds(0);
    int betweens = 0;
    // Fails only at the first gap. The counter goes on, so the second release passes the same
    // point without an exception.
    sizes->between = [&] {
        if (++betweens == 1) throw std::runtime_error("a piece failed");
    };
    boost::asio::io_context loop;
    auto rep = std::make_shared<recording_reply>();
    auto manager = k.manager("q1");
    answer_feed(&loop, manager, 30, rep, nullptr);
    loop.run();
    EXPECT_EQ(rep->status_code, 200);
    // A second gap would mean that the release went on after the exception. The feed itself was
    // answered with 200 all the same.
    EXPECT_EQ(betweens, 1);
    EXPECT_EQ(k.log.text(), "Exception in a piece of the release of idle feed entries in pieces: a piece failed\n");
    std::size_t const left = k.cache("q1")->size();
    // Some entries went before the failure and some stayed, so the release was really cut off in
    // the middle.
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, 40u);
    {
        trevo::document_lock lock(k.doc);
        budget->watch(loop);
    }
    // A loop that has run out of work stays stopped, and without this the second run would return
    // at once.
    loop.restart();
    loop.run();
    EXPECT_EQ(k.cache("q1")->size(), 0u);
    EXPECT_EQ(budget->kept_bytes(), 0u);
}

TEST(collection_manager, a_feed_writes_each_entry_as_a_writer_of_its_own_would) {
    tollary::schedule::testing::plugin_test_host host{many_elements_xml()};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    static_preview_configuration preview(
        log.logger, preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
    constexpr std::uint32_t inline_limit = 30;

    auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
    std::string const feed = element_collection_manager(req, host.document(), preview, log.logger).get_feed(inline_limit);

    std::string alone;
    int entries = 0;
    {
        trevo::document doc = host.document();
        trevo::document_lock lock(doc);
        // Counts the graphic elements already written, so the flag for inlining is true for the
        // first 30 and false from then on, as the limit does in the feed.
        std::uint32_t graphic_before = 0;
        // The elements the feed lists, in its order.
        auto const collection = show_playlist_collection(doc, log.logger);
        for (auto const& element : collection->get_elements()) {
            std::ostringstream text;
            {
                // The XML stream lives in a block of its own, so it is finished before the text is
                // read. Each element gets a new text and a new writer, so nothing can carry over
                // from one entry to the next.
                kerrow::xml::xml_ostream out(text);
                auto const writer = std::make_shared<serialize_to_element_collection_entry_visitor>(
                    doc, preview, out, kerrow::net::URI("http://h/"), graphic_before < inline_limit, false, nullptr);
                // As a feed's writer: the show's loop of references left out.
                writer->leave_out_loops();
                element->accept(writer);
            }
            alone += text.str();
            // An element may write nothing, and then it is no entry.
            if (!text.str().empty()) ++entries;
            if (dynamic_cast<tollary::plugin::graphic_element*>(element.get())) ++graphic_before;
        }
    }
    ASSERT_GT(entries, 50);
    // Shows that at least one payload was inlined, and the next line that the last element was
    // reached, so the comparison covers both.
    EXPECT_NE(alone.find("<content type=\"application/vnd.morvane.payload+xml\"><payload"), std::string::npos);
    EXPECT_NE(alone.find("x39</id>"), std::string::npos);
    // The entries follow the feed's own elements and end it.
    std::string const written = feed.substr(std::min(feed.find("<entry "), feed.size()));
    std::string const expected = alone + "</feed>";
    // The form with both ends stops at the shorter text, so texts of different length are compared
    // within bounds. On a failure the message shows up to 300 characters before the first
    // difference and 600 in all, as the feed is too long to read whole.
    auto const differ = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    std::size_t const at = static_cast<std::size_t>(differ.first - written.begin());
    EXPECT_EQ(written, expected) << "first difference at " << at << ":\n"
                                 << written.substr(at < 300 ? 0 : at - 300, 600) << "\n---\n"
                                 << expected.substr(at < 300 ? 0 : at - 300, 600);
}

// A composite's and a videowall's entry (also through a reference) written
// in pieces, one member entry a piece, is the entry written at once; in a
// feed too. A member that leaves between two pieces is left out, and an
// element that leaves the tree ends its feed there: the entry stays well
// formed.
TEST(collection_manager, an_entry_with_a_member_feed_in_pieces_is_the_entry_written_at_once) {
    std::string const stamp = R"( updated="2026-01-02T03:04:05Z")";
    std::string members;
    for (int i = 0; i < 30; ++i) members += graphic_xml("m" + std::to_string(i), "m" + std::to_string(i));
    std::string xml = show_xml();
    // The composite and the videowall get the same 30 members, so a member's id occurs several
    // times in the whole feed; the counts below are therefore made within a single entry.
    xml.insert(xml.find("</elements></playlist>"),
               R"(<element name="big" instance="comp" atomid="urn:big" duration="10")" + stamp + ">" + members +
                   R"(</element><element name="bigw" instance="rel" presentation="videowall" atomid="urn:bigw")" +
                   stamp + ">" + members + R"(</element><ref name="rbig" atomid="urn:rbig")" + stamp +
                   ">/p/elements/big</ref>");
    tollary::schedule::testing::plugin_test_host host{xml};
    host.start();
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    auto const preview = std::make_shared<static_preview_configuration>(
        log.logger, preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
    trevo::document doc = host.document();
    kerrow::net::URI const base("http://h/");
    auto const element = [&](std::string const& id) {
        trevo::document_lock lock(doc);
        return show_playlist_collection(doc, log.logger)->get_element(id);
    };
    // The element is fetched first, under a lock of its own, and then written from start to end
    // under one lock.
    auto const at_once = [&](std::string const& id) {
        auto const e = element(id);
        trevo::document_lock lock(doc);
        std::ostringstream text;
        {
            kerrow::xml::xml_ostream out(text);
            e->accept(std::make_shared<serialize_to_element_collection_entry_visitor>(doc, *preview, out, base, true,
                                                                                    false, nullptr));
        }
        return text.str();
    };
    // Runs `between` after the first `after` pieces.
    auto const in_pieces = [&](std::string const& id, int& pieces, int after = -1,
                               std::function<void()> const& between = {}) {
        entry_in_pieces entry(doc, *preview, base, element(id), true);
        pieces = 1;
        while (!entry.write_piece(std::chrono::microseconds(0))) {
            // The comparison uses the value before the increment: it is 1 after the first piece,
            // so 3 means after the third. The default of -1 never matches, so the empty function
            // is not called. The change is made with the lock held.
            if (pieces++ == after) {
                trevo::document_lock lock(doc);
                between();
            }
        }
        return entry.take();
    };
    // The second number is the least number of pieces. The reference rbig has to take as many as
    // the composite it points to; c and w are the show's own.
    struct row {
        char const* id;
        int members;
    } const rows[] = {{"big", 30}, {"bigw", 30}, {"rbig", 30}, {"c", 2}, {"w", 1}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.id);
        std::string const whole = at_once(r.id);
        ASSERT_EQ(xmllint_errors(whole), "") << whole;
        int pieces = 0;
        EXPECT_EQ(in_pieces(r.id, pieces), whole);
        EXPECT_GE(pieces, r.members);
    }
    {
        SCOPED_TRACE("in a feed, a member a piece");
        auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
        auto const manager = [&] { return element_collection_manager(req, doc, *preview, log.logger); };
        // The limit of 1000 is above the number of entries, so payloads are inlined as in the
        // entries written alone, and the entry of bigw can be looked for in the feed word for
        // word.
        std::string const whole = manager().get_feed(1000);
        auto const feed = manager().start_feed(1000);
        int pieces = 1;
        while (!feed->write_piece(std::chrono::microseconds(0))) ++pieces;
        EXPECT_EQ(feed->take(), whole);
        // Three entries with 30 members each give 90 pieces, so the members inside a feed are
        // spread out too and not written in one go.
        EXPECT_GT(pieces, 3 * 30);
        EXPECT_NE(whole.find(at_once("bigw")), std::string::npos);
    }
    // The members are those the element had when its entry began: one that
    // stays is written once, one that left is left out, one that came is
    // not listed.
    auto const big = [&] { return trevo::treeutil::get_entry(doc.as_node(), "/p/elements/big"); };
    auto const member = [&](std::string const& name) { return trevo::node(big()->child(name)); };
    struct change {
        char const* name;
        char const* id;
        std::function<void()> make;      // after the third piece
        std::vector<char const*> shown;  // member ids the entry still has, once
        std::vector<char const*> absent; // and those it has not
    } const changes[] = {
        {"a member leaves between pieces", "big", [&] { big()->remove_child(member("m20")); }, {"m19", "m21"},
         {"m20"}},
        {"the element leaves between pieces", "bigw",
         [&] {
             trevo::node const gone = trevo::treeutil::get_entry(doc.as_node(), "/p/elements/bigw");
             trevo::node(gone->parent())->remove_child(gone);
         },
         {"m0"}, {"m29"}},
        {"a member comes between pieces", "big",
         [&] {
             trevo::node const n = doc->create_element("element");
             n->set_attribute("name", "came");
             n->set_attribute("atomid", "urn:came");
             big()->insert_before(n, member("m25"));
         },
         {"m24", "m25"}, {"came"}},
        {"the member written moves ahead", "big", [&] { big()->insert_before(member("m0"), trevo::node()); },
         {"m0", "m29"}, {}},
        {"a member ahead moves behind", "big", [&] { big()->insert_before(member("m25"), member("m0")); },
         {"m0", "m25"}, {}},
        {"a member ahead is renamed and moves behind", "big",
         [&] {
             trevo::node const n = member("m25");
             n->set_attribute("name", "renamed");
             big()->insert_before(n, member("m0"));
         },
         {"m0", "m25"}, {}},
    };
    for (auto const& c : changes) {
        SCOPED_TRACE(c.name);
        int pieces = 0;
        // The entry begins with the element as earlier rows left it. The change comes after the
        // third piece, when most members are still to be written.
        std::string const text = in_pieces(c.id, pieces, 3, c.make);
        EXPECT_EQ(xmllint_errors(text), "") << text;
        auto const count = [&](std::string const& id) {
            int n = 0;
            // The closing tag keeps m2 from matching m20.
            std::string const tag = "urn:" + id + "</id>";
            for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++n;
            return n;
        };
        for (char const* id : c.shown) EXPECT_EQ(count(id), 1) << id;
        for (char const* id : c.absent) EXPECT_EQ(count(id), 0) << id;
    }
}

// A reply that keeps the text it is handed, as the server's does: what it
// holds is what the connection holds while it sends.
class text_keeping_reply : public recording_reply {
public:
    // The move takes over the buffer itself and not just the characters, so the capacity the feed
    // asked for can still be measured.
    void body_text(std::string text) override { kept = std::move(text); }
    std::string kept;
};

// The feed's text gets its room from its first entries: one large entry
// among them (a composite's feed of its members, a text field of a
// megabyte) is no measure of the thousands after it, and large ones all
// are no reason to ask for gigabytes. The room stays near the text's size
// (it was once the large entry's size for every entry: gigabytes that
// could not be had, and a 500 "std::bad_alloc").
TEST(element_collection_resource, one_large_entry_first_is_no_measure_of_the_room_for_the_rest) {
    std::string members;
    std::string children;
    for (int i = 0; i < 2000; ++i) {
        members += graphic_xml("m" + std::to_string(i), "m" + std::to_string(i));
        children += graphic_xml("k" + std::to_string(i), "k" + std::to_string(i));
    }
    auto const big = [](std::string const& name) {
        std::string xml = graphic_xml(name, name);
        // The first match of the three closing tags is the end of the title, so the 1,048,576
        // characters become part of the title's text.
        return xml.insert(xml.find("</entry></entry></entry>"), std::string(1 << 20, 'x'));
    };
    std::string bigs;
    // Sixteen such texts make up at least 16 MiB. If their average were taken for each of the
    // 2,000 elements that follow, the room asked for would be near 2 GiB.
    for (int i = 0; i < 16; ++i) bigs += big("big" + std::to_string(i));
    struct row {
        char const* name;
        std::string first;
    } const rows[] = {
        {"a composite of 2,000 members",
         R"(<element name="c" instance="comp" atomid="urn:c">)" + members + "</element>"},
        {"a text field of a megabyte", big("big")},
        // Gigabytes for the rest at their size: the room is only a guess.
        {"sixteen text fields of a megabyte", bigs},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        std::string xml = show_xml();
        // The large elements stand first and the 2,000 small ones follow in a group, so the feed
        // meets the large ones while it is still judging how much room it needs.
        xml.insert(xml.rfind("</entry>"), R"(<playlist name="q" atomid="urn:q"><elements>)" + r.first +
                                              R"(<group name="g" atomid="urn:g">)" + children +
                                              "</group></elements></playlist>");
        tollary::schedule::testing::plugin_test_host host{xml};
        host.start();
        memory_logger log;
        kerrow::scoped_logger_context context{log.logger};
        auto const preview = std::make_shared<static_preview_configuration>(
            log.logger,
            preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
        boost::asio::io_context loop;
        element_collection_resource resource(preview, host.document(), 30, log.logger, &loop);
        auto const rep = std::make_shared<text_keeping_reply>();
        resource.get(std::make_shared<fake_request>("http://h/", "http://h/element_collection/q"), rep);
        // Until the work lets the reply go (the loop then waits for the
        // entries' idle time).
        while (rep.use_count() > 1) loop.run_one();
        ASSERT_EQ(rep->status_code, 200) << rep->body_stream.str();
        std::string const& text = rep->kept;
        EXPECT_NE(text.find("urn:k1999</id>"), std::string::npos);
        // The last small element and the seven characters of the closing tag show that the text is
        // complete.
        EXPECT_EQ(text.substr(text.size() - 7), "</feed>");
        // The capacity may be twice the size of the text, or the largest room where that is more.
        // Checking the size alone would not notice memory that was asked for and never filled.
        EXPECT_LE(text.capacity(), std::max(2 * text.size(), feed_room::largest_room));
    }
}

} // namespace
