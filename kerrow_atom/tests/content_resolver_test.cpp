#include "kerrow_atom/content_resolver.hpp"

#include <gtest/gtest.h>

#include "fake_poller.hpp"

namespace {

using namespace atom_test;
using kerrow::atom::atom_document_content_resolver;
using kerrow::atom::is_unknown_content;

struct listener : kerrow::atom::content_resolver_listener {
    std::vector<std::string> locations;
    void content_resolved(http::response const&, std::string const& location) override { locations.push_back(location); }
};

struct resolver_fixture : testing::Test {
    std::shared_ptr<fake_poller> poller = std::make_shared<fake_poller>();
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(log);
        return l;
    }();
    atom_document_content_resolver resolver{poller, logger};
    std::shared_ptr<listener> heard = std::make_shared<listener>();
};

TEST_F(resolver_fixture, plain_and_tagged_requests) {
    resolver.resolve(heard, "a", "", "http://h/a", "text/plain");
    ASSERT_EQ(poller->polls.size(), 1u);
    EXPECT_EQ(poller->polls[0].req.method, "GET");
    EXPECT_EQ(poller->polls[0].req.headers.count("If-Match"), 0u);
    EXPECT_TRUE(resolver.is_resolving("a", "", "anything"));
    resolver.resolve(heard, "a", "", "http://h/a2", "text/plain"); // replaces the first plain fetch
    EXPECT_EQ(poller->running(), 2u); // the fake's first handle is only released
    resolver.cancel_resolving_item("a", "", "");
    EXPECT_EQ(*poller->polls[1].disposed, 1);
    EXPECT_EQ(*poller->polls[0].disposed, 0);
    EXPECT_FALSE(resolver.is_resolving("a", "", ""));

    resolver.resolve(heard, "b", "\"t1\"", "http://h/b", "");
    EXPECT_EQ(poller->polls.back().req.headers["If-Match"], "\"t1\"");
    EXPECT_TRUE(resolver.is_resolving("b", "\"t1\"", "http://h/b"));
    EXPECT_FALSE(resolver.is_resolving("b", "\"t1\"", "http://h/other"));
    EXPECT_FALSE(resolver.is_resolving("b", "\"t2\"", "http://h/b"));
    EXPECT_FALSE(resolver.is_resolving("b", "", "http://h/b"));
}

TEST_F(resolver_fixture, cancelling_b_of_three_leaves_c) {
    resolver.resolve(heard, "x", "A", "http://h/a", "");
    resolver.resolve(heard, "x", "B", "http://h/b", "");
    resolver.resolve(heard, "x", "C", "http://h/c", "");
    resolver.cancel_resolving_item("x", "B", "");
    EXPECT_EQ(poller->running(), 3u); // an empty location removes nothing
    resolver.cancel_resolving_item("x", "B", "http://h/b");
    EXPECT_EQ(*poller->polls[0].disposed, 1);
    EXPECT_EQ(*poller->polls[1].disposed, 1);
    EXPECT_EQ(*poller->polls[2].disposed, 0);
    EXPECT_TRUE(resolver.is_resolving("x", "C", "http://h/c"));
    EXPECT_FALSE(resolver.is_resolving("x", "A", "http://h/a"));
    resolver.cancel_resolving_item("nobody", "B", "http://h/b");
}

TEST_F(resolver_fixture, try_cancelling_ends_every_fetch_of_the_id) {
    resolver.resolve(heard, "x", "", "http://h/p", "");
    resolver.resolve(heard, "x", "A", "http://h/a", "");
    resolver.resolve(heard, "x", "B", "http://h/b", "");
    resolver.resolve(heard, "y", "A", "http://h/a", "");
    resolver.try_cancelling_content_resolving("x");
    EXPECT_EQ(poller->running(), 1u);
    EXPECT_FALSE(resolver.is_resolving("x", "", ""));
    EXPECT_TRUE(resolver.is_resolving("y", "A", "http://h/a"));
}

TEST_F(resolver_fixture, bad_port_records_nothing) {
    EXPECT_THROW(resolver.resolve(heard, "x", "", "http://h:port/", ""), kerrow::net::invalid_port_number_exception);
    EXPECT_TRUE(poller->polls.empty());
    EXPECT_FALSE(resolver.is_resolving("x", "", ""));
}

TEST_F(resolver_fixture, receiver_passes_usable_content_and_logs_the_rest) {
    resolver.resolve(heard, "x", "", "http://h/x", "stomp/type");
    auto receiver = poller->polls[0].receiver;
    receiver->on_response(atom_response("<entry/>", "application/atom+xml;type=feed"));
    EXPECT_TRUE(heard->locations.empty());
    EXPECT_NE(log->text().find("Received unknown http content from resolving unknown stomp message content. "
                               "request location: http://h/x\ncontent-type: application/atom+xml;type=feed\n"
                               "stomp-content-type: stomp/type\nhttp response: 200\nAtom document: \n<entry/>\n"),
              std::string::npos)
        << log->text();
    receiver->on_response(atom_response("<entry/>"));
    EXPECT_EQ(heard->locations, std::vector<std::string>{"http://h/x"});
    receiver->on_error("refused");
    EXPECT_NE(log->text().find("HTTP operation failed from unknown content resolving. Reason: refused"),
              std::string::npos);
    heard.reset();
    auto before = log->text();
    receiver->on_response(atom_response("<entry/>")); // a gone listener: no call, no line
    EXPECT_EQ(log->text(), before);
}

TEST(is_unknown_content, table) {
    struct row {
        char const* type;
        char const* body;
        bool unknown;
    } const rows[] = {
        {"application/atom+xml;type=entry", "", true},
        {"application/atom+xml;type=feed", "x", true},
        {"application/atom+xml;type=entry", "x", false},
        {"application/atom+xml; type=entry", "x", false},
        {"application/atom+xml", "x", true},
        {"text/xml; application/atom+xml;type=entry", "x", false},
        {"type=entry;application/atom+xml;", "x", true},
        {"", "x", true},
    };
    for (auto const& r : rows) EXPECT_EQ(is_unknown_content(r.type, r.body), r.unknown) << r.type;
}

} // namespace
