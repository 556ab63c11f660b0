// A piece of a door's work that throws, in a real engine over a real
// connection: the door's piece sizes make every piece a step, and their
// `between` throws after the first piece. The request is answered with the
// error status (the runner's failure logged once), nothing is changed, and
// the next request on the same connection is answered.

#include "http_fixture.hpp"
#include "raw_connection.hpp"

#include "kerrow/core/base64.hpp"
#include "kerrow/http/errors.hpp"
#include "webhall_core/piece_sizes.hpp"

#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace tu = tollary::trevo::treeutil;
namespace wh = tollary::plugin::webhall;
using webhall_test::response;

// The show, a directory of shows enough to be indexed, an image of three
// batches.
std::string document() {
    std::string shows;
    for (int i = 0; i < 1200; ++i)
        shows +=
            "<entry name=\"Show" + std::to_string(i) + ".show\">/storage/shows/guid-" + std::to_string(i) + "</entry>";
    return webhall_test::served_show(
        "<ec_directory id=\"directory\"/><show id=\"show\"/><inline_image id=\"image\"/>"
        "<fs_directory id=\"files\" path=\"$(WRITABLE_DATA_DIRECTORY)\" list_contents=\"true\"/>",
        "<directory><shows>" + shows + "</shows></directory><entry name=\"images\"><entry name=\"one\">" +
            kerrow::b64encode(std::string(3 * 4096, 'x')) + "</entry></entry>");
}

std::string const atom_ns = "http://www.w3.org/2005/Atom";

std::string feed_of_two() {
    std::string const entry = "<entry><id>urn:e</id><title>E</title><updated>2026-01-01T00:00:00Z</updated>"
                              "<category term=\"group\" scheme=\"http://www.morvane.com/schema/plexo/types\"/></entry>";
    return "<feed xmlns=\"" + atom_ns + "\"><id>f</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>" + entry +
           entry + "</feed>";
}

std::string reorder_of_two() {
    std::string const url = "<url>http://h/element_collection/p/elements/";
    return "<reorder xmlns=\"http://www.morvane.com/schema/2018/atom-patch\"><entries>" + url + "1</url>" + url +
           "nodata</url></entries><destination><bottom/></destination></reorder>";
}

struct door {
    char const* name;
    kerrow::piece_sizes& sizes;
    std::string method, path, type, body;
    std::string extra_field = {}; // with its CR LF
};

std::vector<door> doors() {
    std::string const feed_type = "application/atom+xml;type=feed";
    return {
        {"element_collection_feed", wh::feed_pieces, "GET", "/element_collection/p/", "", ""},
        {"hierarchy_feed_tag", wh::feed_pieces, "GET", "/hierarchy_collection/p/", "", ""},
        {"entry_tag", wh::entry_pieces, "GET", "/element_collection/p/elements/c", "", ""},
        {"member_content_tag", wh::entry_pieces, "GET", "/element/p/elements/c", "", ""},
        {"directory_feed", wh::entry_feed_pieces, "GET", "/directory/shows/", "", ""},
        {"show_index", wh::index_pieces, "GET", "/show/guid-7", "", ""},
        {"inline_image", wh::image_pieces, "GET", "/image/images/one", "", ""},
        {"folder_listing", wh::folder_listing_pieces, "GET", "/files/", "", ""},
        {"reorder_patch", wh::reorder_pieces, "PATCH", "/hierarchy_collection/p/",
         "application/vnd.morvane.atom-reorder+xml", reorder_of_two()},
        {"post_of_a_feed", wh::feed_post_pieces, "POST", "/element_collection/p", feed_type, feed_of_two()},
        {"put_of_a_feed", wh::feed_put_pieces, "PUT", "/element_collection/p/elements/c/", feed_type, feed_of_two()},
    };
}

struct thrown {
    char const* name;
    std::function<void()> fail;
    int status;
    char const* body;
};

std::vector<thrown> throws() {
    return {
        {"an_exception", [] { throw std::runtime_error("a piece failed"); }, 500, "Exception caught: a piece failed"},
        {"a_client_error", [] { throw kerrow::http::client_error("409", "Conflict", "taken meanwhile"); }, 409,
         "taken meanwhile"},
        {"anything", [] { throw 7; }, 500, "Exception caught: unknown exception"},
    };
}

class failing_pieces : public webhall_test::webhall_fixture, public ::testing::WithParamInterface<int> {
protected:
    // Where work without a logger of its own logs (the program's log, as
    // the scheduler sets it).
    failing_pieces() : webhall_fixture(document()) { kerrow::set_fallback_logger_context(host.logger()); }
    ~failing_pieces() override { kerrow::set_fallback_logger_context(nullptr); }

    std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi(host.text("/scheduler/webhall/opened_port"))); }

    std::string tree() {
        return host.with_document(
            [&](auto const&) { return tu::element_to_xml(tu::get_entry(host.document().as_node(), "/p")); });
    }

    // The door's request on a connection of its own, the first `between`
    // of its pieces throwing as `t` does; then the next request on the
    // same connection.
    struct outcome {
        response failed;
        int betweens = 0; // until the answer
        response next;
        bool open = false;
    };
    outcome fail_once(door const& d, thrown const& t) {
        webhall_test::scoped_piece_sizes const sizes(d.sizes);
        sizes->piece_time = std::chrono::microseconds(0);
        outcome o;
        int betweens = 0;
        sizes->between = [&] {
            if (++betweens == 1) t.fail();
        };
        webhall_test::raw_connection connection(host, port());
        std::string const host_field = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        std::string fields = host_field + d.extra_field;
        if (!d.type.empty()) fields += "Content-Type: " + d.type + "\r\n";
        if (!d.body.empty() || d.method != "GET") fields += "Content-Length: " + std::to_string(d.body.size()) + "\r\n";
        connection.send(d.method + " " + d.path + " HTTP/1.1\r\n" + fields + "\r\n" + d.body);
        o.failed = connection.next_answer();
        o.betweens = betweens;
        connection.send("GET /element_collection/p/elements/1 HTTP/1.1\r\n" + host_field + "\r\n");
        o.next = connection.next_answer();
        o.open = connection.open();
        return o;
    }
};

// The cases of a table of doors, each door with each kind of error.
door door_of(std::vector<door> const& doors, int param) { return doors[param / throws().size()]; }
thrown thrown_of(int param) { return throws()[param % throws().size()]; }
std::string case_name(std::vector<door> const& doors, int param) {
    return std::string(door_of(doors, param).name) + "_" + thrown_of(param).name;
}

TEST_P(failing_pieces, the_request_fails_and_the_next_one_on_its_connection_is_answered) {
    thrown const t = thrown_of(GetParam());
    std::string const before = tree();
    outcome const o = fail_once(door_of(doors(), GetParam()), t);
    EXPECT_EQ(o.failed.status, t.status) << o.failed.head << o.failed.body;
    EXPECT_EQ(o.failed.body, t.body);
    EXPECT_EQ(o.betweens, 1) << "the work ended at the failure";
    EXPECT_EQ(host.log_count("Exception in a piece of"), 1u) << host.log();
    EXPECT_TRUE(tree() == before) << "nothing changed";
    EXPECT_EQ(o.next.status, 200) << o.next.head << o.next.body;
    EXPECT_TRUE(o.open);
}

INSTANTIATE_TEST_SUITE_P(doors, failing_pieces,
                         ::testing::Range(0, static_cast<int>(doors().size() * throws().size())),
                         [](auto const& info) { return case_name(doors(), info.param); });

// Answers made in pieces after their change was made (the answer of a
// POST, a reorder asking for the feed): the change stands, the
// answer fails as its pieces did (any kind of error), and carries nothing
// set for the answer it was to be (the Location of a created or reordered
// collection); the next request on the connection is answered.
std::vector<door> late_doors() {
    return {
        {"post_answer", wh::entry_pieces, "POST", "/element_collection/p", "application/atom+xml;type=feed",
         feed_of_two()},
        {"reorder_feed_answer", wh::feed_pieces, "PATCH", "/hierarchy_collection/p/",
         "application/vnd.morvane.atom-reorder+xml", reorder_of_two(), "Prefer: return=representation\r\n"},
    };
}

class failing_answers : public failing_pieces {};

TEST_P(failing_answers, the_change_stands_and_the_answer_is_the_error_alone) {
    thrown const t = thrown_of(GetParam());
    std::string const before = tree();
    outcome const o = fail_once(door_of(late_doors(), GetParam()), t);
    EXPECT_EQ(o.failed.status, t.status) << o.failed.head << o.failed.body;
    EXPECT_EQ(o.failed.body, t.body);
    EXPECT_EQ(o.failed.header("Location"), "") << o.failed.head;
    EXPECT_EQ(o.failed.header("Content-Type"), "text/html") << o.failed.head;
    EXPECT_EQ(o.betweens, 1) << "the work ended at the failure";
    EXPECT_TRUE(tree() != before) << "the change was made before the answer";
    EXPECT_EQ(o.next.status, 200) << o.next.head << o.next.body;
    EXPECT_TRUE(o.open);
}

INSTANTIATE_TEST_SUITE_P(doors, failing_answers,
                         ::testing::Range(0, static_cast<int>(late_doors().size() * throws().size())),
                         [](auto const& info) { return case_name(late_doors(), info.param); });

} // namespace
