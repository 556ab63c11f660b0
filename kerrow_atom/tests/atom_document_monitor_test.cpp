/*
 * Tests two document monitors: one that only polls, and one that watches documents over STOMP and
 * polls when it has to. Fakes record every subscription and poll, and a test plays the server by
 * calling the recorded listeners and receivers directly. It then checks the delivered responses,
 * the state of the polls, the log and the list of connection events. Work deferred to the loop
 * happens only when run_tasks is called. The factory keeps weak pointers, so a null connection()
 * means that nobody holds that connection any longer.
 */
#include "kerrow_atom/atom_document_monitor.hpp"
#include "kerrow_atom/atom_document_monitor_stomp.hpp"

#include <gtest/gtest.h>

#include "kerrow/async/asyncore.hpp"

#include "fake_poller.hpp"

namespace {

using namespace atom_test;
namespace stomp = kerrow::protocols::stomp;
using kerrow::net::uri;

// The ampersand is escaped for XML, so the parsed link has two query parameters, destination and
// x. Several tests compare the subscription with exactly these values.
std::string const entry_with_monitor =
    R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:doc1</id><link rel="self" href="http://h:8080/doc1"/>)"
    R"(<link rel="monitor" href="stomp://s:61613/?destination=/topic/docs&amp;x=1"/></entry>)";
// Has a self link but no monitor link, and an id different from the first entry's.
std::string const entry_plain =
    R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:doc2</id><link rel="self" href="http://h:8080/doc2"/></entry>)";

// --- polling monitor ---------------------------------------------------------------

TEST(atom_document_monitor_poller, forms_and_failures) {
    auto poller = std::make_shared<fake_poller>();
    kerrow::atom::atom_document_monitor_poller monitor(poller);
    auto r = std::make_shared<recording_receiver>();

    monitor.subscribe_for_document(http::request::POST(uri::parse("http://h/r"), {}, "b"), r);
    EXPECT_EQ(poller->polls.back().req.method, "POST"); // the request as given
    // Given text instead of a request, the monitor polls the self link found in it.
    monitor.subscribe_for_document(entry_plain, r);
    EXPECT_EQ(poller->polls.back().req.uri.string(), "http://h:8080/doc2");
    // Both the entry and the feed have a self link; the entry's, which comes first in the text, is
    // the one polled.
    monitor.subscribe_for_document(
        R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><link rel="self" href="http://h/e"/></entry>)"
        R"(<link rel="self" href="http://h/f"/></feed>)",
        r);
    EXPECT_EQ(poller->polls.back().req.uri.string(), "http://h/e");
    // The polling monitor has no use for the STOMP address or the id here and polls the document
    // URI.
    monitor.subscribe_for_document(uri::parse("stomp://s/"), "id", uri::parse("http://h/d"), r);
    EXPECT_EQ(poller->polls.back().req.uri.string(), "http://h/d");
    EXPECT_EQ(poller->polls.size(), 4u);
    EXPECT_TRUE(r->errors.empty());

    // Each text gets one step further than the one before: it fails at parsing, at finding the
    // self link, at reading its href, and at parsing the address. The first three errors quote the
    // whole text, the last is the message about the address alone.
    struct failing {
        std::string text;
        std::string error;
    } const cases[] = {
        {"<entry", "atom document is invalid : <entry"},
        {R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>x</id></entry>)",
         R"(self link not found from : <entry xmlns="http://www.w3.org/2005/Atom"><id>x</id></entry>)"},
        {R"(<entry xmlns="http://www.w3.org/2005/Atom"><link rel="self"/></entry>)",
         R"(href on self link not found : <entry xmlns="http://www.w3.org/2005/Atom"><link rel="self"/></entry>)"},
        {R"(<entry xmlns="http://www.w3.org/2005/Atom"><link rel="self" href="http://h:x/"/></entry>)",
         "Invalid port number from http://h:x/."},
    };
    for (auto const& c : cases) {
        r->errors.clear();
        auto handle = monitor.subscribe_for_document(c.text, r);
        // A failed subscription still returns a handle, so callers can dispose it without checking
        // for null.
        ASSERT_TRUE(std::dynamic_pointer_cast<kerrow::atom::empty_disposable>(handle)) << c.text;
        EXPECT_EQ(r->errors, std::vector<std::string>{c.error});
    }
    // Still the four polls from above: none of the failing texts reached the poller.
    EXPECT_EQ(poller->polls.size(), 4u);

    // The monitor is expected not to keep the poller alive. Once it is gone, a subscription yields
    // an empty handle and reports no error to the receiver.
    poller.reset();
    r->errors.clear();
    auto handle = monitor.subscribe_for_document(http::request::GET(uri::parse("http://h/")), r);
    EXPECT_TRUE(std::dynamic_pointer_cast<kerrow::atom::empty_disposable>(handle));
    handle->dispose();
    EXPECT_TRUE(r->errors.empty());
}

// --- STOMP monitor over fake connections --------------------------------------------

struct fake_connection : stomp::filtered_connection {
    // Record of one subscribe call. It is shared with the disposable handed out, so a test sees
    // disposed change through its own pointer.
    struct subscription {
        std::string destination;
        stomp::header_map headers;
        std::shared_ptr<stomp::connection_listener> listener;
        bool disposed = false;
    };
    std::vector<std::shared_ptr<subscription>> subscriptions;
    // Points to the list in the factory, which therefore has to outlive the connection and the
    // disposables made from it.
    std::vector<std::string>* events;

    kerrow::disposable_ptr subscribe(std::string const& destination, stomp::header_map const& headers,
                                     std::shared_ptr<stomp::connection_listener> listener) override {
        auto s = std::make_shared<subscription>(subscription{destination, headers, std::move(listener)});
        subscriptions.push_back(s);
        events->push_back("subscribe " + destination);
        auto ev = events;
        // Captures the record and the event list but not the connection. A disposable that is
        // still held thus does not keep the connection alive, which would spoil the checks for a
        // released lease.
        return std::make_shared<kerrow::generic_disposable>([s, ev, destination] {
            s->disposed = true;
            ev->push_back("unsubscribe " + destination);
        });
    }
};

struct fake_factory : stomp::connection_factory {
    std::vector<std::string> events;
    // Weak on purpose: the factory must not count as an owner, or a connection would never be seen
    // to go away.
    std::map<std::string, std::weak_ptr<fake_connection>> made;
    std::shared_ptr<stomp::filtered_connection> create(stomp::endpoint const& where) override {
        auto c = std::make_shared<fake_connection>();
        c->events = &events;
        // A new connection to the same endpoint replaces the expired entry, so lookups find the
        // latest one.
        made[where.key()] = c;
        events.push_back("connect " + where.host);
        return c;
    }
};

// Counts the leases of the endpoint manager by wrapping it: a lease is given
// back when the connection of the manager is released.
struct stomp_monitor_fixture : testing::Test {
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    // Members are initialised in the order of declaration, so log has to stand above this
    // initialiser, which uses it. The loop, the endpoints and the monitor depend on members above
    // them in the same way.
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 95);
        l->set_log_target(log);
        return l;
    }();
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(logger, clock);
    std::shared_ptr<fake_factory> factory = std::make_shared<fake_factory>();
    std::shared_ptr<stomp::endpoint_manager> endpoints = std::make_shared<stomp::endpoint_manager>(factory);
    std::shared_ptr<fake_poller> poller = std::make_shared<fake_poller>();
    // Optional so that a test can destroy the monitor while its watches are still alive.
    std::optional<kerrow::atom::atom_document_monitor_stomp> monitor{std::in_place, endpoints, poller, loop, logger};
    std::shared_ptr<recording_receiver> receiver = std::make_shared<recording_receiver>();

    // Stops when process reports no more work, and after 20 rounds at the latest, so that a task
    // which keeps queueing itself cannot hang the test. The zero timeout avoids waiting for work.
    void run_tasks() {
        for (int i = 0; i < 20 && loop->process(kerrow::timedelta::zero()); ++i) {
        }
    }
    // Looks for the host between "@" and ":" in the key, so "s" does not match a longer host name
    // that merely ends in s. Null is returned both when no connection was made and when it has
    // been released.
    std::shared_ptr<fake_connection> connection(std::string const& host = "s") {
        for (auto& [key, c] : factory->made)
            if (key.find("@" + host + ":") != std::string::npos) return c.lock();
        return nullptr;
    }
    // Needs a live connection. The reference owns nothing, so it must not be used once the
    // subscription holding the listener is gone.
    stomp::connection_listener& listener(std::size_t i = 0) { return *connection()->subscriptions.at(i)->listener; }
};

TEST_F(stomp_monitor_fixture, request_form_polls_then_moves_to_stomp) {
    auto handle = monitor->subscribe_for_document(
        http::request::POST(uri::parse("http://h:8080/doc1"), {{"X-A", "1"}}, "body"), receiver);
    ASSERT_EQ(poller->polls.size(), 1u);
    EXPECT_EQ(poller->polls[0].req.method, "GET"); // only the URI of the request is used
    EXPECT_TRUE(poller->polls[0].req.headers.empty());
    EXPECT_TRUE(factory->events.empty());

    // The polled entry carries a monitor link, and that is what triggers the move to STOMP.
    poller->polls[0].receiver->on_response(atom_response(entry_with_monitor));
    ASSERT_EQ(receiver->responses.size(), 1u); // the polled version first
    // The count must be exactly one: the poll is stopped by the switch, and not a second time.
    EXPECT_EQ(*poller->polls[0].disposed, 1);
    ASSERT_TRUE(connection());
    auto sub = connection()->subscriptions.at(0);
    EXPECT_EQ(sub->destination, "/topic/docs");
    // Every query parameter of the monitor link becomes a subscription header, and destination
    // appears there as well as in the argument of its own.
    EXPECT_EQ(sub->headers, (stomp::header_map{{"destination", "/topic/docs"}, {"x", "1"}}));
    EXPECT_TRUE(log->contains("Received response from http request with stomp uri \"stomp://s:61613/"
                              "?destination=/topic/docs&x=1\". Switch to stomp monitoring."));

    // An inline MESSAGE is the document itself.
    sub->listener->on_connected();
    // The content type marks the body as the document, so no fetch is needed. The frame's headers
    // are passed on as response headers, with a status of 200.
    sub->listener->on_message({{"identity", "urn:doc1"}, {"content-type", "application/atom+xml;type=entry"},
                               {"x-extra", "e"}},
                              entry_with_monitor);
    ASSERT_EQ(receiver->responses.size(), 2u);
    EXPECT_EQ(receiver->responses[1].status_code, "200");
    EXPECT_EQ(receiver->responses[1].headers["x-extra"], "e");
    EXPECT_EQ(receiver->responses[1].body, entry_with_monitor);

    handle->dispose();
    EXPECT_TRUE(sub->disposed);
    EXPECT_EQ(factory->events.back(), "unsubscribe /topic/docs");
}

TEST_F(stomp_monitor_fixture, four_argument_form) {
    // An empty monitor address means there is nothing to subscribe to, so the document URI is
    // polled.
    auto polled = monitor->subscribe_for_document(uri(), "urn:a", uri::parse("http://h/a"), receiver);
    EXPECT_EQ(poller->polls.size(), 1u);
    EXPECT_TRUE(factory->events.empty());
    // With a STOMP address the watch goes straight to a subscription, which is why the number of
    // polls stays at one.
    auto watched = monitor->subscribe_for_document(uri::parse("stomp://s:61613/"), "urn:b", uri::parse("http://h/b"),
                                                   receiver);
    EXPECT_EQ(poller->polls.size(), 1u);
    ASSERT_TRUE(connection());
    // No destination parameter: the empty destination, and the map says so.
    EXPECT_EQ(connection()->subscriptions.at(0)->headers, (stomp::header_map{{"destination", ""}}));
}

TEST_F(stomp_monitor_fixture, announced_content_is_fetched_with_if_match) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    EXPECT_TRUE(poller->polls.empty());
    EXPECT_TRUE(receiver->responses.empty()); // the text passed in is not delivered
    auto& l = listener();
    l.on_connected();
    // There is no content type and the body is empty, so this frame only announces a version and
    // tells where to get it.
    stomp::header_map announce{{"identity", "urn:doc1"}, {"location", "http://h:8080/doc1"}, {"etag", "\"v2\""}};
    l.on_message(announce, "");
    ASSERT_EQ(poller->polls.size(), 1u);
    // The announced etag goes into If-Match, so the server answers with that very version or
    // refuses.
    EXPECT_EQ(poller->polls[0].req.headers["If-Match"], "\"v2\"");
    // The same announcement while the fetch is still running must not start a second one.
    l.on_message(announce, "");
    EXPECT_EQ(poller->polls.size(), 1u);
    EXPECT_TRUE(log->contains("Received unknown content which is being resolved. atom_id: urn:doc1."));

    poller->polls[0].receiver->on_response(atom_response(entry_with_monitor, "application/atom+xml;type=entry", "\"v2\""));
    ASSERT_EQ(receiver->responses.size(), 1u);
    // The fetch is a single request: it is stopped after its first response.
    EXPECT_EQ(*poller->polls[0].disposed, 1);
    EXPECT_EQ(connection()->subscriptions.size(), 1u); // same monitor link: nothing else

    // Announcements that cannot be followed are logged and dropped.
    l.on_message({{"location", "http://h/x"}}, "");
    l.on_message({{"identity", "urn:doc1"}}, "");
    l.on_message({{"identity", "urn:other"}, {"location", "http://h/x"}}, "");
    EXPECT_TRUE(log->contains("Received unknown stomp frame without identity."));
    EXPECT_TRUE(log->contains("Received unknown stomp frame without location."));
    EXPECT_TRUE(log->contains("Received unknown content with unknown atom_id: urn:other."));

    // A bad port in "location" is logged; the next frame still gets through.
    l.on_message({{"identity", "urn:doc1"}, {"location", "http://h:bad/x"}}, "");
    EXPECT_TRUE(log->contains("Invalid port number from http://h:bad/x."));
    // The body's own id is urn:doc2, yet the frame is delivered, because the identity header
    // decides which receiver gets it.
    l.on_message({{"identity", "urn:doc1"}, {"content-type", "application/atom+xml;type=entry"}}, entry_plain);
    EXPECT_EQ(receiver->responses.size(), 2u);
}

TEST_F(stomp_monitor_fixture, fetched_content_with_another_monitor_link_registers_again) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    // The test never calls on_connected: an announcement is followed regardless of that.
    listener().on_message({{"identity", "urn:doc1"}, {"location", "http://h/doc1"}}, "");
    ASSERT_EQ(poller->polls.size(), 1u);
    // The new link names another host and destination, so both the connection and the subscription
    // have to change.
    std::string moved = R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:doc1</id>)"
                        R"(<link rel="monitor" href="stomp://t:61613/?destination=/new"/></entry>)";
    poller->polls[0].receiver->on_response(atom_response(moved));
    // The fetched version is delivered as well as acted on; the move does not swallow it.
    EXPECT_EQ(receiver->responses.size(), 1u);
    ASSERT_TRUE(connection("t"));
    EXPECT_EQ(connection("t")->subscriptions.at(0)->destination, "/new");
    EXPECT_FALSE(connection("s")); // the old subscription and its lease are gone
}

TEST_F(stomp_monitor_fixture, message_without_identity_takes_the_id_from_the_body) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    auto& l = listener();
    // With no identity header, the id is read from the body, here urn:doc1, which has a receiver.
    l.on_message({{"content-type", "application/atom+xml;type=entry"}}, entry_with_monitor);
    EXPECT_EQ(receiver->responses.size(), 1u);
    // Without the header a body that cannot be parsed gives no id, so the frame is logged and
    // nothing is delivered.
    l.on_message({{"content-type", "application/atom+xml;type=entry"}}, "<not atom");
    EXPECT_EQ(receiver->responses.size(), 1u);
    EXPECT_TRUE(log->contains("Error occurred while processing stomp message frame. Reason: Atom document is invalid."));
    // A header that is present but empty is not the same as a missing one: the empty id is looked
    // up as it stands, and the body is not consulted.
    l.on_message({{"identity", ""}, {"content-type", "application/atom+xml;type=entry"}}, entry_with_monitor);
    EXPECT_TRUE(log->contains("Could not find any receiver for atom id: ."));
}

TEST_F(stomp_monitor_fixture, refresh_header_polls_the_given_uri) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    auto& l = listener();
    l.on_connected();
    stomp::header_map inline_frame{{"identity", "urn:doc1"}, {"content-type", "application/atom+xml;type=entry"}};
    // An empty refresh value counts as no refresh, so the frame is simply delivered.
    inline_frame["refresh"] = "";
    l.on_message(inline_frame, entry_with_monitor);
    EXPECT_TRUE(poller->polls.empty());
    // A real address makes the watch leave STOMP and poll there, even though it is not the
    // document's self link.
    inline_frame["refresh"] = "http://h:9/fresh";
    l.on_message(inline_frame, entry_with_monitor);
    ASSERT_EQ(poller->polls.size(), 1u);
    EXPECT_EQ(poller->polls[0].req.uri.string(), "http://h:9/fresh");
    EXPECT_FALSE(connection()); // the registration was dropped, and with it the subscription
    // Both frames were delivered, including the one that asked for the refresh.
    EXPECT_EQ(receiver->responses.size(), 2u);
}

TEST_F(stomp_monitor_fixture, error_before_connected_falls_back_to_polling) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    auto& l = listener();
    // No on_connected came first, so the error frame counts as a failed subscription.
    l.on_error({{"message", "no such queue"}}, "details");
    EXPECT_TRUE(poller->polls.empty()); // deferred to the task serializer
    run_tasks();
    ASSERT_EQ(poller->polls.size(), 1u);
    // The fallback uses the self link from the text that was passed in at subscription.
    EXPECT_EQ(poller->polls[0].req.uri.string(), "http://h:8080/doc1");
    EXPECT_FALSE(connection()); // registration dropped: nothing on STOMP
    EXPECT_TRUE(log->contains("failed with the following error message: received stomp error frame: no such queue"));
    // A polled version sends the watch back to STOMP.
    poller->polls[0].receiver->on_response(atom_response(entry_with_monitor));
    EXPECT_EQ(*poller->polls[0].disposed, 1);
    ASSERT_TRUE(connection()); // a new lease of the endpoint
    ASSERT_EQ(connection()->subscriptions.size(), 1u);
    auto& again = *connection()->subscriptions[0]->listener;
    again.on_connected();
    // This time the listener is connected, and the frame has no message header at all.
    again.on_error({}, "");
    // The loop has to run before the check, since a fallback would be deferred and otherwise go
    // unnoticed.
    run_tasks();
    EXPECT_EQ(poller->polls.size(), 1u); // on STOMP an error frame changes nothing
    EXPECT_FALSE(connection()->subscriptions[0]->disposed);
}

TEST_F(stomp_monitor_fixture, disconnection_polls_until_a_version_arrives) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    auto& l = listener();
    l.on_connected();
    l.on_disconnected();
    // The poll starts within the call, without run_tasks, unlike the fallback after an error
    // frame.
    ASSERT_EQ(poller->polls.size(), 1u);
    EXPECT_FALSE(connection()->subscriptions.at(0)->disposed); // the registration stays
    // A failed reconnection attempt finds the catch-up poll already running and must not add
    // another.
    l.on_connection_failed("refused");
    EXPECT_EQ(poller->polls.size(), 1u); // one poll at a time
    l.on_connected();
    // No polled version came in here; the connection's return alone stops the poll.
    EXPECT_EQ(*poller->polls[0].disposed, 1);
}

TEST_F(stomp_monitor_fixture, refresh_while_catching_up_keeps_the_running_poll) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    auto& l = listener();
    l.on_connected();
    l.on_disconnected();
    ASSERT_EQ(poller->polls.size(), 1u);
    // The disconnection already started a poll of the self link, and this frame now names a
    // different address.
    l.on_message({{"identity", "urn:doc1"}, {"content-type", "application/atom+xml;type=entry"},
                  {"refresh", "http://h/elsewhere"}},
                 entry_with_monitor);
    EXPECT_EQ(poller->polls.size(), 1u);
    // The running poll keeps its address and is not stopped; the refresh address is not used at
    // all.
    EXPECT_EQ(poller->polls[0].req.uri.string(), "http://h:8080/doc1");
    EXPECT_EQ(*poller->polls[0].disposed, 0);
}

TEST_F(stomp_monitor_fixture, monitor_link_without_an_endpoint_keeps_polling) {
    auto handle = monitor->subscribe_for_document(http::request::GET(uri::parse("http://h/doc")), receiver);
    std::string odd = R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:o</id>)"
                      R"(<link rel="monitor" href="/relative/only"/></entry>)";
    // The link has neither scheme nor host, so no endpoint can be taken from it.
    poller->polls[0].receiver->on_response(atom_response(odd));
    // The version itself is still delivered, although its monitor link cannot be followed.
    EXPECT_EQ(receiver->responses.size(), 1u);
    EXPECT_TRUE(factory->events.empty());
    // The first poll gave way to a second one, so the watch goes on instead of ending with the
    // unusable link.
    ASSERT_EQ(poller->polls.size(), 2u); // polling again, at the same address
    EXPECT_EQ(poller->polls[1].req.uri.string(), "http://h/doc");
    EXPECT_TRUE(log->contains("No STOMP endpoint in"));
}

TEST_F(stomp_monitor_fixture, documents_share_one_subscription) {
    std::string second = R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:doc3</id>)"
                         R"(<link rel="self" href="http://h/3"/>)"
                         R"(<link rel="monitor" href="stomp://s:61613/?destination=/topic/docs&amp;x=1"/></entry>)";
    auto r2 = std::make_shared<recording_receiver>();
    auto h1 = monitor->subscribe_for_document(entry_with_monitor, receiver);
    auto h2 = monitor->subscribe_for_document(second, r2);
    auto h3 = monitor->subscribe_for_document(second, r2); // the same receiver twice gets every version twice
    // All three watches name the same monitor address, so they share one listener and its
    // subscription.
    EXPECT_EQ(connection()->subscriptions.size(), 1u);
    EXPECT_EQ(std::count(factory->events.begin(), factory->events.end(), "connect s"), 1);
    auto& l = listener();
    // Only the receivers registered for urn:doc3 get this version; the first document's receiver
    // stays empty.
    l.on_message({{"identity", "urn:doc3"}, {"content-type", "application/atom+xml;type=entry"}}, second);
    EXPECT_EQ(r2->responses.size(), 2u);
    EXPECT_TRUE(receiver->responses.empty());
    h2->dispose();
    h3->dispose();
    // The first document still has a watch, so the shared subscription must survive the other two.
    EXPECT_FALSE(connection()->subscriptions.at(0)->disposed);
    monitor.reset(); // watches outlive the monitor handle
    l.on_message({{"identity", "urn:doc1"}, {"content-type", "application/atom+xml;type=entry"}}, entry_with_monitor);
    EXPECT_EQ(receiver->responses.size(), 1u);
    // Held so that the subscription record can still be read after the last watch has gone;
    // otherwise the connection could be destroyed along with it.
    auto c = connection();
    h1->dispose();
    EXPECT_TRUE(c->subscriptions.at(0)->disposed);
    EXPECT_EQ(factory->events.back(), "unsubscribe /topic/docs");
    // Drops the test's own reference, so that the next check depends on the monitor's side alone.
    c.reset();
    EXPECT_FALSE(connection()); // the last lease gave the connection back
}

TEST_F(stomp_monitor_fixture, invalid_text_leaves_an_idle_watch) {
    // Well-formed XML, but the entry is in a foreign namespace and so is not an Atom document.
    auto handle = monitor->subscribe_for_document("<entry xmlns='urn:x'/>", receiver);
    EXPECT_EQ(receiver->errors, std::vector<std::string>{"Could not extract atom document"});
    EXPECT_TRUE(poller->polls.empty());
    EXPECT_TRUE(factory->events.empty());
    // The handle of such a watch must still accept a dispose, though there is nothing to stop.
    handle->dispose();
}

TEST_F(stomp_monitor_fixture, expired_serializer_reports_the_failure) {
    // The monitor does not keep the loop alive, so this leaves it without a serializer for its
    // listeners.
    loop.reset();
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    ASSERT_EQ(receiver->errors.size(), 1u);
    EXPECT_NE(receiver->errors[0].find("the task serializer is gone"), std::string::npos);
    EXPECT_TRUE(poller->polls.empty());
    // The connection was already made when the failure came, but nothing was subscribed on it.
    EXPECT_TRUE(connection()->subscriptions.empty());
}

TEST_F(stomp_monitor_fixture, error_task_keeps_a_disposed_watch_until_it_ran) {
    auto handle = monitor->subscribe_for_document(entry_with_monitor, receiver);
    // Queues the fallback task; nothing has been polled yet when the handle is disposed.
    listener().on_error({}, "");
    handle->dispose();
    ASSERT_TRUE(connection()); // the waiting task keeps the token and its registration
    EXPECT_FALSE(connection()->subscriptions.at(0)->disposed);
    // Running the task releases its hold on the watch, so the registration and then the connection
    // can go.
    run_tasks();
    // The task ran on the orphaned token: it dropped the registration and
    // polled once, and the token's end stopped that poll.
    EXPECT_FALSE(connection());
    ASSERT_EQ(poller->polls.size(), 1u);
    EXPECT_EQ(*poller->polls[0].disposed, 1);
}

} // namespace
