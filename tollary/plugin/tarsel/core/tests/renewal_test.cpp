// Keeping distribution plan entries alive: the time to live, when each
// renewal runs on the host's manual clock, the GET and PUT of the entry
// against the media asset service peer, and every outcome of one renewal.

#include "tarsel_core/expire_time_renewer.hpp"
#include "tarsel_core/expire_time_update.hpp"
#include "tarsel_core/http_client.hpp"

#include "support.hpp"

#include "kerrow/time/time.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

// The name under which the recording serializer notes a renewal run; queued() counts it with a
// plus sign in front.
std::string const run_task = "schedule distribution_plan_expire_time_updater";

// Hears what the update observers hand back.
class recording_renewer : public distribution_plan_expire_time_renewer {
public:
    // Notes the call as one line of text and queues nothing, so a test can compare the order and
    // the arguments of the calls in one go.
    void schedule_renewal(std::string const& uri, std::string const& expire_time) override {
        calls.push_back("schedule " + uri + " " + expire_time);
    }
    void cancel_renewal(std::string const& uri) override { calls.push_back("cancel " + uri); }
    std::vector<std::string> calls;
};

// The engine's client, with the handles of its requests kept so that the
// test can cancel them.
class handle_keeping_client : public http::client_interface {
public:
    explicit handle_keeping_client(std::shared_ptr<http::client_interface> inner) : inner_(std::move(inner)) {}
    // Passes the request on unchanged and returns the handle it has stored, so the caller and the
    // test share one handle. Disposing of it from the test acts on the caller's request.
    kerrow::disposable_ptr request(http::request req, http::http_receiver_ptr receiver) override {
        handles.push_back(inner_->request(std::move(req), std::move(receiver)));
        return handles.back();
    }
    // In the order of the requests. An empty vector also proves that no request was handed to the
    // client at all.
    std::vector<kerrow::disposable_ptr> handles;

private:
    std::shared_ptr<http::client_interface> inner_;
};

// Wires a renewer to a host with a manual clock and to a peer that plays the service. Time moves
// when a test calls run_until, whereas the HTTP exchange takes real time; hence the tests first
// move the clock and then wait for things to settle.
class renewal : public host_test {
protected:
    renewal() : host_test(100) {
        // Wraps the engine's own serializer, so runs still execute while their queueing is noted
        // in the shared events.
        io = std::make_shared<recording_serializer>(host.engine().get_io_task_serializer(), events);
        engine_client = std::make_shared<handle_keeping_client>(host.engine().get_http_client());
        // Sends its requests through the handle-keeping client, so a test can reach the GET and
        // PUT of a renewal.
        client = std::make_shared<dramsey3_http_client>(engine_client, "alice", "secret", serializer, host.logger(),
                                                        peer.url("/service"));
    }
    // Makes an independent renewer for each call; they share the client, the timer and the
    // serializer but not the entries they keep alive. An empty text stands for no configured time
    // to live.
    std::shared_ptr<dramsey3_distribution_plan_expire_time_renewer> renewer(std::string const& ttl = "") {
        return std::make_shared<dramsey3_distribution_plan_expire_time_renewer>(
            client, host.engine().get_timer(), io, ttl,
            [this] { return host.engine().create_context(settings); },
            std::make_shared<distribution_plan_expire_time_reporter>(settings, host.logger()), host.logger());
    }
    // The instant `seconds` after the host's start, as the service writes it.
    std::string at(double seconds) const {
        // Negative seconds are allowed and give an instant before the start, which is how a clock
        // that is off is simulated.
        return kerrow::as_iso8601_utc(host.origin() + kerrow::timedelta::from_seconds(seconds));
    }
    // Counts what has been queued since the start of the test. The number does not fall when a run
    // executes or is cancelled, so a successful first renewal shows as 2: the run itself and its
    // successor.
    std::size_t queued() { return events->count("+" + run_task); }
    std::size_t puts(std::string const& path) {
        std::size_t n = 0;
        // The comparison adds 1 for a PUT and 0 for another method.
        for (auto const& r : peer.requests_for(path)) n += r.method == "PUT";
        return n;
    }
    // The full text of the status attribute. The log carries the same text without the leading
    // "error: ".
    std::string failure(std::string const& uri, std::string const& reason) {
        return "error: Scheduling distribution plan entry expire time renewal failed, uri: " + uri +
               ", Reason: " + reason;
    }
    // Runs the clock to `seconds` and waits for the renewal chain that
    // started to end (its next scheduling or its failure line).
    void run_renewal_at(double seconds, std::function<bool()> const& done) {
        // Moving the clock makes the run due, but its requests are answered later, on other
        // threads.
        host.run_until(seconds);
        // A fatal assertion in a helper leaves the helper alone; the calling test goes on and
        // reports its own checks too.
        ASSERT_TRUE(settle_until(done));
    }

    media_asset_peer peer;
    std::shared_ptr<recording_serializer> io;
    std::shared_ptr<handle_keeping_client> engine_client;
    std::shared_ptr<dramsey3_http_client> client;
};

// A configured text, and what the renewer makes of it when it is constructed.
struct ttl_case {
    char const* name;
    std::string text;
    // The time to live in force, which for a refused text is the default of 86400 seconds, one
    // day.
    double seconds;
    // Tells a configured day from the default one. It matters because a configured value replaces
    // the first expire time of an entry.
    bool configured;
    std::string log; // "" : nothing about it
};

// The fixture already derives from a gtest class, so the parameter comes in through the interface
// and not through a second test base.
class time_to_live : public renewal, public ::testing::WithParamInterface<ttl_case> {};

TEST_P(time_to_live, is_read_in_the_forms_of_the_duration_reader) {
    auto const& c = GetParam();
    // Cleared before construction, since the text is read and reported there.
    host.clear_log();
    auto r = renewer(c.text);
    EXPECT_EQ(r->time_to_live(), c.seconds);
    EXPECT_EQ(r->time_to_live_configured(), c.configured);
    if (c.log.empty()) {
        // An unset or a negative value must leave no trace in the log, neither a failure nor an
        // assumption.
        EXPECT_FALSE(host.log_contains("dpe_ttl")) << host.log();
        EXPECT_FALSE(host.log_contains("Assuming a time to live")) << host.log();
    } else {
        EXPECT_TRUE(host.log_contains(c.log)) << host.log();
    }
}

// Fields count from the hours down, and missing ones are zero: "1:2" is 3600 + 120 = 3720 seconds.
// Other separators work, so "00.01,30" is 90, and a fraction is cut, not rounded: 30.9 gives 30.
// "0" is a configured value, while a negative one falls back to the default in silence. 99999999
// hours are still read, as 359999996400 seconds; the longer number is refused and reported.
INSTANTIATE_TEST_SUITE_P(
    table, time_to_live,
    ::testing::Values(
        ttl_case{"empty", "", 86400, false, ""},
        ttl_case{"one_hour", "01:00:00", 3600, true,
                 "Assuming a time to live of distribution plan entry is: 01:00:00 (hh:mm:ss)\n"},
        ttl_case{"lone_number_is_hours", "1", 3600, true, "is: 1 (hh:mm:ss)\n"},
        ttl_case{"fraction_dropped", "00:00:30.9", 30, true, "is: 00:00:30.9 (hh:mm:ss)\n"},
        ttl_case{"other_separators", "00.01,30", 90, true, "is: 00.01,30 (hh:mm:ss)\n"},
        ttl_case{"missing_fields", "1:2", 3720, true, "is: 1:2 (hh:mm:ss)\n"},
        ttl_case{"zero", "0", 0, true, "is: 0 (hh:mm:ss)\n"},
        ttl_case{"negative_ignored", "-01:00:00", 86400, false, ""},
        ttl_case{"letters", "aa", 86400, false,
                 "Parsing dpe_ttl failed, Reason: Invalid format (aa).\nException :bad lexical cast"},
        ttl_case{"blank", " ", 86400, false, "Parsing dpe_ttl failed, Reason: Invalid format ( ).\n"},
        ttl_case{"huge", "99999999:00:00", 359999996400.0, true, "is: 99999999:00:00 (hh:mm:ss)\n"},
        ttl_case{"beyond_the_reader", "99999999999999:00:00", 86400, false, "Parsing dpe_ttl failed"}),
    [](auto const& info) { return std::string(info.param.name); });

// The run is planned halfway between now and the expiry, and the wait must be longer than one
// second. An expiry at 1.5 leaves 0.75 and one at 2.0 leaves exactly 1, both too short. An expiry
// in the past is reported as clocks that are off, and an unreadable one with its text.
TEST_F(renewal, unusable_expire_times_are_reported_and_queue_nothing) {
    struct bad_case {
        std::string expires;
        std::string reason;
    };
    auto r = renewer();
    std::string const uri = peer.url("/plans/1");
    for (auto const& c : {bad_case{at(1.5), "Could not make the plan alive time on time"},
                          bad_case{at(2.0), "Could not make the plan alive time on time"},
                          bad_case{at(-1), "Failed to retrieve next update time. The clocks are off."},
                          bad_case{"soon", "The expire time is invalid format(soon)"},
                          bad_case{"", "The expire time is invalid format()"},
                          bad_case{"99999-01-01T00:00:00Z", "The expire time is invalid format(99999-01-01T00:00:00Z)"}}) {
        host.with_document([&](auto const&) {
            r->schedule_renewal(uri, c.expires);
            return 0;
        });
        EXPECT_EQ(host.attribute(settings_path, "status"), failure(uri, c.reason)) << c.expires;
        // Drops the seven characters of "error: ", which belong to the status and not to the log
        // line.
        EXPECT_TRUE(host.log_contains(failure(uri, c.reason).substr(7) + "\n"));
    }
    // None of the six cases has left a run or a remembered entry behind.
    EXPECT_EQ(queued(), 0u);
    EXPECT_FALSE(r->has_renewal(uri));
    // Just over a second of delay is enough.
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, at(2.1));
        return 0;
    });
    // Half of 2.1 is 1.05 seconds, just past the limit.
    EXPECT_EQ(queued(), 1u);
}

// The configured time applies to the first scheduling of an entry only. Later calls carry the
// expiry written by the last renewal and must be read. The renewer therefore remembers which URIs
// it has seen, until they are cancelled.
TEST_F(renewal, a_configured_time_to_live_replaces_the_first_expire_time) {
    auto r = renewer("01:00:00");
    std::string const uri = peer.url("/plans/1");
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, "unreadable, and ignored");
        return 0;
    });
    // Now plus an hour: the run at half an hour, the new time an hour on.
    EXPECT_TRUE(host.log_contains("Scheduling renewal of distribution plan entry with uri: " + uri + " at: " + at(1800) +
                                  " with the new expiry time: " + at(5400) + "\n"))
        << host.log();
    // The second call for the same URI: the text counts now, and being unreadable it fails.
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, "now read");
        return 0;
    });
    EXPECT_EQ(host.attribute(settings_path, "status"), failure(uri, "The expire time is invalid format(now read)"));
    // After a cancellation the next one is a first one again.
    host.with_document([&](auto const&) {
        r->cancel_renewal(uri);
        r->schedule_renewal(uri, "ignored again");
        return 0;
    });
    // The first scheduling and the one after the cancellation; the failed call in between has
    // added nothing.
    EXPECT_EQ(queued(), 2u);

    // A time to live of two seconds or less cannot be kept at all.
    auto short_lived = renewer("00:00:02");
    // An expiry at 100 would be far enough away, but as a first one it is replaced by now plus 2
    // seconds, which leaves a wait of exactly one.
    host.with_document([&](auto const&) {
        short_lived->schedule_renewal(peer.url("/plans/2"), at(100));
        return 0;
    });
    EXPECT_EQ(host.attribute(settings_path, "status"),
              failure(peer.url("/plans/2"), "Could not make the plan alive time on time"));
    EXPECT_EQ(queued(), 2u);
}

// About 11,400 years do not fit the time type. The new expiry stops at the latest instant that a
// signed 64-bit count of nanoseconds since 1970 can hold, instead of wrapping round to a date in
// the past. The entry is still scheduled.
TEST_F(renewal, a_huge_time_to_live_saturates) {
    auto r = renewer("99999999:00:00");
    std::string const uri = peer.url("/plans/1");
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, "ignored");
        return 0;
    });
    EXPECT_EQ(queued(), 1u);
    EXPECT_TRUE(host.log_contains(" with the new expiry time: 2262-04-11T23:47:16.854775807Z\n")) << host.log();
}

// Follows one renewal from start to finish: scheduled at 0 for an expiry at 10, it runs at 5,
// fetches the entry, writes 5 + 86400 into it, sends it back and schedules the next run.
TEST_F(renewal, a_run_at_the_midpoint_gets_and_puts_the_entry) {
    std::string const path = "/plans/1";
    std::string const uri = peer.url(path);
    peer.plan_entry(path, at(10), "text", true);
    auto r = renewer();
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, at(10));
        return 0;
    });
    // Counted from the moment of the run, not from now or from the old expiry: 5 seconds plus the
    // default day.
    std::string const renewed = at(5 + 86400);
    EXPECT_TRUE(host.log_contains("Scheduling renewal of distribution plan entry with uri: " + uri + " at: " + at(5) +
                                  " with the new expiry time: " + renewed + "\n"));
    EXPECT_EQ(queued(), 1u);
    host.run_until(4.9);
    // An absent request proves something only after the other threads have had time to send one.
    settle_a_while();
    EXPECT_TRUE(peer.requests_for(path).empty()) << "not before the midpoint";

    // The second scheduling is the last step of a successful chain, so once it is there both
    // requests have been made and answered.
    run_renewal_at(5, [&] { return queued() == 2; });
    auto const requests = peer.requests_for(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].header("Content-type"), "application/atom+xml;type=entry");
    EXPECT_FALSE(requests[1].has_header("Expect")) << "the empty Expect suppresses the client's own";
    // The credentials given to the client in the fixture travel with the PUT as HTTP Basic
    // authentication.
    EXPECT_EQ(requests[1].header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
    // The document as received, the time replaced, printed with tabs and no
    // declaration.
    std::string const base = peer.base();
    // Compared as a whole, so that a lost element, attribute or namespace declaration shows up.
    // The declarations stay on the elements where the service put them; the layout alone is new.
    EXPECT_EQ(requests[1].body,
              "<atom:entry xmlns:atom=\"http://www.w3.org/2005/Atom\" xmlns:core=\"http://www.morvane.com/schema/core\">\n"
              "\t<atom:id>urn:plan:/plans/1</atom:id>\n"
              "\t<atom:title />\n"
              "\t<atom:link rel=\"edit\" href=\"" + uri + "\" />\n"
              "\t<atom:content type=\"application/vnd.morvane.distributionplan+xml\">\n"
              "\t\t<mam:distributionplan xmlns:app=\"http://www.w3.org/2007/app\" xmlns:mam=\"http://www.morvane.com/schema/mam\">\n"
              "\t\t\t<app:collection href=\"" + base + "/bundles/plans/1\" />\n"
              "\t\t\t<mam:expires>" + renewed + "</mam:expires>\n"
              "\t\t\t<mam:publishingpoint href=\"urn:pp:1\" />\n"
              "\t\t</mam:distributionplan>\n"
              "\t</atom:content>\n"
              "</atom:entry>\n");
    EXPECT_TRUE(host.log_contains("Updated distribution plan entry with uri: " + uri + " to expire on " + renewed + "\n"));
    // The next run from the new time: half a day on.
    EXPECT_TRUE(host.log_contains(" at: " + at(5 + 43200) + " with the new expiry time: " + at(5 + 43200 + 86400) + "\n"));
    // The entry remains registered between runs, with its successor already queued.
    EXPECT_TRUE(r->has_renewal(uri));

    // And it runs: the entry the service now holds is renewed again.
    run_renewal_at(5 + 43200, [&] { return queued() == 3; });
    // One PUT from the first run and one from the second.
    EXPECT_EQ(puts(path), 2u);
    EXPECT_NE(peer.requests_for(path).back().body.find("<mam:expires>" + at(5 + 43200 + 86400) + "</mam:expires>"),
              std::string::npos);
}

// A run that goes wrong at one point of the GET, replace, PUT sequence, and the line it must
// leave.
struct failed_run_case {
    char const* name;
    std::string form;      // of the entry's mam:expires
    // Zero leaves the peer's normal answer in place; the same goes for the PUT below.
    int get_status = 0;    // answered instead of the entry
    int put_status = 0;    // answered to the PUT
    std::string reason;    // after the renewal failed line's "Reason: "
    // Shows how far the run came: 0 if it stopped at the GET or at the expiry, 1 if the PUT was
    // sent and refused.
    std::size_t puts = 0;
};

class failed_runs : public renewal, public ::testing::WithParamInterface<failed_run_case> {};

// A failure does not end the chain. The next attempt is planned from the expiry the service still
// has, so the renewer gets another try before the entry runs out.
TEST_P(failed_runs, reschedule_from_the_current_expire_time) {
    auto const& c = GetParam();
    std::string const path = "/plans/1";
    std::string const uri = peer.url(path);
    peer.plan_entry(path, at(10), c.form);
    // The reason phrase is set as well because it appears in the expected text, after the status
    // code.
    if (c.get_status) peer.status_for("GET", path, c.get_status, c.get_status == 404 ? "Not Found" : "Failed");
    if (c.put_status) peer.status_for("PUT", path, c.put_status, c.put_status == 204 ? "No Content" : "Failed");
    auto r = renewer();
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, at(10));
        return 0;
    });
    std::string reason = c.reason;
    // The table is built before the peer exists, so its rows hold a placeholder that is filled in
    // here with the real URI.
    for (std::string const placeholder : {"<uri>"})
        if (auto p = reason.find(placeholder); p != std::string::npos) reason.replace(p, placeholder.size(), uri);
    // Also on failure the next scheduling marks the end of the chain.
    run_renewal_at(5, [&] { return queued() == 2; });
    EXPECT_TRUE(host.log_contains("Renewal of distribution plan entry expire time failed, Reason: " + reason + "\n"))
        << host.log();
    // From the same expire time: the midpoint of 5 and 10.
    EXPECT_TRUE(host.log_contains(" at: " + at(7.5) + " with the new expiry time: " + at(7.5 + 86400) + "\n"));
    // A run that could not fetch or change the entry must not send anything back.
    EXPECT_EQ(puts(path), c.puts);
}

// An answer in the 2xx range is not enough: 201 to the GET and 204 to the PUT both count as
// failures. In the first two rows the GET succeeds, but the expiry is in CDATA or absent and
// cannot be replaced, so no PUT follows.
INSTANTIATE_TEST_SUITE_P(
    table, failed_runs,
    ::testing::Values(
        failed_run_case{"expires_in_cdata", "cdata", 0, 0, "Parsing distribution plan expire time failed.", 0},
        failed_run_case{"no_expires", "missing", 0, 0, "Parsing distribution plan expire time failed.", 0},
        failed_run_case{"get_404", "text", 404, 0,
                        "Failed to GET distribution plan entry for <uri> (the response is 404 Not Found)", 0},
        failed_run_case{"get_201", "text", 201, 0,
                        "Failed to GET distribution plan entry for <uri> (the response is 201 Failed)", 0},
        failed_run_case{"put_204", "text", 0, 204,
                        "Failed to PUT distribution plan entry for <uri> (the response is 204 No Content)", 1},
        failed_run_case{"put_500", "text", 0, 500,
                        "Failed to PUT distribution plan entry for <uri> (the response is 500 Failed)", 1}),
    [](auto const& info) { return std::string(info.param.name); });

// A plan with a second expiry goes back with that one unchanged, and the renewal counts as a
// success.
TEST_F(renewal, only_the_first_of_two_expire_times_changes) {
    std::string const path = "/plans/1";
    peer.plan_entry(path, at(10), "twice");
    auto r = renewer();
    host.with_document([&](auto const&) {
        r->schedule_renewal(peer.url(path), at(10));
        return 0;
    });
    run_renewal_at(5, [&] { return queued() == 2; });
    ASSERT_EQ(puts(path), 1u);
    std::string const body = peer.requests_for(path).back().body;
    // Both elements are searched for as one piece of text, which proves their order as well as
    // their contents.
    EXPECT_NE(body.find("<mam:expires>" + at(5 + 86400) + "</mam:expires>\n\t\t\t<mam:expires>later</mam:expires>"),
              std::string::npos)
        << body;
}

// Disposing of the request's handle from outside reaches the renewal as an error, so the entry is
// scheduled again. The test below shows the other kind of cancellation, which stops the chain.
TEST_F(renewal, a_request_cancelled_through_the_client_is_a_failure) {
    std::string const path = "/plans/1";
    std::string const uri = peer.url(path);
    peer.plan_entry(path, at(10));
    // Holds the answer back, so that the GET is still open when it is cancelled.
    peer.delay(path, 30);
    auto r = renewer();
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, at(10));
        return 0;
    });
    host.run_until(5);
    // Waits until the peer has the request; otherwise the handle might not be there yet to dispose
    // of.
    ASSERT_TRUE(settle_until([&] { return !peer.requests_for(path).empty(); }));
    ASSERT_EQ(engine_client->handles.size(), 1u);
    engine_client->handles[0]->dispose();
    ASSERT_TRUE(settle_until([&] { return queued() == 2; }));
    EXPECT_TRUE(host.log_contains("Renewal of distribution plan entry expire time failed, Reason: Failed to GET "
                                  "distribution plan entry for " + uri + " (Initiated HTTP request cancelled by dispose().)\n"))
        << host.log();
    // Exactly one failure is recorded for the disposed request, which is why exactly one new run
    // is queued.
    EXPECT_EQ(events->count("serialized operation_failed"), 1u);
}

// Calls the two receivers by hand, without a network, to separate their outcomes. A cancellation
// is logged and nothing else; a success schedules from the new time and a failure from the current
// one.
TEST_F(renewal, a_direct_cancellation_schedules_nothing) {
    auto renewer = std::make_shared<recording_renewer>();
    auto observer = std::make_shared<distribution_plan_expire_time_update_observer>(renewer, "http://mam/plans/1",
                                                                                   host.logger());
    // T0 is the current expiry and T1 the new one. The receivers hand them on without reading
    // them, so any text will do.
    expire_time_update const update{"http://mam/plans/1", "T0", "T1", observer};
    dramsey3_distribution_plan_entry_updater get_receiver(tollary::schedule::item(), client, update);
    distribution_plan_update_result_receiver put_receiver(tollary::schedule::item(), client, update);
    get_receiver.on_cancelled("asked to stop");
    put_receiver.on_cancelled("asked to stop too");
    EXPECT_TRUE(host.log_contains("Renewal of distribution plan entry expire time is cancelled, Reason: asked to stop\n"));
    EXPECT_TRUE(host.log_contains("is cancelled, Reason: asked to stop too\n"));
    // Neither cancellation has asked for another run.
    EXPECT_TRUE(renewer->calls.empty());

    // The other outcomes hand back the time the run was built with.
    http::response ok;
    ok.status_code = "200";
    ok.reason = "OK";
    put_receiver.on_response(ok);
    get_receiver.on_error("refused");
    // The PUT's success gives T1 and the GET's error gives T0, in the order of the calls above.
    EXPECT_EQ(renewer->calls, (std::vector<std::string>{"schedule http://mam/plans/1 T1",
                                                        "schedule http://mam/plans/1 T0"}));
    EXPECT_TRUE(host.log_contains("Failed to GET distribution plan entry for http://mam/plans/1 (refused)\n"));

    // A renewer that has gone ends the chain after the line.
    renewer.reset();
    // The observer does not keep the renewer alive. The success is still logged, but there is
    // nobody left to schedule the next run.
    put_receiver.on_response(ok);
    // Once from the first response and once from the one after the renewer was dropped.
    EXPECT_EQ(host.log_count("Updated distribution plan entry with uri: http://mam/plans/1 to expire on T1\n"), 2u);
}

// A bad port will not get better by waiting, and this case is indeed treated apart from the other
// failures: one log line, no rescheduling. The updater is built and run directly.
TEST_F(renewal, an_entry_uri_without_a_numeric_port_ends_the_chain) {
    auto renewer = std::make_shared<recording_renewer>();
    std::string const uri = "http://127.0.0.1:8x/plans/1";
    auto observer = std::make_shared<distribution_plan_expire_time_update_observer>(renewer, uri, host.logger());
    dramsey3_distribution_plan_expire_time_updater updater(host.engine().create_context(settings), client, uri, "T0",
                                                           "T1", observer, host.logger());
    host.with_document([&](auto const&) {
        updater.run();
        return 0;
    });
    EXPECT_TRUE(host.log_contains("Could not update expire time. Invalid port number from " + uri + ".\n")) << host.log();
    EXPECT_TRUE(renewer->calls.empty());
    // The port is checked before a request is handed to the client.
    EXPECT_TRUE(engine_client->handles.empty());
}

// While the service refuses, the runs close in on the expiry at 10: 5, 7.5 and 8.75. The next
// would be at 9.375, a wait of 0.625 seconds and thus too short, so the chain ends with a status
// for the user.
TEST_F(renewal, repeated_failures_halve_the_time_until_it_is_too_short) {
    std::string const path = "/plans/1";
    std::string const uri = peer.url(path);
    peer.status("/plans/1", 503, "Unavailable");
    auto r = renewer();
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, at(10));
        return 0;
    });
    run_renewal_at(5, [&] { return queued() == 2; });      // then at 7.5
    run_renewal_at(7.5, [&] { return queued() == 3; });    // then at 8.75
    // Waits for the status and not for the queue, since no fourth run is coming.
    run_renewal_at(8.75, [&] {                             // 9.375 is too close
        return host.attribute(settings_path, "status") == failure(uri, "Could not make the plan alive time on time");
    });
    EXPECT_EQ(peer.requests_for(path).size(), 3u);
    EXPECT_EQ(queued(), 3u);
    // Well past the expiry, to show that no late run was left behind.
    host.run_until(20);
    settle_a_while();
    EXPECT_EQ(peer.requests_for(path).size(), 3u) << "the cycle of the entry has ended";
}

// Covers three ways to end: cancelling a queued entry, cancelling one that was never scheduled,
// which is harmless but logged all the same, and destroying the renewer.
TEST_F(renewal, cancel_renewal_stops_a_queued_run) {
    std::string const path = "/plans/1";
    std::string const uri = peer.url(path);
    peer.plan_entry(path, at(10));
    auto r = renewer();
    host.with_document([&](auto const&) {
        r->schedule_renewal(uri, at(10));
        r->cancel_renewal(uri);
        r->cancel_renewal(peer.url("/never"));
        return 0;
    });
    EXPECT_TRUE(host.log_contains("Cancel any outstanding renewal of distribution plan entry with uri: " + uri + "\n"));
    EXPECT_TRUE(host.log_contains("Cancel any outstanding renewal of distribution plan entry with uri: " +
                                  peer.url("/never") + "\n"));
    EXPECT_FALSE(r->has_renewal(uri));
    // Past the run that had been planned for 5.
    host.run_until(6);
    settle_a_while();
    EXPECT_TRUE(peer.requests_for(path).empty());

    // The renewer's end cancels what it queued.
    host.with_document([&](auto const&) {
        // The clock stands at 6, so the run would be due halfway to 20, at 13.
        r->schedule_renewal(uri, at(20));
        return 0;
    });
    r.reset();
    // Past 13, the time of the run that went away with its renewer.
    host.run_until(16);
    settle_a_while();
    EXPECT_TRUE(peer.requests_for(path).empty());
}

// Either missing piece makes schedule_renewal return quietly. With no item there is also no place
// for a status.
TEST_F(renewal, without_item_or_serializer_nothing_is_queued) {
    auto no_item = std::make_shared<dramsey3_distribution_plan_expire_time_renewer>(
        client, host.engine().get_timer(), io, "", [] { return tollary::schedule::item(); },
        std::make_shared<distribution_plan_expire_time_reporter>(settings, host.logger()), host.logger());
    host.with_document([&](auto const&) {
        no_item->schedule_renewal("http://mam/plans/1", "not even read");
        return 0;
    });
    // The given text is unreadable and would have been reported, so the check for the item comes
    // before the reading of the time.
    EXPECT_EQ(host.attribute(settings_path, "status"), "");
    auto r = renewer();
    // The renewer does not keep the serializer alive: once the fixture lets go of it, a valid
    // expiry is no longer queued.
    io.reset();
    host.with_document([&](auto const&) {
        r->schedule_renewal("http://mam/plans/1", at(10));
        return 0;
    });
    EXPECT_EQ(queued(), 0u);
    EXPECT_FALSE(r->has_renewal("http://mam/plans/1"));
}

// A document and its printed form after the replacement with "NEW".
struct replace_case {
    char const* name;
    std::string document;
    std::string printed; // "" : dramsey3_error
};

class replaced_documents : public ::testing::TestWithParam<replace_case> {};

// Exercises the replacement on its own, without peer or clock. A document in which nothing can be
// replaced is an error, and is not returned unchanged.
TEST_P(replaced_documents, change_only_the_first_expire_time) {
    auto const& c = GetParam();
    if (c.printed.empty()) {
        try {
            replace_expire_time(c.document, "NEW");
            ADD_FAILURE() << "no error";
        } catch (dramsey3_error const& e) {
            // The same text for all causes, from malformed XML to a missing element; the failed
            // renewals above log it as their reason.
            EXPECT_STREQ(e.what(), "Parsing distribution plan expire time failed.");
        }
    } else {
        EXPECT_EQ(replace_expire_time(c.document, "NEW"), c.printed);
    }
}

// Has no blank in front, unlike the namespace string of a full entry, so each use puts one before
// it.
std::string const mam = "xmlns:mam=\"http://www.morvane.com/schema/mam\"";

// The element is found by namespace, whatever its prefix, and in document order, so a nested one
// earlier in the text beats a later one nearer the root. Its first child must be plain text:
// CDATA, a leading element, an empty body or mere blanks are refused, while an element after the
// text is kept. The result is indented with tabs, ends in a newline and has lost its XML
// declaration.
INSTANTIATE_TEST_SUITE_P(
    table, replaced_documents,
    ::testing::Values(
        replace_case{"plain", "<mam:expires " + mam + ">OLD</mam:expires>", "<mam:expires " + mam + ">NEW</mam:expires>\n"},
        replace_case{"declaration_dropped", "<?xml version=\"1.0\"?><e " + mam + "><mam:expires>OLD</mam:expires></e>",
                     "<e " + mam + ">\n\t<mam:expires>NEW</mam:expires>\n</e>\n"},
        replace_case{"other_prefix", "<e xmlns:x=\"http://www.morvane.com/schema/mam\"><x:expires>OLD</x:expires></e>",
                     "<e xmlns:x=\"http://www.morvane.com/schema/mam\">\n\t<x:expires>NEW</x:expires>\n</e>\n"},
        replace_case{"first_in_document_order",
                     "<e " + mam + "><a><mam:expires>1</mam:expires></a><mam:expires>2</mam:expires></e>",
                     "<e " + mam + ">\n\t<a>\n\t\t<mam:expires>NEW</mam:expires>\n\t</a>\n\t<mam:expires>2</mam:expires>\n</e>\n"},
        replace_case{"text_before_an_element", "<e " + mam + "><mam:expires>OLD<b/></mam:expires></e>",
                     "<e " + mam + ">\n\t<mam:expires>NEW<b />\n\t</mam:expires>\n</e>\n"},
        replace_case{"cdata", "<e " + mam + "><mam:expires><![CDATA[OLD]]></mam:expires></e>", ""},
        replace_case{"element_first", "<e " + mam + "><mam:expires><b/>OLD</mam:expires></e>", ""},
        replace_case{"empty", "<e " + mam + "><mam:expires/></e>", ""},
        replace_case{"blank", "<e " + mam + "><mam:expires>  </mam:expires></e>", ""},
        replace_case{"other_namespace", "<e xmlns:mam=\"urn:other\"><mam:expires>OLD</mam:expires></e>", ""},
        replace_case{"no_namespace", "<e><expires>OLD</expires></e>", ""},
        replace_case{"not_xml", "expires: OLD", ""},
        replace_case{"nothing", "", ""}),
    [](auto const& info) { return std::string(info.param.name); });

// Size alone is no obstacle, but depth is, because the indentation grows with each level and is
// printed twice, for the start and the end tag.
TEST(replace_expire_time, large_and_deep_documents) {
    // 64 << 20 is 67,108,864 characters in a single text node.
    std::string const big = "<e " + mam + "><t>" + std::string(64 << 20, 'x') + "</t><mam:expires>OLD</mam:expires></e>";
    std::string const printed = replace_expire_time(big, "NEW");
    EXPECT_NE(printed.find("<mam:expires>NEW</mam:expires>"), std::string::npos);
    // Indented, 100,000 levels would print some ten gigabytes: refused.
    std::string deep = "<e " + mam + ">";
    // Level n costs n tabs before its start tag and n before its end tag; twice the sum of 1 to
    // 100,000 is about ten thousand million characters.
    for (int n = 0; n < 100000; ++n) deep += "<d>";
    deep += "<mam:expires>OLD</mam:expires>";
    for (int n = 0; n < 100000; ++n) deep += "</d>";
    deep += "</e>";
    // Reported with the same exception type as an unreadable document, so callers need a single
    // handler.
    EXPECT_THROW(replace_expire_time(deep, "NEW"), dramsey3_error);
    std::string nested = "<e " + mam + ">";
    // 300 levels must still pass. The limit itself lies somewhere between the two depths and is
    // not fixed by this test.
    for (int n = 0; n < 300; ++n) nested += "<d>";
    nested += "<mam:expires>OLD</mam:expires>";
    for (int n = 0; n < 300; ++n) nested += "</d>";
    nested += "</e>";
    // The root stands at no tabs and the 300th nested element at 300, which puts the expiry at
    // 301.
    EXPECT_NE(replace_expire_time(nested, "NEW").find(std::string(301, '\t') + "<mam:expires>NEW</mam:expires>"),
              std::string::npos);
}

} // namespace
