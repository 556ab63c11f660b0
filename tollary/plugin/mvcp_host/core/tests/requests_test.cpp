/*
 * Pins down the text of each command as the server receives it and the way replies come back.
 * Requests are made on a connected fixture whose fake answers 200 OK, and a counter of replies
 * tells when the received lines can be read. Values holding a line break or NUL are refused
 * locally, yet still reach the reply function. The quoting and reply-code tables at the end need
 * no server.
 */
#include <gtest/gtest.h>

#include "connection_support.hpp"
#include "mvcp/command_line.hpp"

using namespace tollary::plugin::mvcp;
using mvcp_test::connection_fixture;
using mvcp_test::fake_mvcp;

namespace {

// The script has no rules, and the fake then answers the commands used here with 200 OK, so each
// request brings one reply to count.
struct request_fixture : connection_fixture {
    fake_mvcp fake{"{}"};
    int replies = 0;
    reply_function counting() {
        return [this](std::string const&, std::vector<std::string> const&) { ++replies; };
    }
    request_fixture() {
        make(fake.port());
        conn->connect();
    }
    // Waits for exactly n replies, so n must equal the number of requests made. With another n the
    // wait runs out and the lines received so far are returned.
    std::vector<std::string> sent(int n) {
        until([&] { return replies == n; });
        return fake.lines();
    }
};

} // namespace

TEST(mvcp_requests, lines_go_out_byte_for_byte) {
    request_fixture f;
    f.conn->request_load(f.counting(), "U0", "clip", "", false);
    f.conn->request_load(f.counting(), "U0", "clip", "IN", false);
    f.conn->request_load(f.counting(), "U0", "clip", "IN", true);
    // With the create flag an empty fourth argument becomes BOTH, giving BOTH CRTE; without the
    // flag it is left out, as in the first request.
    f.conn->request_load(f.counting(), "U0", "clip", "", true);
    // The empty last argument is sent as a quoted empty string to keep its place, whereas SHTL
    // below simply leaves it out.
    f.conn->request_uadd(f.counting(), "1", "*", "CONC", "");
    // An empty third argument before a filled fourth is sent as * to hold its place. When both are
    // empty, as in the next request, nothing stands in for them and the line is just /SEQA CUE U0
    // c.
    f.conn->request_cue(f.counting(), "U0", "", "100", "", "");
    f.conn->request_cue(f.counting(), "U0", "", "", "c", "");
    f.conn->request_cue(f.counting(), "U0", "a", "b", "", "d");
    f.conn->request_cuer(f.counting(), "U0", "", "b");
    f.conn->request_set(f.counting(), "U0", "MED", {{"vtr.media.clip.loop", "yes"}});
    f.conn->request_load(f.counting(), "U 1", "my clip", "", false);
    f.conn->request_goto(f.counting(), "U 1", "00:00:10:00");
    f.conn->request_shtl(f.counting(), "U0", "");
    f.conn->request_step(f.counting(), "U0", "-5");
    f.conn->request_play(f.counting(), "U0");
    f.conn->request_uerr(f.counting(), "U0");
    f.conn->request_set(f.counting(), "", "", {});
    EXPECT_EQ(f.sent(17), (std::vector<std::string>{
                              "LOAD U0 clip\r\n",
                              "LOAD U0 clip IN\r\n",
                              "LOAD U0 clip IN CRTE\r\n",
                              "LOAD U0 clip BOTH CRTE\r\n",
                              "UADD 1 * CONC \"\"\r\n",
                              "/SEQA CUE U0 * 100\r\n",
                              "/SEQA CUE U0 c\r\n",
                              "/SEQA CUE U0 a b d\r\n",
                              "/SEQA CUER U0 * b\r\n",
                              "SET U0 MED vtr.media.clip.loop yes\r\n",
                              "LOAD \"U 1\" \"my clip\"\r\n",
                              "GOTO U 1 00:00:10:00\r\n",
                              "SHTL U0\r\n",
                              "STEP U0 -5\r\n",
                              "/SEQA PLAY U0\r\n",
                              "UERR U0\r\n",
                              "SET \"\" \"\"\r\n",
                          }));
    EXPECT_TRUE(f.log.contains("Requesting LOAD on unit 'U0'. Clip 'clip'.\n"));
    EXPECT_TRUE(f.log.contains("Requesting GOTO on unit 'U 1'.\n"));
    EXPECT_TRUE(f.log.contains("Requesting UADD\n"));
}

TEST(mvcp_requests, replies_reach_the_requester_as_serializer_tasks) {
    request_fixture f;
    bool inside_reply = false;
    f.conn->request_pls([&](std::string const& s, std::vector<std::string> const&) {
        inside_reply = true;
        // The status comes without its CR LF.
        EXPECT_EQ(s, "200 OK");
        ++f.replies;
    });
    // The requester is not called on the line's way in but from a task.
    ASSERT_TRUE(f.until([&] { return f.replies == 1; }));
    EXPECT_TRUE(inside_reply);
}

TEST(mvcp_requests, a_value_with_a_line_break_is_never_sent) {
    request_fixture f;
    std::vector<std::string> statuses;
    auto keep = [&](std::string const& s, std::vector<std::string> const&) { statuses.push_back(s); };
    f.conn->request_load(keep, "U0", "clip\r\nSTOP U0", "", false);
    // The explicit length keeps the NUL, which would otherwise end the string after "1".
    f.conn->request_goto(keep, "U0", std::string("1\0", 2));
    f.conn->request_set(keep, "U0", "MED", {{"k", "v\nx"}});
    // A line feed at the very end is refused as well, so a caller passes the command without a
    // line end.
    f.conn->send_command("USTA U0\n", keep);
    f.conn->request_play(keep, "U0");
    // A refused request still calls its reply function, with refused_line_status, so five requests
    // give five statuses and no requester is left waiting.
    ASSERT_TRUE(f.until([&] { return statuses.size() == 5; }));
    EXPECT_EQ(statuses, (std::vector<std::string>{refused_line_status, refused_line_status, refused_line_status,
                                                  refused_line_status, "200 OK"}));
    // Play went last, so its reply shows that nothing from the four earlier requests was sent
    // before it.
    EXPECT_EQ(f.fake.lines(), (std::vector<std::string>{"/SEQA PLAY U0\r\n"}));
    EXPECT_EQ(f.log.level_of("Not sending an MVCP command that holds CR, LF or NUL"), 20);
}

TEST(mvcp_requests, quote_argument_quotes_only_where_needed) {
    // Quotes are added for an empty value, a blank, a tab, or a quote at either end. Quotes inside
    // are not escaped: "lead becomes ""lead", and mid"dle is left alone.
    struct { char const* in; char const* out; } const cases[] = {
        {"plain", "plain"}, {"", "\"\""}, {"a b", "\"a b\""}, {"a\tb", "\"a\tb\""},
        {"\"lead", "\"\"lead\""}, {"trail\"", "\"trail\"\""}, {"mid\"dle", "mid\"dle"}, {"/SEQA", "/SEQA"},
    };
    for (auto const& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << c.in;
}

TEST(mvcp_requests, check_reply_judges_the_three_digit_code) {
    connection_fixture f;
    f.make("5250");
    // Of these codes, 100, 200 and 299 are good while 101 is not, and nothing need follow the
    // digits. "20 x" fails because its first three characters are no number, but "+20" reads as
    // one and so is logged as unhandled, not illegal. Further lines are joined to the status with
    // commas.
    struct { char const* status; std::vector<std::string> lines; bool good; char const* logged; } const cases[] = {
        {"100 VTR Ready", {}, true, "OK response: '100 VTR Ready'.\n"},
        {"200 OK", {}, true, "OK response: '200 OK'.\n"},
        {"299whatever", {}, true, "OK response: '299whatever'.\n"},
        {"404 Invalid", {}, false, "Unhandled response from MVCP server: '404 Invalid'.\n"},
        {"500 Error", {"one", "two"}, false, "Invalid response from MVCP server: '500 Error,one,two'.\n"},
        {"101 x", {}, false, "Unhandled response from MVCP server: '101 x'.\n"},
        {"20 x", {}, false, "Illegal reply received, could not extract 3 digit code from head: 20 x\n"},
        {"20", {}, false, "Illegal reply received, could not extract 3 digit code from head: 20\n"},
        {"OK!", {}, false, "Illegal reply received, could not extract 3 digit code from head: OK!\n"},
        {"", {}, false, "Illegal reply received, could not extract 3 digit code from head: \n"},
        {"+20 x", {}, false, "Unhandled response from MVCP server: '+20 x'.\n"},
    };
    for (auto const& c : cases) {
        // Clearing the log for each row ensures that the expected line comes from that row's call.
        f.log.target->clear();
        EXPECT_EQ(f.conn->check_reply(c.status, c.lines), c.good) << c.status;
        EXPECT_TRUE(f.log.contains(c.logged)) << c.status << "\n" << f.log.text();
    }
    f.conn->check_reply("404 Invalid", {});
    // The attribute is read only after settling, so that a write still queued has time to land.
    f.settle();
    EXPECT_EQ(f.attribute("status"), "error: MVCP Error: 404 Invalid");
    // The free function takes the connection as an argument and reports the same way, here with
    // the data lines joined into the text.
    check_reply(*f.conn, "500 Error", {"one", "two"});
    f.settle();
    EXPECT_EQ(f.attribute("status"), "error: MVCP Error: 500 Error,one,two");
    EXPECT_EQ(f.log.level_of("MVCP Error: 500 Error,one,two."), 20);
}
