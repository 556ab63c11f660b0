// The XML feedback of a Pennork run: what the client receives when the
// last holder lets it go, over a real connection.

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <string>

#include "server_fixture.hpp"
#include "twiglet/pennork_feedback.hpp"
#include "twiglet/pennork_sender.hpp"
#include "twiglet/xml_streams.hpp"

namespace twiglet_testing {
namespace {

using tollary::plugin::parlex::make_xml_writer;
using tollary::plugin::parlex::pennork_feedback;
using tollary::plugin::parlex::pennork_sender;

class pennork_feedback_test : public server_fixture {
protected:
    // Sets the factory before a test connects, so that the server side of each connection is a
    // pennork_sender and the cast in pennork() finds one.
    pennork_feedback_test() {
        st->make_sender = [](std::shared_ptr<kerrow::asyncore> const& loop) {
            return std::make_shared<pennork_sender>(loop);
        };
    }
    // Null when the sender at that index is of another type.
    std::shared_ptr<pennork_sender> pennork(std::size_t i = 0) {
        return std::dynamic_pointer_cast<pennork_sender>(sender(i));
    }
};

TEST_F(pennork_feedback_test, a_run_that_logged_nothing_reports_success_alone) {
    auto& c = connect();
    auto feedback = std::make_shared<pennork_feedback>("7", pennork());
    // This is the only holder, so the reset destroys the feedback, and that is what sends the
    // line.
    feedback.reset();
    ASSERT_TRUE(c.wait_for_lines(1));
    EXPECT_EQ(c.lines()[0],
              "* feedback 7 <schedule_feedback><result>success</result></schedule_feedback>");
}

TEST_F(pennork_feedback_test, log_lines_come_escaped_in_order_and_a_failure_is_the_result) {
    auto& c = connect();
    auto s = pennork();
    s->set_command_id("3");
    // With a begin pending, "3 begin" has to reach the client ahead of the feedback, hence the
    // wait for two lines.
    s->set_pending_begin(true);
    auto feedback = std::make_shared<pennork_feedback>("3", s);
    feedback->stream(50) << "first <&> line\n";
    feedback->stream(30) << "second\n";
    // Level 50 was logged above; 51 is already refused.
    EXPECT_FALSE(feedback->should_log(51));
    feedback->declare_failure();
    feedback.reset();
    ASSERT_TRUE(c.wait_for_lines(2));
    auto const lines = c.lines();
    EXPECT_EQ(lines[0], "3 begin");
    // The time stamps are ISO 8601 in UTC; the rest is exact.
    std::string line = lines[1];
    std::vector<std::string> stamps;
    std::string const key = "timestamp=\"";
    // Cuts each time stamp out of the line and keeps it aside, leaving timestamp="" to compare
    // exactly. After the erase, at stands on the closing quote, so the next search goes on from
    // there.
    for (std::size_t at = 0; (at = line.find(key, at)) != std::string::npos;) {
        at += key.size();
        std::size_t const end = line.find('"', at);
        ASSERT_NE(end, std::string::npos);
        stamps.push_back(line.substr(at, end - at));
        line.erase(at, end - at);
    }
    ASSERT_EQ(stamps.size(), 2u);
    for (auto const& t : stamps) {
        // Picks the characters at offsets 4 and 10 and the last one, which in
        // YYYY-MM-DDTHH:MM:SSZ, 20 characters long, are "-", "T" and "Z". A shorter stamp is
        // compared whole, so it fails and is shown.
        EXPECT_EQ(t.size() >= 20 ? t.substr(4, 1) + t.substr(10, 1) + t.substr(t.size() - 1) : t, "-TZ") << t;
    }
    std::string const xml =
        "<schedule_feedback>"
        "<log_line labels=\"\" log_level=\"50\" timestamp=\"\">first &lt;&amp;&gt; line&#10;</log_line>"
        "<log_line labels=\"\" log_level=\"30\" timestamp=\"\">second&#10;</log_line>"
        "<result>failure</result></schedule_feedback>";
    // The number in braces counts the bytes as sent, stamps included, so the lengths of the two
    // erased stamps are added back to that of the stampless text.
    EXPECT_EQ(line, "* feedback 3 {" + std::to_string(xml.size() + stamps[0].size() + stamps[1].size()) + "}" + xml);
}

TEST_F(pennork_feedback_test, nothing_is_sent_when_the_connection_has_gone) {
    auto& c = connect();
    // Its only owner dies with the block below, so the feedback is given a weak pointer that has
    // already expired.
    std::weak_ptr<pennork_sender> gone;
    {
        auto other = std::make_shared<pennork_sender>(loop);
        gone = other;
    }
    auto feedback = std::make_shared<pennork_feedback>("1", gone);
    feedback->stream(50) << "lost\n";
    feedback.reset();
    // Sent over the live connection after the feedback has ended: when this is the first line to
    // arrive, nothing was sent before it.
    pennork()->send(kerrow::message("2")("still"));
    ASSERT_TRUE(c.wait_for_lines(1));
    EXPECT_EQ(c.lines()[0], "2 still");
}

} // namespace
} // namespace twiglet_testing
