// Plan documents, plan entries and the asset receivers against the media
// asset service peer, in the engine of the test host: what is sent, what
// the observers, trackers, provider and renewer hear.

#include "tarsel_core/asset_receivers.hpp"
#include "tarsel_core/atom_document_monitor.hpp"
#include "tarsel_core/distribution_plan_document.hpp"
#include "tarsel_core/http_client.hpp"
#include "tarsel_core/plan_entry.hpp"
#include "tarsel_core/response_dump.hpp"
#include "tarsel_core/service_document.hpp"

#include "plan_support.hpp"

#include "kerrow/testing/xmllint.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
using tollary::schedule::item;

// Runs the plan classes with a working HTTP client against the peer, while provider, renewer and
// Atom monitor are recorders on the common events log. Derived fixtures inherit both the peer's
// collection and the clean-up.
class plans : public host_test {
protected:
    plans() : host_test(100) {
        // These are made in the constructor body because they need peer and atom_monitor, whose
        // member initialisers have run by then.
        client = std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "u", "p", serializer,
                                                        host.logger(), peer.url("/service"));
        monitor = std::make_shared<dramsey3_atom_document_monitor>(serializer, atom_monitor);
        resolver = std::make_shared<dramsey3_publishingpoint_atom_id_resolver>(client);
        // The service document lists a single collection, /plans, under the distributionplan
        // category; that is where the creation tests expect the POST to go.
        peer.command(R"({"cmd":"service_document","path":"/service","workspaces":[[{"href":"{base}/plans",)"
                     R"("categories":[{"scheme":"http://www.morvane.com/schema/plexo/types",)"
                     R"("term":"distributionplan"}]}]]})");
        peer.command(R"({"cmd":"plan_collection","path":"/plans"})");
    }
    ~plans() override {
        // Document and entry are released under the document lock. settle() then runs while the
        // peer and the recorders still exist, since members are destroyed only after this body.
        locked([&] {
            document.reset();
            entry.reset();
        });
        host.settle();
    }
    template <class F>
    void locked(F f) {
        // with_document hands back the result of its callable, as request_item shows, so a void f
        // is wrapped with a dummy 0.
        host.with_document([&](auto const&) {
            f();
            return 0;
        });
    }
    // Each call also makes a new service document, so a collection found by an earlier plan
    // document is not carried over and the next creation asks /service again.
    std::shared_ptr<dramsey3_distribution_plan_document> make_document() {
        return std::make_shared<dramsey3_distribution_plan_document>(
            client, std::make_shared<dramsey3_service_document>(client, peer.url("/service"), host.logger()),
            provider, renewer, monitor, resolver, serializer, host.engine().shared_asyncore(), host.engine().get_timer(),
            host.logger());
    }
    // Makes an entry without posting a plan first, so a test can aim its bundle URI at any path of
    // the peer, such as /junk or /same.
    std::shared_ptr<dramsey3_distribution_plan_entry> make_entry(std::string const& bundle,
                                                                 std::string const& edit = "") {
        return std::make_shared<dramsey3_distribution_plan_entry>(
            bundle, edit.empty() ? peer.url("/plans/9") : edit, "2030-01-01T00:00:00Z", client, provider, renewer,
            monitor, resolver, serializer, host.engine().shared_asyncore(), host.logger());
    }
    // Tests call this inside locked(), so with_document is entered a second time on the same
    // thread and has to allow that.
    item request_item() {
        return host.with_document([&](auto const&) { return host.engine().create_context(settings); });
    }
    // Matches any line since the last clear, including old ones. To wait for a repeated event,
    // clear the log first or use a prefix that differs, such as "subscription 2"; otherwise the
    // earlier line satisfies the wait at once.
    bool heard(std::string const& prefix) {
        return settle_until([&] { return has_line_starting(events->all(), prefix); });
    }

    media_asset_peer peer;
    std::shared_ptr<dramsey3_http_client> client;
    std::shared_ptr<recording_provider> provider = std::make_shared<recording_provider>(events);
    std::shared_ptr<recording_renewer> renewer = std::make_shared<recording_renewer>(events);
    std::shared_ptr<recording_atom_monitor> atom_monitor = std::make_shared<recording_atom_monitor>(events);
    std::shared_ptr<dramsey3_atom_document_monitor> monitor;
    publishingpoint_resolver_ptr resolver;
    std::shared_ptr<dramsey3_distribution_plan_document> document;
    std::shared_ptr<dramsey3_distribution_plan_entry> entry;
};

TEST_F(plans, the_first_creation_asks_the_service_document_then_posts_later_ones_post_at_once) {
    document = make_document();
    auto first = std::make_shared<recording_plan_observer>(events, "first");
    // The points are added before create_entry, because the posted body lists those the document
    // knows by then.
    locked([&] {
        document->add_publishing_point("http://pp/b");
        document->add_publishing_point("http://pp/a?x=1&y=2");
        document->add_publishing_point("http://pp/b");
        document->create_entry(request_item(), first);
    });
    ASSERT_TRUE(heard("first created")) << host.log();
    auto const& log = peer.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method + " " + log[0].path, "GET /service");
    EXPECT_EQ(log[1].method + " " + log[1].path, "POST /plans");
    EXPECT_EQ(log[1].header("Content-type"), "application/atom+xml;type=entry");
    // Byte for byte, at the engine clock's time; in order, the duplicate
    // kept, the "&" escaped.
    std::string const body = log[1].body;
    // The time is read after the POST, so the comparison needs an engine clock that gives the same
    // text now as when the body was made.
    std::string const time = host.with_document([&](auto const&) {
        return kerrow::as_iso8601_utc(host.engine().get_timer()->now().system());
    });
    // The runs of spaces are part of the comparison: a change of layout fails here even if the XML
    // means the same.
    EXPECT_EQ(body,
              "<atom:entry xmlns:core=\"http://www.morvane.com/schema/core\"             "
              "xmlns:atom=\"http://www.w3.org/2005/Atom\">   <atom:title />   "
              "<atom:content type=\"application/vnd.morvane.distributionplan+xml\">       "
              "<mam:distributionplan xmlns:app=\"http://www.w3.org/2007/app\"                             "
              "xmlns:mam=\"http://www.morvane.com/schema/mam\"><mam:earliestuse>" +
                  time +
                  "</mam:earliestuse><mam:publishingpoint href=\"http://pp/b\"/>"
                  "<mam:publishingpoint href=\"http://pp/a?x=1&amp;y=2\"/><mam:publishingpoint href=\"http://pp/b\"/>"
                  "</mam:distributionplan></atom:content></atom:entry>");
    EXPECT_EQ(kerrow::testing::xmllint_errors(body), "");
    // The log shows the address as it was added, with a plain "&"; the escaping applies only to
    // the body.
    EXPECT_TRUE(host.log_contains("Adding pp to plan: http://pp/a?x=1&y=2\n"));
    // The entry made from the reply, its first renewal scheduled.
    ASSERT_EQ(first->entries.size(), 1u);
    // The observer receives the interface type; the cast reaches bundle_uri(), edit_uri() and
    // expires() of the concrete entry.
    auto created = std::dynamic_pointer_cast<dramsey3_distribution_plan_entry>(first->entries[0]);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->bundle_uri(), peer.url("/bundles/1"));
    EXPECT_EQ(created->edit_uri(), peer.url("/plans/1"));
    EXPECT_EQ(events->count("renew " + peer.url("/plans/1") + " at " + created->expires()), 1u);

    auto second = std::make_shared<recording_plan_observer>(events, "second");
    // The same document is used again, so the count for /service stays at 1 while that for /plans
    // goes from 1 to 2.
    locked([&] { document->create_entry(request_item(), second); });
    ASSERT_TRUE(heard("second created"));
    EXPECT_EQ(peer.requests_for("/service").size(), 1u) << "the collection is kept";
    EXPECT_EQ(peer.requests_for("/plans").size(), 2u);
    EXPECT_EQ(events->count("first created"), 1u);
    // Drops the observers' references under the lock; left alone, they would go at the end of the
    // scope, outside it.
    locked([&] { first->entries.clear(); second->entries.clear(); });
}

TEST_F(plans, replies_without_an_entry_fail_the_creation) {
    struct row {
        int status;
        std::string reason;
        std::string expected;
    };
    // The rows fail at two different stages: 202 and 500 are refused for their status, while 200
    // passes that check and fails because the reply names no bundle.
    std::vector<row> const rows{
        {202, "Accepted", "the response is 202 Accepted"},
        {500, "Broken", "the response is 500 Broken"},
        {200, "OK", "no bundle uri in the response"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.status);
        // Without this, the failure line of the previous row would satisfy heard() before the new
        // reply had arrived.
        events->clear();
        peer.status_for("POST", "/plans", r.status, r.reason);
        document = make_document();
        auto observer = std::make_shared<recording_plan_observer>(events);
        locked([&] { document->create_entry(request_item(), observer); });
        ASSERT_TRUE(heard("plan creation failed")) << host.log();
        // The first row, for example, gives "plan creation failed Failed to post
        // distribution_plan_entry (the response is 202 Accepted)".
        EXPECT_EQ(events->count("plan creation failed Failed to post distribution_plan_entry (" + r.expected + ")"),
                  1u);
        EXPECT_FALSE(has_line_starting(events->all(), "renew"));
    }
    // The refused reply is dumped at level 60.
    EXPECT_TRUE(host.log_contains("202 Accepted\n")) << host.log();
}

// Two creations are asked for before any answer is handled. Each sends its own GET to /service,
// but only the later observer is told of the failure; the earlier one hears nothing.
TEST_F(plans, a_service_document_failure_reaches_the_waiting_observer_only) {
    peer.status("/service", 503, "Down");
    document = make_document();
    auto first = std::make_shared<recording_plan_observer>(events, "first");
    auto second = std::make_shared<recording_plan_observer>(events, "second");
    locked([&] {
        document->create_entry(request_item(), first);
        document->create_entry(request_item(), second);
    });
    ASSERT_TRUE(settle_until([&] { return peer.requests_for("/service").size() == 2; }));
    ASSERT_TRUE(heard("second creation failed"));
    // An absent line proves nothing until late work has had time to run, hence the extra wait
    // before the checks that follow.
    settle_a_while();
    EXPECT_FALSE(has_line_starting(events->all(), "first"));
    EXPECT_EQ(events->count("second creation failed"), 0u);
    EXPECT_TRUE(peer.requests_for("/plans").empty());
}

TEST_F(plans, dumps_hide_secrets) {
    // The logger's level equals the level of the dump, so this also needs a message at exactly the
    // limit to be let through.
    memory_logger memory(60);
    http::response r;
    r.status_code = "202";
    r.reason = "Accepted";
    r.headers.insert("Set-Cookie", "session=abc");
    r.headers.insert("Authorization", "Basic dTpw");
    r.headers.insert("Content-Type", "text/plain");
    r.body = "body";
    log_response_dump(memory.logger, 60, r);
    std::string const text = memory.text();
    EXPECT_NE(text.find("Set-Cookie:<redacted>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization:<redacted>\n"), std::string::npos);
    // An ordinary header keeps its value, which shows that the redaction goes by header name.
    EXPECT_NE(text.find("Content-Type:text/plain\n"), std::string::npos);
    // The values are searched for in the whole text, so a copy outside the header's own line would
    // fail too.
    EXPECT_EQ(text.find("abc"), std::string::npos);
    EXPECT_EQ(text.find("dTpw"), std::string::npos);
}

// An availability entry at /availability/1 of /bundles/1 (a plan made
// first), the asset's entry at /assets/1.
class assets : public plans {
protected:
    // Creates the plan through the document, so entry carries the URIs the peer gave it,
    // /bundles/1 and /plans/1, which the tests below rely on.
    void SetUp() override {
        document = make_document();
        auto observer = std::make_shared<recording_plan_observer>(events);
        locked([&] {
            document->add_publishing_point(peer.url("/pp/1"));
            document->create_entry(request_item(), observer);
        });
        ASSERT_TRUE(heard("plan created"));
        entry = std::dynamic_pointer_cast<dramsey3_distribution_plan_entry>(observer->entries.at(0));
        // With the observer's reference gone, entry is the fixture's own last one, so a test can
        // drop the plan entry with a single reset().
        locked([&] { observer->entries.clear(); });
        // Removes the "plan created" and "renew" lines, so that each test's checks see only what
        // it caused itself.
        events->clear();
    }
    // The id goes both into the XML and into the post's asset_id, which the host's log messages
    // use. The last field is the kind: 0 for the clips here, 1 for the image below.
    asset_post clip(std::string const& id = "urn:clip:1") {
        return asset_post{R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom"><atom:id>)" + id +
                              R"(</atom:id><atom:link rel="self" href=")" + peer.url("/assets/1") +
                              R"("/></atom:entry>)",
                          id, 0};
    }
    // Without a target the asset goes to the fixture's entry; tests with a bundle URI of their own
    // pass the entry they made.
    void add(asset_post const& post, std::shared_ptr<recording_asset_observer> const& observer,
             std::shared_ptr<dramsey3_distribution_plan_entry> const& target = nullptr) {
        locked([&] { (target ? target : entry)->add_asset(request_item(), post, observer); });
    }
};

TEST_F(assets, a_clip_is_resolved_monitored_and_its_entry_subscribed) {
    auto observer = std::make_shared<recording_asset_observer>(events);
    add(clip(), observer);
    // This is the last of the expected steps, so once it is heard the earlier lines are in the log
    // as well.
    ASSERT_TRUE(heard("subscription 1 request"));
    auto const post = peer.requests_for("/bundles/1").at(0);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Content-type"), "application/atom+xml;type=entry");
    EXPECT_TRUE(host.log_contains("Posted asset with id: urn:clip:1 to " + peer.url("/bundles/1") + "\n"));
    // Parsed on the pool, back on the loop, then on the engine thread.
    auto const all = events->all();
    std::string const edit = peer.url("/availability/1");
    std::vector<std::string> const expected{"+serialized got_response", "serialized got_response",
                                            "+subscribe asset availability", "subscribe asset availability",
                                            "asset added " + edit, "monitor " + edit + " in " + peer.url("/bundles/1"),
                                            "subscription 1 request /assets/1 Accepts application/atom+xml"};
    // Lines about delayed item destruction are not part of the sequence under test and are left
    // out before comparing.
    std::vector<std::string> seen;
    for (auto const& l : all)
        if (l.find("delayed item destruction") == std::string::npos) seen.push_back(l);
    // Later lines are cut off so that only the first seven are compared. The min keeps a shorter
    // list short instead of padding it with empty strings.
    seen.resize(std::min(seen.size(), expected.size()));
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(entry->asset_entry_subscriptions().tracks(edit));
    EXPECT_TRUE(entry->atom_id_resolutions().tracks(edit));
}

TEST_F(assets, an_image_is_resolved_and_monitored_but_never_subscribed) {
    auto observer = std::make_shared<recording_asset_observer>(events);
    add(asset_post{"<atom:entry xmlns:atom=\"http://www.w3.org/2005/Atom\"/>", "http://img/a.png", 1}, observer);
    // Monitoring shows that the reply was handled; the wait after it gives an unwanted
    // subscription the chance to appear before its absence is checked.
    ASSERT_TRUE(heard("monitor "));
    settle_a_while();
    EXPECT_FALSE(has_line_starting(events->all(), "subscription"));
    EXPECT_TRUE(entry->atom_id_resolutions().tracks(peer.url("/availability/1")));
    EXPECT_EQ(entry->asset_entry_subscriptions().size(), 0u);
}

TEST_F(assets, refused_and_unreadable_replies) {
    // A 202 is no entry.
    peer.status_for("POST", "/bundles/1", 202, "Accepted");
    auto refused = std::make_shared<recording_asset_observer>(events, "refused");
    // The status set above applies to POSTs to /bundles/1, which is why the second half of the
    // test uses an entry with another path.
    add(clip(), refused);
    ASSERT_TRUE(heard("refused not added"));
    EXPECT_EQ(events->count("refused not added the response is 202 Accepted"), 1u);
    EXPECT_TRUE(host.log_contains("Failed to post asset entry urn:clip:1 to " + peer.url("/bundles/1") +
                                  " (the response is 202 Accepted)\n"));
    EXPECT_TRUE(host.log_contains("202 Accepted\n<error>202</error>\n") || host.log_contains("<error>202</error>\n"))
        << host.log();

    // A 201 that is no XML: added (an empty entry), then invalid; nothing
    // resolved, monitored or subscribed.
    peer.document("/junk", "this is not XML", 201);
    auto junk = make_entry(peer.url("/junk"));
    auto unreadable = std::make_shared<recording_asset_observer>(events, "unreadable");
    add(clip(), unreadable, junk);
    ASSERT_TRUE(heard("unreadable availability failed"));
    // The entry given to the observer has an empty edit URI, so its line ends right after "added
    // ".
    EXPECT_EQ(events->count("unreadable added "), 1u);
    EXPECT_EQ(events->count("unreadable availability failed Received invalid availability entry."), 1u);
    EXPECT_FALSE(has_line_starting(events->all(), "monitor "));
    EXPECT_FALSE(has_line_starting(events->all(), "subscription"));
    EXPECT_EQ(junk->atom_id_resolutions().size(), 0u);
    locked([&] { junk.reset(); });
}

TEST_F(assets, a_second_entry_of_one_edit_uri_replaces_the_tracked_handles) {
    // The peer answers /same with one availability entry for every POST.
    peer.command(R"({"cmd":"entry","path":"/same","entry":{"edit":"{base}/availability/7","asset":"{base}/assets/1"}})");
    // Both adds get the edit URI /availability/7, and since the handles are tracked by edit URI
    // the second pair takes the place of the first.
    auto same = make_entry(peer.url("/same"));
    auto observer = std::make_shared<recording_asset_observer>(events);
    add(clip(), observer, same);
    ASSERT_TRUE(heard("subscription 1"));
    add(clip(), observer, same);
    ASSERT_TRUE(heard("subscription 2"));
    settle_a_while();
    EXPECT_EQ(same->asset_entry_subscriptions().size(), 1u);
    EXPECT_EQ(same->atom_id_resolutions().size(), 1u);
    EXPECT_EQ(events->count("disposed subscription 1"), 0u) << "replaced, not disposed";
    // Passes the entry from the first add, yet subscription 2 is the one disposed: the lookup goes
    // by edit URI, not by which entry object is given.
    locked([&] { same->delete_asset(request_item(), observer->added.at(0), std::make_shared<recording_reporter>(events)); });
    EXPECT_EQ(events->count("disposed subscription 2"), 1u);
    EXPECT_EQ(events->count("disposed subscription 1"), 0u);
    // Either outcome will do; the point is to have the answer in before the entry is released.
    ASSERT_TRUE(heard("reported"));
    locked([&] { same.reset(); });
}

TEST_F(assets, deletions_judge_the_status_and_end_the_handles_first) {
    auto observer = std::make_shared<recording_asset_observer>(events);
    add(clip(), observer);
    ASSERT_TRUE(heard("subscription 1"));
    std::string const edit = peer.url("/availability/1");

    // An availability entry's DELETE answered 200 is a failure.
    peer.status_for("DELETE", "/availability/1", 200, "OK");
    locked([&] { entry->delete_asset(request_item(), observer->added.at(0), std::make_shared<recording_reporter>(events)); });
    // Ended before the answer.
    EXPECT_EQ(events->count("unmonitor " + edit + " in " + peer.url("/bundles/1")), 1u);
    EXPECT_EQ(events->count("disposed subscription 1"), 1u);
    EXPECT_FALSE(entry->atom_id_resolutions().tracks(edit));
    ASSERT_TRUE(heard("reported failure"));
    EXPECT_EQ(events->count("reported failure the response is 200 OK"), 1u);

    // A 204 is success.
    peer.status_for("DELETE", "/availability/1", 0, "");
    // The same entry is deleted again although its handles are already gone, so delete_asset has
    // to accept an edit URI that is no longer tracked.
    locked([&] { entry->delete_asset(request_item(), observer->added.at(0), std::make_shared<recording_reporter>(events)); });
    ASSERT_TRUE(heard("reported success"));

    // The plan's DELETE answered 200: a failure, the renewal kept.
    add(clip(), observer);
    ASSERT_TRUE(heard("subscription 2"));
    peer.status_for("DELETE", "/plans/1", 200, "OK");
    auto plan_observer = std::make_shared<recording_plan_observer>(events);
    locked([&] { entry->delete_plan_entry(request_item(), plan_observer); });
    // Deleting the plan ends monitoring for the whole bundle with one call.
    EXPECT_EQ(events->count("unmonitor bundle " + peer.url("/bundles/1")), 1u);
    EXPECT_EQ(events->count("disposed subscription 2"), 1u) << "before the answer";
    ASSERT_TRUE(heard("plan deletion failed"));
    EXPECT_EQ(events->count("plan deletion failed Failed to delete distribution plan entry for " + peer.url("/plans/1") +
                            " (the response is 200 OK)"),
              1u);
    // The peer refused the deletion, so the plan still exists and must go on being renewed.
    EXPECT_FALSE(has_line_starting(events->all(), "cancel renewal"));

    // Answered 204 after the entry was dropped: still heard.
    peer.status_for("DELETE", "/plans/1", 0, "");
    // Deletion and reset happen in one hold of the lock, so the fixture's reference is gone before
    // the wait for the answer starts. The pending request must therefore not depend on the fixture
    // keeping the entry alive.
    locked([&] {
        entry->delete_plan_entry(request_item(), plan_observer);
        entry.reset();
    });
    ASSERT_TRUE(heard("plan deleted"));
    // The renewal is cancelled once, by the successful deletion; the refused attempt before it
    // left no such line.
    EXPECT_EQ(events->count("cancel renewal " + peer.url("/plans/1")), 1u);
    EXPECT_TRUE(peer.state().plans.empty());
}

TEST_F(assets, a_bundle_uri_whose_port_is_no_number_sends_nothing) {
    // The word "port" stands where the number belongs, so the URI cannot be used to send a
    // request.
    auto bad = make_entry("http://127.0.0.1:port/bundle");
    auto observer = std::make_shared<recording_asset_observer>(events);
    add(clip(), observer, bad);
    // Checked without waiting: the bad URI is reported during add_asset itself.
    EXPECT_TRUE(host.log_contains("Invalid bundle URI. Asset could not be added. "));
    settle_a_while();
    // The observer has the default name "asset", so this prefix covers each line it could write.
    // It is not told of the refusal, which shows only in the host's log.
    EXPECT_FALSE(has_line_starting(events->all(), "asset"));
    locked([&] { bad.reset(); });
}

} // namespace
