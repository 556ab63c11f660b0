// The Atom feeds of the directory, the templates, the default templates,
// the choices and the actions, and the inline image, written in pieces: the
// same bytes as written at once, a well-formed feed when the tree changes
// between two pieces, and the one-piece decoding of an image for texts
// around the batch boundaries.

#include "webhall_core/action_resources.hpp"
#include "webhall_core/choice_resources.hpp"
#include "webhall_core/directory_resources.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/entry_feed.hpp"
#include "webhall_core/feed_checksum.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/inline_image_resource.hpp"
#include "webhall_core/preview_configuration.hpp"

#include "element_test_support.hpp"
#include "http_peer.hpp"

#include "kerrow/core/base64.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/lookup.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "webhall_core/api/beast_webhall.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace trevo = tollary::trevo;
namespace tu = tollary::trevo::treeutil;

std::string const base = "http://h/";

std::string document_xml() {
    std::string const stamp = R"( updated="2026-01-02T03:04:05Z" author="Ann")";
    auto entries = [&](std::string const& prefix, int count, std::string const& tag = "entry") {
        std::string xml;
        for (int i = 0; i < count; ++i)
            xml += "<" + tag + " name=\"" + prefix + std::to_string(i) + "\" atomid=\"urn:" + prefix + std::to_string(i) +
                   "\"" + stamp + "/>";
        return xml;
    };
    return R"(<entry><scheduler><handler name="gpo1" type="gpi"><out_lines>3</out_lines></handler>)"
           R"(<handler name="gpo2" type="gpi"><out_lines>1</out_lines></handler></scheduler>)"
           R"(<directory><shows>)" +
           entries("folder", 3) + R"(<ref name="morning" description="Morning" atomid="urn:morning")" + stamp +
           R"(>/storage/playlists/p1</ref>loose text<entry name="big.show" atomid="urn:big")" + stamp +
           R"(>/shows/big</entry><entry name="lost.show" atomid="urn:lost")" + stamp + R"(>/shows/nowhere</entry>)" +
           entries("last", 2) + R"(</shows></directory>)" + R"(<storage><playlists><playlist name="p1")" + stamp +
           R"(><elements/></playlist></playlists>)"
           R"(<ticker><default><buttons atomid="urn:buttons")" +
           stamp + R"(><entry name="g1"><entry name="b1" atomid="urn:b1")" + stamp +
           R"(><ref actionid="Go"/></entry><entry name="b2" atomid="urn:b2")" + stamp +
           R"(/></entry><entry name="g2"><entry name="b3" atomid="urn:b3")" + stamp + R"(/><entry name="b4" atomid="urn:b4")" +
           stamp + R"(/></entry></buttons></default></ticker></storage>)" + R"(<shows><entry name="big" atomid="urn:show")" +
           stamp + R"(><mastertemplates>)" + entries("t", 4) + R"(</mastertemplates></entry></shows>)" +
           R"(<system><default-templates atomid="urn:defaults")" + stamp + R"(><mastertemplates>)" + entries("d", 4) +
           R"(</mastertemplates></default-templates></system>)" + R"(<config><actions><common atomid="urn:common")" +
           stamp + R"(>)" + entries("action", 4, "testplug") + R"(text</common></actions></config>)" + "</entry>";
}

// A feed whose ids and times are made anew each time (the GPO list) reads
// the same once they are put aside.
std::string without_fresh_values(std::string const& text) {
    static std::regex const uuid("urn:uuid:[0-9a-f-]+");
    static std::regex const time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z");
    return std::regex_replace(std::regex_replace(text, uuid, "urn:uuid"), time, "time");
}

// `count` entries named `prefix` and a number, at the end of `parent`,
// with the id, time and author a first feed would store.
void append_stamped_entries(trevo::node const& parent, std::string const& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        trevo::node const child = parent->get_document()->create_element("entry");
        child->set_attribute("name", prefix + std::to_string(i));
        child->set_attribute("atomid", "urn:" + prefix + std::to_string(i));
        child->set_attribute("updated", "2026-01-02T03:04:05Z");
        child->set_attribute("author", "Ann");
        parent->insert_before(child, trevo::node());
    }
}

std::string write_whole(feed_in_pieces& feed) {
    EXPECT_TRUE(feed.write_piece(std::chrono::hours(1))) << "one piece";
    return feed.take();
}

class feeds_in_pieces : public ::testing::Test {
protected:
    feeds_in_pieces() { host.start(); }

    trevo::node at(std::string const& path) {
        return host.with_document([&](trevo::node const& root) { return tu::get_entry(root, path); });
    }

    // What a feed of each resource lists, and a change to make between two
    // of its pieces: the node at `leaves` goes (its entry says `leaving`),
    // a new element comes below `grows`.
    struct row {
        char const* name;
        std::function<std::shared_ptr<feed_in_pieces>()> start;
        std::size_t entries;
        char const* leaves;
        char const* leaving;
        char const* grows;
    };

    std::vector<row> rows() {
        auto const request = [](std::string const& uri) { return std::make_shared<fake_request>(base, uri); };
        auto const choices = [this](std::string const& uri, choice_collection_ptr collection) {
            collection->set_request_uri(uri);
            return start_choice_feed(host.document(), uri, collection);
        };
        return {
            {"directory",
             [=, this] {
                 return start_directory_feed(kerrow::net::URI(base + "directory/shows/"), kerrow::net::URI(base),
                                             at("/directory/shows"), log.logger);
             },
             8, "/directory/shows/last1", "urn:last1", "/directory/shows"},
            {"template collection",
             [=, this] { return start_template_feed(*preview, request(base + "template_collection/shows/big/"), at("/shows/big")); },
             4, "/shows/big/mastertemplates/t3", "urn:t3", "/shows/big/mastertemplates"},
            {"default templates",
             [=, this] {
                 return start_template_feed(request(base + "default-templates/"), at("/system/default-templates"));
             },
             4, "/system/default-templates/mastertemplates/d3", "urn:d3", "/system/default-templates/mastertemplates"},
            {"ticker actions",
             [=, this] {
                 return choices(base + "choices/ticker-actions",
                                std::make_shared<ticker_action_collection>(at("/storage/ticker/default/buttons")));
             },
             4, "/storage/ticker/default/buttons/g2/b4", "urn:b4", "/storage/ticker/default/buttons/g2"},
            {"GPO actions",
             [=, this] {
                 return choices(base + "choices/gpo-actions", std::make_shared<gpo_action_collection>(at("/scheduler")));
             },
             8, nullptr, nullptr, nullptr},
            {"actions",
             [=, this] { return start_action_feed(kerrow::net::URI(base + "actions/"), at("/config/actions/common"), "Common"); },
             4, "/config/actions/common/action3", "urn:action3", "/config/actions/common"},
        };
    }

    tollary::schedule::testing::plugin_test_host host{document_xml()};
    memory_logger log;
    std::shared_ptr<static_preview_configuration> preview = std::make_shared<static_preview_configuration>(
        log.logger, preview_settings{"144", "256", std::nullopt, "", "http://preview/i?r={request}&x={payload-xml}"});
    step_a_piece const one_step;
};

// One entry a piece, and on a loop with other work between the pieces: the
// bytes of the feed written at once.
TEST_F(feeds_in_pieces, every_feed_in_pieces_is_the_feed_written_at_once) {
    for (row const& r : rows()) {
        SCOPED_TRACE(r.name);
        // The first feed stores what the entries lack (ids, times).
        write_whole(*r.start());
        std::string const whole = write_whole(*r.start());
        EXPECT_EQ(xmllint_errors(whole), "") << whole;
        EXPECT_EQ(feedparser_reading(whole).rfind("bozo=0", 0), 0u) << whole;
        {
            SCOPED_TRACE("one entry a piece");
            auto const feed = r.start();
            std::size_t pieces = 1;
            while (!feed->write_piece(std::chrono::microseconds(0))) ++pieces;
            EXPECT_EQ(pieces, r.entries);
            EXPECT_EQ(without_fresh_values(feed->take()), without_fresh_values(whole));
        }
        {
            SCOPED_TRACE("on a loop");
            boost::asio::io_context loop;
            auto const rep = std::make_shared<recording_reply>();
            answer_feed_in_pieces(loop, r.start(), rep, nullptr, one_step);
            // Known at once, for the server's look at the Accept field.
            EXPECT_EQ(rep->status_code, 200);
            EXPECT_EQ(rep->type_text, "application/atom+xml;type=feed");
            // Other work posted meanwhile runs between the pieces.
            int others = 0;
            std::function<void()> other = [&] {
                if (rep.use_count() == 1) return;
                ++others;
                boost::asio::post(loop, other);
            };
            boost::asio::post(loop, other);
            loop.run();
            // The first piece is written at once, the last ends the work.
            EXPECT_GE(others, static_cast<int>(r.entries) - 2);
            EXPECT_EQ(rep->status_code, 200);
            EXPECT_EQ(without_fresh_values(rep->body_stream.str()), without_fresh_values(whole));
        }
    }
}

// An entry whose node leaves between two pieces is left out, one that comes
// is not listed (the feed lists what there was when it began); the feed
// stays whole.
TEST_F(feeds_in_pieces, a_change_between_pieces_leaves_a_well_formed_feed) {
    for (row const& r : rows()) {
        if (!r.leaves) continue;
        SCOPED_TRACE(r.name);
        std::string const before = write_whole(*r.start());
        ASSERT_NE(before.find(std::string(r.leaving) + "</id>"), std::string::npos) << before;
        auto const feed = r.start();
        ASSERT_FALSE(feed->write_piece(std::chrono::microseconds(0)));
        host.with_document([&](trevo::node const& root) {
            trevo::node const gone = tu::get_entry(root, r.leaves);
            trevo::node(gone->parent())->remove_child(gone);
            trevo::node const grown = host.document()->create_element("entry");
            grown->set_attribute("name", "newcomer");
            grown->set_attribute("atomid", "urn:newcomer");
            tu::get_entry(root, r.grows)->insert_before(grown, trevo::node());
            return 0;
        });
        while (!feed->write_piece(std::chrono::microseconds(0))) {
        }
        std::string const text = feed->take();
        EXPECT_EQ(xmllint_errors(text), "") << text;
        EXPECT_EQ(text.find(std::string(r.leaving) + "</id>"), std::string::npos) << text;
        EXPECT_EQ(text.find("urn:newcomer"), std::string::npos) << text;
        // The entries before the change are as they were.
        std::size_t const second = before.find("<entry", before.find("<entry") + 1);
        EXPECT_EQ(without_fresh_values(text.substr(0, second)), without_fresh_values(before.substr(0, second)));
    }
}

// A folder of more children than a piece writes: around the place the
// writing has reached, each child that stays is listed exactly once, one
// that left before its turn is left out, one that came is not listed.
TEST_F(feeds_in_pieces, a_folder_listed_in_parts_keeps_its_place) {
    constexpr int children = 2500;
    host.with_document([&](trevo::node const& root) {
        trevo::node const folder = tu::acquire_entry(root, "/directory/many");
        append_stamped_entries(folder, "c", children);
        return 0;
    });
    struct change {
        char const* what;
        std::vector<int> removed;
    } const changes[] = {
        {"the next child to list leaves", {1024, 500}},
        {"the last child listed leaves", {1023, 500}},
        {"both leave", {1023, 1024, 500}},
    };
    for (change const& c : changes) {
        SCOPED_TRACE(c.what);
        auto const feed = start_directory_feed(kerrow::net::URI(base + "directory/many/"), kerrow::net::URI(base),
                                               at("/directory/many"), log.logger);
        for (int i = 0; i < 100; ++i) ASSERT_FALSE(feed->write_piece(std::chrono::microseconds(0)));
        host.with_document([&](trevo::node const& root) {
            for (int i : c.removed) {
                trevo::node const gone = tu::get_entry(root, "/directory/many/c" + std::to_string(i));
                trevo::node(gone->parent())->remove_child(gone);
            }
            trevo::node const grown = host.document()->create_element("entry");
            grown->set_attribute("name", "newcomer");
            grown->set_attribute("atomid", "urn:newcomer");
            tu::get_entry(root, "/directory/many")->insert_before(grown, trevo::node());
            return 0;
        });
        while (!feed->write_piece(std::chrono::microseconds(0))) {
        }
        std::string const text = feed->take();
        EXPECT_EQ(xmllint_errors(text), "");
        std::map<std::string, int> listed;
        for (std::size_t at = text.find("<id>"); at != std::string::npos; at = text.find("<id>", at + 1))
            ++listed[text.substr(at + 4, text.find("</id>", at) - at - 4)];
        for (int i = 0; i < children; ++i) {
            std::string const id = "urn:c" + std::to_string(i);
            bool const left = std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
            if (left && i >= 100)
                EXPECT_EQ(listed.count(id), 0u) << id;
            else if (!left)
                EXPECT_EQ(listed[id], 1) << id;
        }
        EXPECT_EQ(text.find("urn:newcomer"), std::string::npos);
        // As it was for the next change.
        host.with_document([&](trevo::node const& root) {
            trevo::node const folder = tu::get_entry(root, "/directory/many");
            folder->remove_child(trevo::node(folder->child("newcomer")));
            for (int i : c.removed) {
                trevo::node const child = host.document()->create_element("entry");
                child->set_attribute("name", "c" + std::to_string(i));
                child->set_attribute("atomid", "urn:c" + std::to_string(i));
                int after = i + 1;
                trevo::node before = folder->child("c" + std::to_string(after));
                while (!before) before = folder->child("c" + std::to_string(++after));
                folder->insert_before(child, before);
            }
            return 0;
        });
    }
}

// Every feed of a parent's children lists them as they were when it began,
// whatever happens between two pieces: each entry that stays is written
// once, in its place then, one that left is left out, one that came is not
// listed. The change is made after the first entry is written, to it and to
// entries far ahead (more children than a piece would list at once).
TEST_F(feeds_in_pieces, an_entry_changed_between_pieces_is_written_once_as_of_the_start) {
    using start_on = std::function<std::shared_ptr<feed_in_pieces>(trevo::node const&)>;
    struct kind {
        char const* name;
        char const* top;    // copied for each change, the copy listed
        char const* listed; // below the copy: the parent of the entries
        start_on start;
    };
    auto const request = [](std::string const& uri) { return std::make_shared<fake_request>(base, uri); };
    kind const kinds[] = {
        {"directory", "/directory/shows", "",
         [&](trevo::node const& top) {
             return start_directory_feed(kerrow::net::URI(base + "directory/x/"), kerrow::net::URI(base), top,
                                         log.logger);
         }},
        {"template collection", "/shows/big", "mastertemplates",
         [&](trevo::node const& top) {
             return start_template_feed(*preview, request(base + "template_collection/x/"), top);
         }},
        {"default templates", "/system/default-templates", "mastertemplates",
         [&](trevo::node const& top) { return start_template_feed(request(base + "default-templates/"), top); }},
        {"actions", "/config/actions/common", "",
         [&](trevo::node const& top) { return start_action_feed(kerrow::net::URI(base + "actions/"), top, "C"); }},
    };
    auto const element = [&](std::string const& name) {
        trevo::node const n = host.document()->create_element("entry");
        n->set_attribute("name", name);
        n->set_attribute("atomid", "urn:came-" + name);
        return n;
    };
    // The entries' nodes in order, the first one written already; answers
    // those that the feed no longer lists. `far`: an entry far ahead.
    using change_of = std::function<std::set<std::size_t>(trevo::node const& parent,
                                                          std::vector<trevo::node> const& e, std::size_t far)>;
    struct change {
        char const* what;
        change_of make;
    } const changes[] = {
        {"an entry comes ahead and behind",
         [&](trevo::node const& parent, auto const& e, std::size_t) {
             parent->insert_before(element("newcomer"), e[0]);
             parent->insert_before(element("latecomer"), trevo::node());
             return std::set<std::size_t>{};
         }},
        {"an entry ahead is removed",
         [&](trevo::node const& parent, auto const& e, std::size_t far) {
             parent->remove_child(e[far]);
             return std::set<std::size_t>{far};
         }},
        {"the entry written is moved ahead",
         [&](trevo::node const& parent, auto const& e, std::size_t) {
             parent->insert_before(e[0], trevo::node());
             return std::set<std::size_t>{};
         }},
        {"an entry ahead is moved behind",
         [&](trevo::node const& parent, auto const& e, std::size_t far) {
             parent->insert_before(e[far], e[0]);
             return std::set<std::size_t>{};
         }},
        {"an entry ahead moves out",
         [&](trevo::node const& parent, auto const& e, std::size_t far) {
             tu::acquire_entry(trevo::node(parent->get_document().as_node()), "/elsewhere")
                 ->insert_before(e[far], trevo::node());
             return std::set<std::size_t>{far};
         }},
        {"an entry ahead is renamed",
         [&](trevo::node const&, auto const& e, std::size_t far) {
             e[far]->set_attribute("name", "renamed");
             return std::set<std::size_t>{};
         }},
        {"the entry written is renamed and moved ahead",
         [&](trevo::node const& parent, auto const& e, std::size_t) {
             e[0]->set_attribute("name", "renamed");
             parent->insert_before(e[0], trevo::node());
             return std::set<std::size_t>{};
         }},
        {"two entries ahead swap names and places",
         [&](trevo::node const& parent, auto const& e, std::size_t far) {
             std::string const one = e[far]->get_entry_name(), two = e[far + 1]->get_entry_name();
             e[far]->set_attribute("name", "swap");
             e[far + 1]->set_attribute("name", one);
             e[far]->set_attribute("name", two);
             parent->insert_before(e[far + 1], e[far]);
             return std::set<std::size_t>{};
         }},
        {"an entry ahead changes and goes, a newcomer takes its name",
         [&](trevo::node const& parent, auto const& e, std::size_t far) {
             e[far]->set_attribute("changed", "1");
             std::string const name = e[far]->get_entry_name();
             parent->remove_child(e[far]);
             parent->insert_before(element(name), e[far + 1]);
             return std::set<std::size_t>{far};
         }},
    };
    // The entries' ids, in the order of the text.
    auto const ids = [](std::string const& text) {
        std::vector<std::string> found;
        for (std::size_t at = text.find("<entry"); at != std::string::npos; at = text.find("<entry", at + 1)) {
            std::size_t const id = text.find("<id>", at);
            found.push_back(text.substr(id + 4, text.find("</id>", id) - id - 4));
        }
        return found;
    };
    constexpr int padding = 1100;
    int copies = 0;
    for (kind const& k : kinds) {
        host.with_document([&](trevo::node const& root) {
            trevo::node const original = tu::get_entry(root, k.top);
            trevo::node const parent = *k.listed ? tu::get_entry(original, k.listed) : original;
            append_stamped_entries(parent, "pad", padding);
            return 0;
        });
        for (change const& c : changes) {
            SCOPED_TRACE(std::string(k.name) + ": " + c.what);
            // A copy of its own for each change.
            auto const [top, parent] = host.with_document([&](trevo::node const& root) {
                trevo::node const original = tu::get_entry(root, k.top);
                trevo::node const copy = tu::copy(trevo::const_node(original), host.document());
                copy->set_attribute("name", "copy" + std::to_string(++copies));
                trevo::node(original->parent())->insert_before(copy, trevo::node());
                return std::pair(copy, *k.listed ? tu::get_entry(copy, k.listed) : copy);
            });
            std::vector<trevo::node> entries;
            std::vector<std::string> before;
            host.with_document([&](trevo::node const&) {
                for (trevo::node_impl* n : parent->children())
                    if (n->type() == trevo::node_types::element_node) {
                        entries.emplace_back(n);
                        before.push_back(n->get_attribute("atomid"));
                    }
                return 0;
            });
            ASSERT_GE(entries.size(), 4u);
            EXPECT_EQ(ids(write_whole(*k.start(top))), before);
            auto const feed = k.start(top);
            ASSERT_FALSE(feed->write_piece(std::chrono::microseconds(0)));
            std::set<std::size_t> const left =
                host.with_document([&](trevo::node const&) { return c.make(parent, entries, entries.size() - 3); });
            while (!feed->write_piece(std::chrono::microseconds(0))) {
            }
            std::string const text = feed->take();
            EXPECT_EQ(xmllint_errors(text), "") << text;
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < before.size(); ++i)
                if (!left.count(i)) expected.push_back(before[i]);
            EXPECT_EQ(ids(text), expected);
        }
    }
}

// -- inline images ------------------------------------------------------------------

// The image as the resource decoded it whole: the tree's XML of the first
// child through the filter, in the stream's batches; a refusal's answer
// holds none of the bytes.
struct decoding {
    bool ok = false;
    std::string bytes;
    std::string error;
    bool operator==(decoding const& o) const { return ok == o.ok && bytes == o.bytes && error == o.error; }
};

std::ostream& operator<<(std::ostream& out, decoding const& d) {
    return out << (d.ok ? "ok, " : "refused, ") << d.bytes.size() << " bytes, error " << d.error.size() << " chars \""
               << d.error.substr(0, 40) << "\"";
}

decoding decoded_at_once(trevo::node const& first) {
    decoding d;
    std::ostringstream body;
    {
        boost::iostreams::filtering_ostream filtered;
        filtered.push(b64filter(d.ok, d.error), static_cast<std::streamsize>(inline_image_decoder::batch_size));
        filtered.push(body);
        trevo::write_xml(first, filtered);
        filtered.flush();
        filtered.reset();
    }
    if (d.ok) d.bytes = body.str();
    return d;
}

decoding decoded_in_pieces(trevo::node const& first) {
    decoding d;
    auto const image = start_inline_image(first);
    try {
        while (!image->write_piece(std::chrono::microseconds(0))) {
        }
        d.ok = true;
        d.bytes = image->take();
    } catch (std::runtime_error const& e) {
        std::string const prefix = "Not valid base 64 data: ";
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        d.error = std::string(e.what()).substr(prefix.size());
    }
    return d;
}

// The feed's text gets its room from its first entries: one large entry
// among them (a playlist described in a megabyte) is no measure of the
// thousands after it. The room stays near the text's size.
TEST_F(feeds_in_pieces, one_large_entry_first_is_no_measure_of_the_room_for_the_rest) {
    host.with_document([&](trevo::node const& root) {
        trevo::node const folder = tu::acquire_entry(root, "/directory/wide");
        trevo::node const ref = host.document()->create_element("ref");
        ref->set_attribute("name", "described");
        ref->set_attribute("description", std::string(1 << 20, 'd'));
        folder->insert_before(ref, trevo::node());
        tu::set_text_content(ref, "/storage/playlists/p1");
        for (int i = 0; i < 2000; ++i) {
            trevo::node const child = host.document()->create_element("entry");
            child->set_attribute("name", "c" + std::to_string(i));
            folder->insert_before(child, trevo::node());
        }
        return 0;
    });
    auto const feed = start_directory_feed(kerrow::net::URI(base + "directory/wide/"), kerrow::net::URI(base),
                                           at("/directory/wide"), log.logger);
    while (!feed->write_piece(std::chrono::microseconds(0))) {
    }
    std::string const text = feed->take();
    EXPECT_NE(text.find("Element collection ddd"), std::string::npos);
    EXPECT_NE(text.find("<title>c1999</title>"), std::string::npos);
    EXPECT_LE(text.capacity(), 2 * text.size());
}

// Texts around one and two batches, whole or with one to three characters
// more, valid or with a character outside the alphabet (escaped by the
// tree or not, a character of several bytes, one cut at a batch's end)
// before, at and after a batch boundary and among the last characters.
TEST_F(feeds_in_pieces, an_image_in_pieces_is_the_image_decoded_at_once) {
    std::size_t const batch = inline_image_decoder::batch_size;
    std::string bytes;
    for (std::size_t i = 0; i < 3 * batch; ++i) bytes += static_cast<char>(i * 7 + i / 251);
    std::string const text = kerrow::b64encode(bytes);
    std::vector<std::string> texts;
    for (std::size_t size : {std::size_t(0), std::size_t(4), batch - 4, batch, 2 * batch, 3 * batch})
        for (std::size_t more = 0; more < 4; ++more) texts.push_back(text.substr(0, size + more));
    std::string const two = text.substr(0, 2 * batch + 2);
    for (std::string const odd : {"\n", " ", "&", "<", "\xc3\xa9", "\xe2\x82\xac", "\xff", "="}) {
        for (std::size_t at : {std::size_t(0), std::size_t(5), batch - 2, batch - 1, batch, batch + 1, 2 * batch - 1,
                               two.size() - 1, two.size()}) {
            std::string t = two;
            t.insert(at, odd);
            texts.push_back(t);
        }
    }
    texts.push_back(two.substr(0, batch - 1) + "\xe2\x82\xac" + two.substr(batch - 1));
    texts.push_back(std::string(batch - 4, 'Q') + "QQ==" + "TWFu");
    texts.push_back("TWFu\nTWFu");
    int n = 0;
    for (std::string const& t : texts) {
        std::string const path = "/images/i" + std::to_string(n++);
        trevo::node const first = host.with_document([&](trevo::node const& root) {
            trevo::node const image = tu::acquire_entry(root, path);
            image->insert_before(host.document()->create_text_node(t), trevo::node());
            return trevo::node(image->first_child());
        });
        SCOPED_TRACE(path + ", " + std::to_string(t.size()) + " characters");
        trevo::document_lock lock(host.document());
        EXPECT_EQ(decoded_in_pieces(first), decoded_at_once(first));
    }
    // Markup is never base-64.
    trevo::node const markup = host.with_document([&](trevo::node const& root) {
        trevo::node const image = tu::acquire_entry(root, "/images/markup");
        image->insert_before(host.document()->create_element("b"), trevo::node());
        return trevo::node(image->first_child());
    });
    trevo::document_lock lock(host.document());
    decoding const refused = decoded_at_once(markup);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(decoded_in_pieces(markup), refused);
}

// The decoding reads a snapshot of the text: a change after it began does
// not reach it; the answer is image/jpeg from the start.
TEST_F(feeds_in_pieces, an_image_is_the_text_as_it_was_when_asked_for) {
    std::string bytes(3 * inline_image_decoder::batch_size, 'x');
    trevo::node const first = host.with_document([&](trevo::node const& root) {
        trevo::node const image = tu::acquire_entry(root, "/images/one");
        image->insert_before(host.document()->create_text_node(kerrow::b64encode(bytes)), trevo::node());
        return trevo::node(image->first_child());
    });
    boost::asio::io_context loop;
    auto rep = std::make_shared<recording_reply>();
    {
        trevo::document_lock lock(host.document());
        answer_in_pieces(loop, start_inline_image(first), rep, nullptr, kerrow::http::mime_type("image", "jpeg"),
                         one_step);
    }
    EXPECT_EQ(rep->status_code, 200);
    EXPECT_EQ(rep->type_text, "image/jpeg");
    host.with_document([&](trevo::node const&) {
        first->value("TWFu");
        return 0;
    });
    loop.run();
    EXPECT_EQ(rep->body_stream.str(), bytes);
}

// -- early ends ---------------------------------------------------------------------

// A feed that never ends: one more piece each time.
struct endless_feed : feed_in_pieces {
    tollary::trevo::document document() const override { return {}; }
    bool write_piece(std::chrono::microseconds) override { return false; }
    std::string take() override { return "never whole"; }
};

// What an answer in pieces, an answer after pieces and a tag in pieces do
// with their reply (or the tag's callback) when their chain ends early.
struct early_end {
    tollary::trevo::scoped_document scope;
    std::shared_ptr<recording_reply> rep = std::make_shared<recording_reply>();
    int tags = 0;
    std::string tag_error;

    void start(boost::asio::io_context& loop, int which) {
        switch (which) {
        case 0:
            answer_in_pieces(loop, std::make_shared<endless_feed>(), rep, nullptr, kerrow::http::mime::atom_feed,
                             feed_pieces);
            break;
        case 1:
            answer_after_pieces(
                loop, scope.document(), [](auto) { return false; }, rep,
                [](kerrow::http::reply& r) { kerrow::http::reply_start(r, 200, kerrow::http::mime::text_plain); },
                index_pieces);
            break;
        case 2:
            tag_in_pieces(loop, std::make_shared<endless_feed>(), nullptr, std::make_shared<tagged_text>(),
                          [this](std::string, std::exception_ptr error) {
                              ++tags;
                              try {
                                  if (error) std::rethrow_exception(error);
                              } catch (std::exception const& e) {
                                  tag_error = e.what();
                              } catch (...) {
                                  tag_error = "something";
                              }
                          },
                          entry_pieces);
            break;
        }
    }
};

char const* const early_ends[] = {"answer in pieces", "answer after pieces", "tag in pieces"};

// The loop goes with the next piece queued: the chain is dropped. The
// answer is then the error, never the 200 set when the work began, and a
// tag's callback is called (once), never left waiting. (Which error: the
// runner's for a chain it drops, else pieces_ended_early.)
TEST(answers_in_pieces, a_chain_dropped_before_its_end_fails_its_answer) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(early_ends[which]);
        early_end e;
        {
            boost::asio::io_context loop;
            e.start(loop, which);
            EXPECT_EQ(e.tags, 0);
        }
        if (which == 2) {
            EXPECT_EQ(e.tags, 1);
            EXPECT_NE(e.tag_error, "");
            continue;
        }
        EXPECT_EQ(e.rep->status_code, 500);
        std::string const body = e.rep->body_stream.str();
        EXPECT_EQ(body.rfind("Exception caught: ", 0), 0u) << body;
        EXPECT_GT(body.size(), std::string("Exception caught: ").size()) << body;
    }
}

// Whatever a chain ends with (a piece's, or its end's: an exception of the
// library, a client error, anything thrown), the answer is its error.
TEST(answers_in_pieces, any_error_of_a_chain_is_its_answer) {
    struct row {
        char const* what;
        std::function<void()> fail;
        int status;
        std::string text;
    } const rows[] = {
        {"an exception", [] { throw std::runtime_error("gone"); }, 500, "Exception caught: gone"},
        {"a client error", [] { throw kerrow::http::client_error("409", "Conflict", "taken"); }, 409, "taken"},
        {"anything", [] { throw 7; }, 500, "Exception caught: unknown exception"},
    };
    // The runner's line of each failure goes here.
    memory_logger log;
    kerrow::scoped_logger_context const context{log.logger};
    for (auto const& r : rows)
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::string(r.what) + ", " + early_ends[which]);
            kerrow::piece_sizes& sizes = which == 0 ? feed_pieces : which == 1 ? index_pieces : entry_pieces;
            scoped_piece_sizes const scoped(sizes);
            scoped->between = r.fail;
            early_end e;
            boost::asio::io_context loop;
            e.start(loop, which);
            loop.run();
            if (which == 2) {
                EXPECT_EQ(e.tags, 1);
                EXPECT_NE(e.tag_error, "");
                continue;
            }
            EXPECT_EQ(e.rep->status_code, r.status);
            EXPECT_EQ(e.rep->body_stream.str(), r.text);
        }
}

// -- the server's checks ------------------------------------------------------------

// A feed of three pieces on the server's loop.
class pieces_resource : public kerrow::http::terminal_resource {
public:
    explicit pieces_resource(boost::asio::io_context& loop) : terminal_resource(kerrow::http::GET), loop_(loop) {}
    void get(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) override {
        struct three : feed_in_pieces {
            int left = 3;
            std::string text = "<feed>";
            tollary::trevo::document document() const override { return {}; }
            bool write_piece(std::chrono::microseconds) override {
                text += "<p/>";
                return --left == 0;
            }
            std::string take() override { return text + "</feed>"; }
        };
        answer_feed_in_pieces(loop_, std::make_shared<three>(), rep, nullptr, feed_pieces);
    }

private:
    boost::asio::io_context& loop_;
};

// The session looks at the Accept field once the resource's call returns:
// an answer still in pieces then is refused as the same answer written at
// once would be.
TEST(answers_in_pieces, meet_the_accept_check_as_answers_written_at_once) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    auto root = std::make_shared<kerrow::http::mount_lookup>();
    root->mount("pieces", kerrow::http::mk_item(new pieces_resource(io)));
    memory_logger log;
    api::server_settings settings{root, "Tollary/1", kerrow::net::URI("http://example:8580"), std::nullopt, 2,
                                  log.logger};
    auto const listener =
        api::make_beast_webhall(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), settings);
    boost::system::error_code ec;
    listener->start(ec);
    ASSERT_FALSE(ec) << ec.message();
    std::thread thread([&] { io.run(); });
    auto const port = listener->local_port();
    auto const get = [&](std::string const& accept) {
        return run_http_raw(port, "GET /pieces HTTP/1.1\r\nHost: h\r\nAccept: " + accept + "\r\nConnection: close\r\n\r\n")
            .received;
    };
    std::string const refused = get("text/plain");
    EXPECT_EQ(statuses(refused), std::vector<int>{406}) << refused;
    EXPECT_NE(refused.find("Reply content-type: application/atom+xml;type=feed"), std::string::npos) << refused;
    std::string const fitting = get("application/atom+xml");
    EXPECT_EQ(statuses(fitting), std::vector<int>{200}) << fitting;
    EXPECT_NE(fitting.find("\r\n\r\n<feed><p/><p/><p/></feed>"), std::string::npos) << fitting;
    boost::asio::post(io, [&] { listener->stop(); });
    work.reset();
    boost::asio::post(io, [&] { io.stop(); });
    thread.join();
}

} // namespace
