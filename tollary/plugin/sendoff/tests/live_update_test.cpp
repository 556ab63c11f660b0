// Live updates against the update service of tests/peers: what is sent,
// what each kind of answer does to the element and the item, the time
// limits on the manual clock, cancellation, and the repeated updates of a
// continuous take.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sequencer/feedback.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using schedule::testing::plugin_test_host;
using sendoff_test::payload_xml;
using sendoff_test::update_service;
namespace tu = trevo::treeutil;

// Notes that a failure was declared. start() attaches it to the top item, so a failure of the
// sendoff item below shows up here.
class failure_probe : public feedback_base {
public:
    void declare_failure() override { failed = true; }
    bool failed = false;
};

// Generous: the service and the client run in wall-clock time.
constexpr int rounds = 6000;

// Builds the whole document around one template t whose actions take, update and continue each
// have their own path on the service, so a recorded request tells which action sent it. The
// elements e, u and v hold the same data and differ in their payload_xml child: none, usage
// "updating", and another usage. take_settings goes unescaped into the take action and must be
// XML. In profile p, the cursor A points at element e.
std::string document(update_service const& service, std::string const& take_settings) {
    return std::string(R"(<entry format="2"><scheduler><log_level>70</log_level></scheduler>
<templates><entry name="t"><entry name="layers"/><model_xml>)") +
           sendoff_test::xml_escaped(sendoff_test::model_xml()) + "</model_xml><live_update><url>" +
           service.url("/default") + "</url><action name=\"take\"><url>" + service.url("/take") + "</url>" +
           take_settings + "</action><action name=\"update\"><url>" + service.url("/update") +
           "</url><timeout>0</timeout></action><action name=\"continue\"><url>" + service.url("/continue") +
           R"(</url></action></live_update></entry></templates>
<show><elements>
  <element name="e"><master_template>/templates/t</master_template><entry name="data"><entry name="title">old</entry><entry name="sub">S</entry></entry></element>
  <element name="u"><master_template>/templates/t</master_template><entry name="data"><entry name="title">old</entry><entry name="sub">S</entry></entry><payload_xml usage="updating">the text sent as it is</payload_xml></element>
  <element name="v"><master_template>/templates/t</master_template><entry name="data"><entry name="title">old</entry><entry name="sub">S</entry></entry><payload_xml usage="reading">kept</payload_xml></element>
</elements></show>
<logic><entry name="go"><sendoff name="s"><varprobe name="child" vars="command"/></sendoff></entry></logic>
<profiles><entry name="p"><continuous_live_update><entry name="A">/show/elements/e</entry></continuous_live_update></entry></profiles>
</entry>)";
}

// Runs the sendoff item against a real HTTP service. Network traffic takes wall-clock time while
// timeouts and intervals follow the host's manual clock, so tests use wait() for the first and
// host.run_for() for the second.
class live_update : public testing::Test {
protected:
    explicit live_update(std::string const& take_settings = "")
        : host(document(service, take_settings), {"sendoff", "varprobe"}) {
        host.start();
    }
    ~live_update() override {
        // Requests still held end with their items, before the service goes.
        host.with_document([&](trevo::node const&) {
            held = schedule::item();
            item = schedule::item();
            return 0;
        });
        // Lets the engine finish what dropping the handles set off, while host and service still
        // exist.
        host.settle();
    }

    // One item of /logic/go/s below a top item with a failure probe.
    void start(std::map<std::string, std::string> vars) {
        // A new probe for each start, so failed speaks of the latest item and not of earlier ones.
        probe = std::make_shared<failure_probe>();
        host.with_document([&](trevo::node const& root) {
            schedule::item const top(host.engine(), tu::get_entry(root, "/logic/go"), host.at(host.now()));
            top.set_actor_data(probe);
            schedule::item const i(top, tu::get_entry(root, "/logic/go/s"));
            // The variables must be in place before schedule(), since they tell the item its
            // command and element.
            for (auto const& [name, value] : vars) i.set_variable(name, value);
            i.schedule();
            // Kept so that a test can end the item later. Another start() replaces both handles.
            held = top;
            item = i;
            return 0;
        });
        host.settle();
    }
    void take(char const* element = "e") { start({{"command", "take"}, {"element", std::string("/show/elements/") + element}}); }

    bool wait(std::function<bool()> const& done) { return host.settle_until(done, rounds); }
    // Counts answers and failed posts alike, over the whole log since the host started. A test
    // that takes twice must therefore ask for 2 the second time.
    bool answered(std::size_t n = 1) {
        return wait([&] { return host.log_count("Got response for element") + host.log_count("Cannot POST") >= n; });
    }
    // The number of times the child has run, as text; empty until its first run. This is how the
    // tests see whether the element was played.
    std::string children() { return host.attribute("/logic/go/s/child", "pre"); }
    std::string title(char const* element = "e") { return host.text(std::string("/show/elements/") + element + "/data/title"); }
    // The last error written by the actor, or empty when there has been none.
    std::string status() { return host.attribute("/scheduler/sendoff", "status"); }

    // Declared before host, because the document handed to the host's constructor already contains
    // the service's URLs. Members are destroyed in reverse order, so the service also outlives the
    // host.
    update_service service;
    plugin_test_host host;
    std::shared_ptr<failure_probe> probe;
    schedule::item held;
    schedule::item item;
};

TEST_F(live_update, the_request_carries_the_elements_data) {
    take();
    ASSERT_TRUE(answered()) << host.log();
    std::string const request = service.request(0);
    // The start of the request is compared as a whole, which fixes the method, the path, the
    // content type and the Expect entry in one check.
    std::string const head = "POST /take\nContent-Type: application/vnd.morvane.payload+xml\nExpect: (none)\n\n";
    ASSERT_EQ(request.substr(0, head.size()), head) << request;
    std::string const body = request.substr(head.size());
    EXPECT_NE(body.find("<field name=\"title\">"), std::string::npos) << body;
    EXPECT_NE(body.find("<value>old</value>"), std::string::npos) << body;
    EXPECT_NE(body.find("<field name=\"sub\">"), std::string::npos) << body;
    EXPECT_TRUE(host.log_contains("<> Sent data processing request for element /show/elements/e to " +
                                  service.url("/take") + "\n"))
        << host.log();
    // The log must hold the body exactly as it was sent.
    EXPECT_TRUE(host.log_contains("HTTP post: " + body + "\n")) << host.log();
}

// The text of an "updating" payload_xml replaces the payload built from the data, and the answer
// is then written back to both places: the data fields and the payload_xml child.
TEST_F(live_update, an_updating_payload_xml_is_sent_as_it_is_and_takes_the_answer) {
    std::string const answer = payload_xml({{"title", "fresh"}, {"sub", "S2"}});
    service.script("/take", "", answer);
    take("u");
    ASSERT_TRUE(answered()) << host.log();
    // The recorded request separates head and body by an empty line; the 2 skips that separator.
    EXPECT_EQ(service.request(0).substr(service.request(0).find("\n\n") + 2), "the text sent as it is");
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    EXPECT_EQ(title("u"), "fresh");
    EXPECT_EQ(host.text("/show/elements/u/payload_xml"), answer);

    // Another usage: the data is sent, the child is left alone.
    service.script("/take", "", answer);
    take("v");
    // The log still holds the answer for u, so the one for v is the second.
    ASSERT_TRUE(answered(2)) << host.log();
    EXPECT_NE(service.request(1).find("<value>old</value>"), std::string::npos) << service.request(1);
    ASSERT_TRUE(wait([&] { return children() == "2"; })) << host.log();
    EXPECT_EQ(title("v"), "fresh");
    EXPECT_EQ(host.text("/show/elements/v/payload_xml"), "kept");
}

TEST_F(live_update, a_matching_answer_updates_the_data_before_the_children_run) {
    // The held answer gives the test a moment in which the request is out and nothing has come
    // back.
    service.script("/take", "hold=1", payload_xml({{"title", "new"}, {"sub", "S2"}}));
    take();
    ASSERT_TRUE(wait([&] { return service.held() == 1; }));
    // Two seconds stay below the 5 that an action without a timeout gets, so the wait itself
    // cannot fail the update.
    host.run_for(2);
    // The item waits for the answer.
    EXPECT_EQ(children(), "");
    EXPECT_EQ(title(), "old");
    service.release();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    EXPECT_EQ(title(), "new") << host.xml("/show/elements/e");
    EXPECT_EQ(host.text("/show/elements/e/data/sub"), "S2");
    EXPECT_TRUE(host.log_contains("<> Got response for element /show/elements/e with response code: 200\n"));
    EXPECT_TRUE(host.log_contains("Run (take)")) << host.log();
    EXPECT_FALSE(probe->failed);
    EXPECT_EQ(status(), "");
}

// These bodies are valid payloads whose field names differ from the element's title and sub. That
// is no failure: the element plays with the data it had, and the mismatch is just logged. The
// nested body has the right top-level names but flattens to title, title.in and sub, three names
// against two.
TEST_F(live_update, answers_that_play_the_old_data) {
    struct row {
        char const* name;
        std::string body;
    } const rows[] = {
        {"one_field_less", payload_xml({{"title", "x"}})},
        {"one_field_more", payload_xml({{"title", "x"}, {"sub", "y"}, {"extra", "z"}})},
        {"nested", std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE +
                       "\"><field name=\"title\"><field name=\"in\"><value>x</value></field></field>"
                       "<field name=\"sub\"><value>y</value></field></payload>"},
    };
    std::size_t n = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        service.script("/take", "times=1", r.body);
        take();
        // The log and the child's count run on through the loop, so the n-th round expects n of
        // each.
        ASSERT_TRUE(answered(++n)) << host.log();
        ASSERT_TRUE(wait([&] { return children() == std::to_string(n); })) << host.log();
        EXPECT_EQ(title(), "old");
        EXPECT_EQ(host.log_count("<> The fields returned from Scrivel Service and the fields in element data do not "
                                 "match. Element: /show/elements/e.\n"),
                  n)
            << host.log();
        EXPECT_FALSE(probe->failed);
    }
}

// An answer that must fail the take, with the reply options for the service, the body, and the
// part of the error message that varies.
struct failing_answer {
    char const* name;
    std::string options;
    std::string body;
    std::string message_end; // after the fixed head, see below
};

void PrintTo(failing_answer const& c, std::ostream* out) { *out << c.name; }

// The options are written like a query string, where a bare plus sign would read as a space, hence
// %2B.
std::string const error_type = "type=application/vnd.morvane.scrivel-error%2Bxml";

// live_update is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class failing_answers : public live_update, public testing::WithParamInterface<failing_answer> {};

// None of these plays the element; the caller's feedback shows the failure.
TEST_P(failing_answers, fail_the_update_and_keep_the_element_unplayed) {
    auto const& c = GetParam();
    service.script("/take", c.options, c.body);
    take();
    ASSERT_TRUE(answered()) << host.log();
    ASSERT_TRUE(wait([&] { return !status().empty(); })) << host.log();
    // rfind(text, 0) == 0 asks whether the string starts with text. Entries starting with "Cannot
    // POST" or "Incorrect" are whole messages; the others are appended to the common head. An
    // empty entry thus leaves a message that ends in a full stop and a space.
    std::string const expected = c.message_end.rfind("Cannot POST", 0) == 0 || c.message_end.rfind("Incorrect", 0) == 0
                                     ? c.message_end
                                     : "Aborting update of the element /show/elements/e, due to an unexpected "
                                       "response from the update service " +
                                           service.url("/take") + ". " + c.message_end;
    std::string const url = service.url("/take");
    std::string message = expected;
    // The table cannot know the service's address, so it writes URL instead and the real one is
    // put in here. The loop ends because the address itself does not contain "URL".
    for (std::size_t at; (at = message.find("URL")) != std::string::npos;) message.replace(at, 3, url);
    EXPECT_EQ(status(), "Error: " + message);
    EXPECT_TRUE(host.log_contains("<> " + message + "\n")) << host.log();
    // Gives a wrongly played element time to show before the checks that nothing ran.
    host.run_for(2);
    EXPECT_EQ(children(), "");
    EXPECT_EQ(title(), "old");
    EXPECT_FALSE(host.log_contains("Run (take)")) << host.log();
    EXPECT_TRUE(probe->failed);
}

// A 201 with a matching payload fails as well, so a good body does not make up for the status.
// Error documents add their details to the message, with line information for Script and MORF but
// not for Network; one that is not XML adds nothing. A 200 can still fail in two ways, by broken
// XML or by XML that is no payload. The truncated body is a transfer error, so its message speaks
// of the POST and not of a response.
INSTANTIATE_TEST_SUITE_P(
    cases, failing_answers,
    testing::Values(
        failing_answer{"created", "status=201", payload_xml({{"title", "x"}, {"sub", "y"}}), ""},
        failing_answer{"no_content", "status=204", "", ""},
        failing_answer{"moved_without_location", "status=301&type=text/html", "<p>moved</p>", ""},
        failing_answer{"server_error", "status=500&type=text/plain", "boom", ""},
        failing_answer{"script_error", "status=500&" + error_type,
                       "<Error type=\"Script\"><Description>d</Description><Message>m</Message><Source>s</Source>"
                       "<LinePosition>4</LinePosition><LineNumber>2</LineNumber></Error>",
                       "\nScrivel Service returned error:\n\ttype:          Script\n\tdescription:   d\n\tmessage:  "
                       "     m\n\tsource:        s\n\tline position: 4\n\tline number:   2\n"},
        failing_answer{"morf_error", "status=400&" + error_type,
                       "<Error type=\"MORF\"><Message>bad</Message><LineNumber>7</LineNumber></Error>",
                       "\nScrivel Service returned error:\n\ttype:          MORF\n\tdescription:   \n\tmessage:  "
                       "     bad\n\tsource:        \n\tline position: \n\tline number:   7\n"},
        failing_answer{"other_error", "status=500&" + error_type, "<Error type=\"Network\"><Message>m</Message></Error>",
                       "\nScrivel Service returned error:\n\ttype:          Network\n\tdescription:   \n\tmessage:  "
                       "     m\n\tsource:        \n"},
        failing_answer{"error_type_but_no_xml", "status=500&" + error_type, "Internal error", ""},
        failing_answer{"garbage_200", "", "this is no payload",
                       "Incorrect data returned from the update service URL for element /show/elements/e (XML syntax "
                       "error)."},
        failing_answer{"not_a_payload_200", "", "<html><body>hello</body></html>",
                       "Incorrect data returned from the update service URL for element /show/elements/e (MORF "
                       "semantic error)."},
        failing_answer{"truncated_200", "truncate=1", payload_xml({{"title", "x"}, {"sub", "y"}}),
                       "Cannot POST the morf payload of element /show/elements/e to the update service URL (due to "
                       "Transferred a partial file )"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(live_update, a_huge_answer_is_read_whole) {
    // 4194304 characters. The filler holds no null character, so passing it through c_str() keeps
    // the full length.
    std::string const big(4 * 1024 * 1024, 'x');
    service.script("/take", "", payload_xml({{"title", big.c_str()}, {"sub", "y"}}));
    take();
    ASSERT_TRUE(answered()) << host.log();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    EXPECT_EQ(title().size(), big.size());
}

TEST_F(live_update, a_command_without_its_action_goes_to_the_empty_url) {
    // "out" is not a child of the settings: no live update at all.
    start({{"command", "out"}, {"element", "/show/elements/e"}});
    host.run_for(1);
    EXPECT_EQ(children(), "1");
    EXPECT_EQ(service.count(), 0);
}

TEST_F(live_update, cancelled_when_the_item_ends_mid_request) {
    service.script("/take", "hold=1", payload_xml({{"title", "new"}, {"sub", "S2"}}));
    take();
    ASSERT_TRUE(wait([&] { return service.held() == 1; }));
    host.with_document([&](trevo::node const&) {
        // Ends the top item, which takes the waiting sendoff item below it along.
        held.deactivate();
        return 0;
    });
    // The cancellation must be through before the answer is let go; otherwise the answer could
    // arrive first and the test would prove nothing.
    ASSERT_TRUE(wait([&] { return host.log_contains("Operation canceled. Reason: "); })) << host.log();
    service.release();
    host.run_for(2);
    // Exactly one cancellation, and the released answer leaves no trace: no response line, no
    // error status, no child run and no declared failure.
    EXPECT_EQ(host.log_count("Operation canceled. Reason: "), 1u) << host.log();
    EXPECT_FALSE(host.log_contains("Got response")) << host.log();
    EXPECT_EQ(status(), "");
    EXPECT_EQ(children(), "");
    EXPECT_FALSE(probe->failed);
}

// The default argument is needed because TEST_F creates its fixture without arguments; derived
// fixtures pass other values.
struct with_timeout : live_update {
    explicit with_timeout(char const* seconds = "5") : live_update(std::string("<timeout>") + seconds + "</timeout>") {}
};

TEST_F(with_timeout, an_answer_later_than_the_timeout_fails_even_when_good) {
    service.script("/take", "hold=1", payload_xml({{"title", "new"}, {"sub", "S2"}}));
    take();
    ASSERT_TRUE(wait([&] { return service.held() == 1; }));
    // Six seconds on the manual clock exceed the limit of 5, yet hardly any real time passes. The
    // client therefore still receives a good answer, and it is the engine's clock that makes it
    // too late.
    host.run_for(6);
    service.release();
    ASSERT_TRUE(wait([&] { return !status().empty(); })) << host.log();
    EXPECT_EQ(status(), "Error: Timeout exceeded by the update service " + service.url("/take") +
                            " for element /show/elements/e, aborting update and playout.The update service "
                            "responsed too slow.");
    EXPECT_EQ(title(), "old");
    EXPECT_EQ(children(), "");
    EXPECT_TRUE(probe->failed);
}

TEST_F(with_timeout, an_answer_within_the_timeout_plays) {
    service.script("/take", "hold=1", payload_xml({{"title", "new"}, {"sub", "S2"}}));
    take();
    ASSERT_TRUE(wait([&] { return service.held() == 1; }));
    // Four seconds against a limit of 5, the counterpart of the six seconds above.
    host.run_for(4);
    service.release();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    EXPECT_EQ(title(), "new");
}

// A timeout of 0 means no limit, not one that expires at once.
struct without_timeout : with_timeout {
    without_timeout() : with_timeout("0") {}
};

TEST_F(without_timeout, a_late_answer_still_plays) {
    service.script("/take", "hold=1", payload_xml({{"title", "new"}, {"sub", "S2"}}));
    take();
    ASSERT_TRUE(wait([&] { return service.held() == 1; }));
    // Ten minutes on the manual clock, far beyond the default of 5 seconds that would apply if 0
    // were taken for unset.
    host.run_for(600);
    service.release();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    EXPECT_EQ(title(), "new");
}

// One second, because this limit runs out in real time and the test has to sit through it.
struct short_timeout : with_timeout {
    short_timeout() : with_timeout("1") {}
};

// The timeout is also the client's limit: a silent service fails.
TEST_F(short_timeout, a_silent_service_fails_the_update) {
    service.script("/take", "silent=1");
    take();
    ASSERT_TRUE(wait([&] { return !status().empty(); })) << host.log();
    // Compares the start of the message and leaves the reason after "due to" open.
    EXPECT_EQ(status().rfind("Error: Cannot POST the morf payload of element /show/elements/e to the update service " +
                                 service.url("/take") + " (due to ",
                             0),
              0u)
        << status();
    EXPECT_EQ(children(), "");
    EXPECT_TRUE(probe->failed);
}

// --- continuous takes -----------------------------------------------------------

struct continuous : live_update {
    // Two seconds is the smallest interval the settings accept unchanged, so the clock steps in
    // these tests match it exactly.
    continuous() : live_update("<update_interval>2</update_interval>") {}

    void take_continuous() {
        // Besides the interval in the settings, the repetition needs a cursor for the item's
        // channel in its profile; here that is A in /profiles/p.
        start({{"command", "take"}, {"element", "/show/elements/e"}, {"profile", "/profiles/p"}, {"channel", "A"}});
    }
    // The service answers after one second of the engine's clock.
    void answer_after_a_second() {
        // Expects exactly one request on hold. A failed ASSERT leaves this helper but not the test
        // that called it, so later checks may then fail as well.
        ASSERT_TRUE(wait([&] { return service.held() == 1; })) << host.log();
        host.run_for(1);
        service.release();
        std::size_t const before = host.log_count("Got response for element");
        ASSERT_TRUE(wait([&] { return host.log_count("Got response for element") > before; })) << host.log();
        // Lets the child run before the caller moves the clock again, so its recorded time belongs
        // to this round.
        host.settle();
    }
    // The probe's pre times, seconds after the start.
    std::vector<double> child_times() {
        // Splits a space-separated list of absolute times and makes them relative to the host's
        // origin, which is given in nanoseconds.
        std::vector<double> out;
        std::string const text = host.attribute("/logic/go/s/child", "pre_at");
        double const origin = static_cast<double>(host.origin().count()) / 1e9;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t const end = text.find(' ', at);
            // For the last entry end is npos; the length is then far too large and substr cuts it
            // at the end of the text.
            out.push_back(std::stod(text.substr(at, end - at)) - origin);
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

TEST_F(continuous, updates_repeat_an_interval_after_each_answer) {
    service.script("/take", "hold=1", payload_xml({{"title", "t1"}, {"sub", "S"}}));
    service.script("/update", "hold=1&echo=1");
    // Start-up may already have moved the clock, so the expected times are measured from here.
    double const t0 = host.now();
    take_continuous();
    answer_after_a_second();
    EXPECT_EQ(title(), "t1");
    EXPECT_TRUE(wait([&] { return host.log_contains("The continuous live update operation for element: "
                                                    "/show/elements/e, is started.\n"); }))
        << host.log();
    for (int round = 0; round < 3; ++round) {
        host.run_for(2);
        answer_after_a_second();
    }
    auto const times = child_times();
    // The take itself and three updates.
    ASSERT_EQ(times.size(), 4u) << host.attribute("/logic/go/s/child", "pre_at");
    // The child runs at 1, 4, 7 and 10 seconds: one second until the take's answer, then for each
    // round 2 seconds of interval and 1 second of waiting. An interval counted from the request
    // instead of the answer would give smaller steps than 3.
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k] - t0, 1 + 3.0 * k, 0.05) << k;
    // The repeated runs see the command "update", although the item was started with "take".
    EXPECT_EQ(host.attribute("/logic/go/s/child", "seen"), "{command=take}{command=update}{command=update}{command=update}");
    // The repeated updates go to the "update" action's URL.
    EXPECT_EQ(service.request(1).rfind("POST /update\n", 0), 0u) << service.request(1);
}

TEST_F(continuous, a_failed_update_is_followed_by_the_next) {
    // The script applies to one request, so the first update fails and the one after it is
    // answered normally.
    service.script("/update", "status=500&type=text/plain&times=1", "boom");
    take_continuous();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    // One interval brings the first update, which fails; the next step of 2 seconds brings its
    // successor.
    host.run_for(2);
    ASSERT_TRUE(wait([&] { return !status().empty(); })) << host.log();
    EXPECT_EQ(status(), "Error: Aborting update of the element /show/elements/e, due to an unexpected response from "
                        "the update service " +
                            service.url("/update") + ". ");
    host.run_for(2);
    ASSERT_TRUE(wait([&] { return children() == "2"; })) << host.log();
    // Two entries for three requests: the child did not run for the failed update.
    EXPECT_EQ(host.attribute("/logic/go/s/child", "seen"), "{command=take}{command=update}");
    // A repeated update that fails is no failure of the take.
    EXPECT_FALSE(probe->failed);
}

TEST_F(continuous, ending_the_cursor_while_an_update_is_pending_cancels_it) {
    service.script("/update", "hold=1&echo=1");
    take_continuous();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    // Reaches the first repeated update, whose request the service then holds.
    host.run_for(2);
    ASSERT_TRUE(wait([&] { return service.held() == 1; })) << host.log();
    host.with_document([&](trevo::node const& root) {
        trevo::node const cursors = tu::get_entry(root, "/profiles/p/continuous_live_update");
        // The cursor is what keeps the repetition going, so taking it out of the profile must stop
        // the series and the pending request with it.
        cursors->remove_child(tu::get_entry(cursors, "A"));
        return 0;
    });
    ASSERT_TRUE(wait([&] { return host.log_contains("is cancelled."); })) << host.log();
    service.release();
    // Ten seconds are five intervals, enough for a series that wrongly went on to send more
    // requests.
    host.run_for(10);
    EXPECT_EQ(host.log_count("Operation canceled. Reason: "), 1u) << host.log();
    EXPECT_EQ(host.log_count("The continuous live update operation for element: /show/elements/e, is cancelled.\n"),
              1u)
        << host.log();
    EXPECT_EQ(children(), "1");
    // The take and the cancelled update; no request followed.
    EXPECT_EQ(service.count(), 2);
}

TEST_F(continuous, a_deleted_element_ends_the_updates_quietly) {
    take_continuous();
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    // The element goes while no request is pending, so its absence is noticed when the next update
    // is due.
    host.with_document([&](trevo::node const& root) {
        tu::get_entry(root, "/show/elements")->remove_child(tu::get_entry(root, "/show/elements/e"));
        return 0;
    });
    host.run_for(2);
    EXPECT_TRUE(host.log_contains("Stop continuous live update operation for element: /show/elements/e.Reason: Tried "
                                  "to prepare non-existing element.\n  Element context variable: /show/elements/e\n"))
        << host.log();
    host.run_for(10);
    // The take alone reached the service: the missing element is found before a request is made.
    EXPECT_EQ(service.count(), 1);
    // The end is told by the log line alone, not by the error status or the caller's feedback.
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(probe->failed);
}

// Both starts use a template with an update interval, but each lacks one condition for repeating:
// a cursor for channel B in the first, the interval on the continue action in the second.
TEST_F(continuous, without_a_cursor_or_for_another_command_one_update_only) {
    // No cursor for the channel.
    start({{"command", "take"}, {"element", "/show/elements/e"}, {"profile", "/profiles/p"}, {"channel", "B"}});
    ASSERT_TRUE(wait([&] { return children() == "1"; })) << host.log();
    // Another command of a continuous template.
    start({{"command", "continue"}, {"element", "/show/elements/e"}, {"profile", "/profiles/p"}, {"channel", "A"}});
    // The child's count goes on from the first start, so its second run shows as 2.
    ASSERT_TRUE(wait([&] { return children() == "2"; })) << host.log();
    host.run_for(10);
    // One request for each start, and none more in the time of five intervals.
    EXPECT_EQ(service.count(), 2);
    EXPECT_FALSE(host.log_contains("continuous live update operation")) << host.log();
}

} // namespace
} // namespace tollary::plugin
