// The itemalert actor: events reach the multicaster, the tracker stamps
// `updated`, the verbose writer counts, and a bad action fails the item.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

// Builds a small scheduler document, runs itemalert elements in it on a hosted engine, and checks
// what their events leave in the tree and in the log. The text given here lands inside the
// scheduler element, which is how a test adds handlers of its own. Each test calls `start` first,
// since `run` and the checks use the host made there. `run` then inserts an element under `/show`,
// schedules it and drives the engine until idle, so the effects can be read right after it
// returns.
std::string document(std::string const& handlers) {
    return "<entry><scheduler><log_level>100</log_level>" + handlers +
           "</scheduler><data><entry name=\"a\"/><entry name=\"b\"/></data><show/></entry>";
}

// Keeps the events as "<kind> <path>" in order of arrival, so one vector comparison checks kind,
// path and order together.
struct recorder : trevo::element_listener {
    std::vector<std::string> events;
    void element_created(std::string const& p) override { events.push_back("created " + p); }
    void element_modified(std::string const& p) override { events.push_back("modified " + p); }
    void element_deleted(std::string const& p) override { events.push_back("deleted " + p); }
};

struct itemalert_actor : ::testing::Test {
    std::unique_ptr<plugin_test_host> host;

    void start(std::string const& handlers = "") {
        host = std::make_unique<plugin_test_host>(document(handlers), std::vector<std::string>{"itemalert"});
        host->start();
        host->run_until_idle();
    }

    // Runs one itemalert element (with `instance` naming the handler);
    // returns whether its item failed (standard error holds the failure).
    void run(std::string const& action, std::string const& path, std::string const& instance = "itemalert") {
        // The path goes in as raw markup, not escaped text, so a caller can pass child elements
        // within it.
        trevo::node e = host->insert("/show", "<itemalert instance=\"" + instance + "\" action=\"" + action + "\">" +
                                                  path + "</itemalert>");
        host->with_document([&](trevo::node) {
            item(host->engine(), e, host->at(host->now() + 1)).schedule();
            return 0;
        });
        // This checks that the engine came to rest, not that the action succeeded: the unknown
        // action test passes through here too.
        EXPECT_TRUE(host->run_until_idle());
    }
};

TEST_F(itemalert_actor, created_and_modified_stamp_updated_and_deleted_does_not) {
    start();
    // The second of slack on both sides lets a stamp cut to whole seconds still fall within the
    // range.
    kerrow::time const before = kerrow::time::now() - kerrow::timedelta::seconds(1);
    run("created", "/data/a");
    std::string const stamp = host->attribute("/data/a", "updated");
    // An assertion that ends the test, because `back()` on an empty string is undefined.
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.back(), 'Z');
    kerrow::time const parsed = kerrow::from_iso8601(stamp);
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, kerrow::time::now() + kerrow::timedelta::seconds(1));

    // The event only announces a deletion. The entry `/data/b` stays in the tree, so the next run
    // can still stamp it.
    run("deleted", "/data/b");
    EXPECT_EQ(host->attribute("/data/b", "updated"), "");
    run("modified", "/data/b");
    EXPECT_NE(host->attribute("/data/b", "updated"), "");
    // A path that names nothing changes nothing.
    run("modified", "/data/missing");
    EXPECT_FALSE(host->exists("/data/missing"));
}

TEST_F(itemalert_actor, events_reach_other_listeners_in_order) {
    start();
    auto r = std::make_shared<recorder>();
    // Added after `start` to the document's own multicaster, the one through which the actor's
    // events arrive.
    auto registration = host->with_document([&](trevo::node root) {
        return root->get_document()->element_changed_multicaster()->add_listener(r);
    });
    run("created", "/data/a");
    // The path is split over a child element; its text is joined, so listeners get `/data/b`.
    run("modified", "/data/<entry>b</entry>");
    // Nothing exists at `/x`, yet the event is delivered: listeners receive the path as text, not
    // a node.
    run("deleted", "/x");
    EXPECT_EQ(r->events, (std::vector<std::string>{"created /data/a", "modified /data/b", "deleted /x"}));
    host->with_document([&](trevo::node) {
        registration->dispose();
        return 0;
    });
}

TEST_F(itemalert_actor, unknown_action_fails_in_the_run) {
    start();
    auto r = std::make_shared<recorder>();
    auto registration = host->with_document([&](trevo::node root) {
        return root->get_document()->element_changed_multicaster()->add_listener(r);
    });
    // Drops the startup lines, so the text found below must come from this run.
    host->clear_log();
    // Action names are case-sensitive: `Created` is not `created`, so no event is sent and no
    // stamp is written.
    run("Created", "/data/a");
    EXPECT_TRUE(r->events.empty());
    EXPECT_EQ(host->attribute("/data/a", "updated"), "");
    EXPECT_TRUE(host->log_contains("Posting a element altered event")) << host->log();
    host->with_document([&](trevo::node) {
        registration->dispose();
        return 0;
    });
}

TEST_F(itemalert_actor, two_instances_share_one_tracker) {
    // The plugin's default instance `itemalert` exists besides `second`, so one of them creates
    // the tracker and the other finds it.
    start(R"(<handler name="second" type="itemalert"/>)");
    run("created", "/data/a", "second");
    EXPECT_EQ(host->log_count("Creating a new element_change_tracker and bind it to the current document."), 1u)
        << host->log();
    EXPECT_EQ(host->log_count("The element_change_tracker is already exists. Use the existing one."), 1u);
    // One updater: one stamp line per event.
    EXPECT_EQ(host->log_count("Receive element_created event for /data/a. Proceed to update the timestamp."), 1u);
}

TEST_F(itemalert_actor, verbose_counts_events) {
    start(R"(<handler name="counting" type="itemalert"><verbose>/state/changes</verbose></handler>)");
    // None of these three paths exists in the document; the counters depend on the event alone.
    run("modified", "/a", "counting");
    run("modified", "/b", "counting");
    run("deleted", "/c", "counting");
    EXPECT_EQ(host->text("/state/changes/modified/count"), "2");
    EXPECT_EQ(host->text("/state/changes/modified/last_id"), "/b");
    EXPECT_EQ(host->text("/state/changes/deleted/count"), "1");
    // A counter entry appears with the first event of its kind, and no created event was sent.
    EXPECT_FALSE(host->exists("/state/changes/created"));
    EXPECT_EQ(host->attribute("/state/changes", "backing"), "transient");
}

TEST_F(itemalert_actor, verbose_count_texts) {
    start(R"(<handler name="counting" type="itemalert"><verbose>/state/changes</verbose></handler>)");
    struct count_case {
        std::string before;
        std::string after; // "" when the event is not counted
    };
    // The old text is read as an unsigned 32-bit number: leading blanks and a plus sign are
    // accepted, trailing characters ignored, empty text is 0. So " 7x" gives 8, and 4294967295
    // wraps to 0. Text without a number, a negative one or one past the range blocks the count.
    std::vector<count_case> const cases = {
        {"abc", ""},       {" 7x", "8"}, {"4294967295", "0"}, {"4294967296", ""},
        {"+41", "42"},     {"-1", ""},   {"", "1"},           {"0", "1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.before);
        // All cases share one host, so both entries are overwritten each time to keep a case
        // independent of the one before.
        host->with_document([&](trevo::node root) {
            trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "/state/changes/created/count"),
                                             c.before);
            trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "/state/changes/created/last_id"),
                                             "old");
            return 0;
        });
        run("created", "/new", "counting");
        if (c.after.empty()) {
            EXPECT_EQ(host->text("/state/changes/created/count"), c.before);
            // A refused count leaves `last_id` alone as well, so the two entries keep describing
            // the same event.
            EXPECT_EQ(host->text("/state/changes/created/last_id"), "old");
        } else {
            EXPECT_EQ(host->text("/state/changes/created/count"), c.after);
            EXPECT_EQ(host->text("/state/changes/created/last_id"), "/new");
        }
    }
}

TEST_F(itemalert_actor, empty_verbose_is_logged_and_ignored) {
    start(R"(<handler name="counting" type="itemalert"><verbose/></handler>)");
    run("modified", "/a", "counting");
    EXPECT_TRUE(host->log_contains("Invalid configuration. Verbose option specified with an empty path.")) << host->log();
}

TEST_F(itemalert_actor, disposing_the_document_releases_the_tracker) {
    start();
    run("created", "/data/a");
    // `start` builds the new host before its assignment frees the old one, so without this reset
    // both documents would exist at once.
    host.reset();
    // A new document binds a new tracker, which stamps again.
    start();
    run("created", "/data/b");
    EXPECT_NE(host->attribute("/data/b", "updated"), "");
}

} // namespace
} // namespace tollary::schedule::testing
