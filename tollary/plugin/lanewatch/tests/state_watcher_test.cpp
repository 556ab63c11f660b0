/*
 * Checks when the watcher asks for a feed or an entry to be published, and what the two content
 * builders return for one. The first fixture shares one state between the watcher and the test and
 * records the publications in order, so a step is a change followed by take(). One test edits a
 * document that a layer points into, a change that does not go through the state. The second
 * fixture has no watcher: it runs the builders over a table and checks header, body and log.
 */
#include "lanewatch/monitor.hpp"
#include "lanewatch/state_watcher.hpp"

#include "lanewatch_core/channels.hpp"

#include "kerrow/testing/xmllint.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

#include "locked_xml_document.hpp"

namespace {

using namespace tollary::plugin::lanewatch;
namespace trevo = tollary::trevo;

// What the watcher asked to publish: "P" or "P/C".
struct published {
    std::vector<std::string> calls;
    // The returned function keeps this object's address, so the recorder has to stay in place and
    // outlive the watcher that calls it.
    state_watcher::publish_function function() {
        return [this](destination_components const& d) {
            calls.push_back(d.profile + (d.channel ? "/" + *d.channel : std::string()));
        };
    }
    // Hands over the calls and leaves the list empty, so each expectation sees only what happened
    // since the previous take().
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using names = std::vector<std::string>;

// The tests make their watcher as a local, which is destroyed before these members, so `out` is
// still there for its last call.
struct state_watcher_test : testing::Test {
    std::shared_ptr<state> s = std::make_shared<state>();
    published out;
};

TEST_F(state_watcher_test, profiles_channels_and_layers) {
    state_watcher w(s, out.function());
    profile_state& p = add_profile(*s, "P").first;
    EXPECT_EQ(out.take(), (names{"P"}));
    add_channel(p, "A");
    EXPECT_EQ(out.take(), (names{"P"}));
    add_channel(p, "B");
    EXPECT_EQ(out.take(), (names{"P"}));
    channel_layer(p.channels.at("A"), 1).set(empty_state{});
    // A layer change touches two documents: the profile's feed comes first, then the channel's own
    // entry. Adding a channel gave the feed alone.
    EXPECT_EQ(out.take(), (names{"P", "P/A"}));
    // Each level keeps one pending callback: a second change is heard too.
    channel_layer(p.channels.at("A"), 1).set(empty_state{});
    channel_layer(p.channels.at("B"), 3).set(unknown_state{});
    // Nothing is merged: two changes before one take() give two pairs, in the order of the
    // changes.
    EXPECT_EQ(out.take(), (names{"P", "P/A", "P", "P/B"}));
    // This layer has changed twice by now. A longer list would publish one change several times,
    // an empty one would miss the next.
    EXPECT_EQ(p.channels.at("A").middle.callbacks.size(), 1u);
    EXPECT_EQ(p.callbacks.size(), 1u);
    EXPECT_EQ(s->callbacks.size(), 1u);
    // A channel that leaves: only the feed.
    remove_channel(p, "B");
    EXPECT_EQ(out.take(), (names{"P"}));
    // A profile that leaves: its feed says so.
    remove_profile(*s, "P");
    EXPECT_EQ(out.take(), (names{"P"}));
    // The state's own list still has its callback, so a profile added later can be heard. `p`
    // referred to the removed profile and is not read again.
    EXPECT_EQ(s->callbacks.size(), 1u);
}

TEST_F(state_watcher_test, channels_older_than_the_watcher_are_followed) {
    profile_state& p = add_profile(*s, "P").first;
    add_channel(p, "A");
    state_watcher w(s, out.function());
    channel_layer(p.channels.at("A"), 0).set(empty_state{});
    // There is no take() since the watcher was made, so this also shows that making it publishes
    // nothing.
    EXPECT_EQ(out.take(), (names{"P", "P/A"}));
    // A profile that arrives with its channels.
    profile_state q;
    add_channel(q, "C");
    s->profiles.emplace("Q", std::move(q));
    // The profile went straight into the map, not through add_profile, so the test runs the
    // callbacks itself.
    run_and_clear_callbacks(s->callbacks);
    // Only the feed is published for the arrival, not the channel C that came along; the next
    // change shows that C is followed all the same.
    EXPECT_EQ(out.take(), (names{"Q"}));
    channel_layer(s->profiles.at("Q").channels.at("C"), 2).set(empty_state{});
    EXPECT_EQ(out.take(), (names{"Q", "Q/C"}));
}

// The three changes at the end cover the three levels: a layer, the channels of a profile, the
// profiles of the state.
TEST_F(state_watcher_test, nothing_after_the_watcher_is_gone) {
    profile_state& p = add_profile(*s, "P").first;
    add_channel(p, "A");
    {
        state_watcher w(s, out.function());
    }
    channel_layer(p.channels.at("A"), 1).set(empty_state{});
    add_channel(p, "B");
    add_profile(*s, "Q");
    EXPECT_TRUE(out.take().empty());
}

TEST_F(state_watcher_test, elements_the_layers_show_are_watched) {
    trevo_test::test_document d{R"(<entry><entry name="e"><entry name="x">1</entry></entry><entry name="f"/></entry>)"};
    profile_state& p = add_profile(*s, "P").first;
    add_channel(p, "A");
    state_watcher w(s, out.function());
    graphic_state g;
    // The layer names /e, while the edits below are made to its child /e/x: a change deeper inside
    // the shown element counts too.
    g.element = element_path(d.at("/e"));
    channel_layer(p.channels.at("A"), 1).set(std::move(g));
    // A later change in another layer must not lose the watch on the element that layer 1 shows.
    channel_layer(p.channels.at("A"), 2).set(unknown_state{});
    // Drops the calls of the two layer changes, so that the next take() holds those of the element
    // alone.
    out.take();
    trevo::treeutil::set_simple_text(d.at("/e/x"), "2");
    EXPECT_EQ(out.take(), (names{"P", "P/A"}));
    // Not rebuilt by the element itself: a second change is not heard.
    trevo::treeutil::set_simple_text(d.at("/e/x"), "3");
    EXPECT_TRUE(out.take().empty());
    // The next state change rebuilds, but the element changed already.
    channel_layer(p.channels.at("A"), 0).set(empty_state{});
    out.take();
    trevo::treeutil::set_simple_text(d.at("/e/x"), "4");
    EXPECT_TRUE(out.take().empty());
}

// --- content builders ---------------------------------------------------------------------

struct content_test : testing::Test {
    // With one profile and one channel in the state, /profiles/X and channel Z in the table are
    // the misses.
    state s;
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("test", 100);
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    content_test() {
        logger->set_log_target(log);
        add_channel(add_profile(s, "/profiles/P").first, "A");
    }
};

TEST_F(content_test, texts_types_and_links) {
    struct row {
        char const* profile;
        char const* channel; // null: the profile feed
        std::optional<std::string> base;
        std::string type;
        std::string body; // the plain texts, or a part of the document
        bool links;
    } const rows[] = {
        {"/profiles/X", nullptr, std::nullopt, "text/plain", "Profile '/profiles/X' not active", false},
        {"/profiles/X", "A", std::nullopt, "text/plain", "Profile '/profiles/X' is not active", false},
        {"/profiles/P", "Z", std::nullopt, "text/plain", "Could not find channel 'Z' in profile '/profiles/P'.", false},
        {"/profiles/P", "A", std::nullopt, "application/atom+xml;type=entry", "<title>A</title>", false},
        {"/profiles/P", nullptr, std::nullopt, "application/atom+xml;type=feed", "<title>P</title>", false},
        {"/profiles/P", nullptr, std::string("http://base.test/x"), "application/atom+xml;type=feed",
         "http://base.test/x/profiles/P/state", true},
        {"/profiles/P", nullptr, std::string("no uri"), "application/atom+xml;type=feed", "<title>P</title>", false},
        {"/profiles/P", nullptr, std::string("http://h/\"><x/>"), "application/atom+xml;type=feed", "<title>P</title>",
         false},
        {"/profiles/P", nullptr, std::string("/relative"), "application/atom+xml;type=feed", "<title>P</title>", false},
    };
    for (auto const& r : rows) {
        // The channel may be null, which must not reach a std::string, so "-" stands in for it.
        SCOPED_TRACE(std::string(r.profile) + " " + (r.channel ? r.channel : "-") + " " + r.base.value_or("-"));
        frame_content c = r.channel ? channel_entry_content(s, r.profile, r.channel, r.base, logger)
                                    : profile_feed_content(s, r.profile, r.base, "urn:uuid:x", logger);
        // The lines below index the first header, so a wrong count has to end the test here.
        ASSERT_EQ(c.headers.size(), 1u);
        EXPECT_EQ(c.headers[0].first, "content-type");
        EXPECT_EQ(c.headers[0].second, r.type);
        if (r.type == "text/plain") {
            EXPECT_EQ(c.body, r.body);
        } else {
            EXPECT_NE(c.body.find(r.body), std::string::npos) << c.body;
            // One base contains a quote and a tag; the document has to stay well-formed with it.
            EXPECT_EQ(kerrow::testing::xmllint_errors(c.body), "");
            // An Atom document has "http" in its namespace anyway, so it is "base.test" that shows
            // whether the base went into a link.
            EXPECT_EQ(c.body.find("http") != std::string::npos && c.body.find("base.test") != std::string::npos,
                      r.links);
        }
    }
    std::size_t ignored = 0;
    for (auto const& m : log->messages())
        if (m.level == 20 && m.text.find("Ignoring baseurl") != std::string::npos) ++ignored;
    // The log is not cleared between rows, so this is the sum over the table: one message each for
    // "no uri", the base with the tag and "/relative", none for a missing or usable base.
    EXPECT_EQ(ignored, 3u);
}

} // namespace
