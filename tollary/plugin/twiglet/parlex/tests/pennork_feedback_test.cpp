// The XML feedback of a Pennork run: what the client receives when the
// last holder lets it go, over a real connection.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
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
    pennork_feedback_test() {
        st->make_sender = [](std::shared_ptr<kerrow::asyncore> const& loop) {
            return std::make_shared<pennork_sender>(loop, make_xml_writer(false, false));
        };
    }
    std::shared_ptr<pennork_sender> pennork(std::size_t i = 0) {
        return std::dynamic_pointer_cast<pennork_sender>(sender(i));
    }
};

TEST_F(pennork_feedback_test, a_run_that_logged_nothing_reports_success_alone) {
    auto& c = connect();
    auto feedback = std::make_shared<pennork_feedback>("7", pennork());
    feedback.reset();
    ASSERT_TRUE(c.wait_for_lines(1));
    EXPECT_EQ(c.lines()[0],
              "* feedback 7 <schedule_feedback><result>success</result></schedule_feedback>");
}

TEST_F(pennork_feedback_test, log_lines_come_escaped_in_order_and_a_failure_is_the_result) {
    auto& c = connect();
    auto s = pennork();
    s->set_command_id("3");
    s->set_pending_begin(true);
    auto feedback = std::make_shared<pennork_feedback>("3", s);
    feedback->stream(50) << "first <&> line\n";
    feedback->stream(30) << "second\n";
    EXPECT_FALSE(feedback->should_log(51));
    feedback->declare_failure();
    feedback.reset();
    ASSERT_TRUE(c.wait_for_lines(2));
    auto const lines = c.lines();
    EXPECT_EQ(lines[0], "3 begin");
    std::regex const expected(
        R"(\* feedback 3 \{\d+\}<schedule_feedback>)"
        R"(<log_line labels="" log_level="50" timestamp="\d{4}-\d\d-\d\dT[0-9:.]+Z">first &lt;&amp;&gt; line&#10;</log_line>)"
        R"(<log_line labels="" log_level="30" timestamp="[^"]+">second&#10;</log_line>)"
        R"(<result>failure</result></schedule_feedback>)");
    EXPECT_TRUE(std::regex_match(lines[1], expected)) << lines[1];
}

TEST_F(pennork_feedback_test, nothing_is_sent_when_the_connection_has_gone) {
    auto& c = connect();
    std::weak_ptr<pennork_sender> gone;
    {
        auto other = std::make_shared<pennork_sender>(loop, make_xml_writer(false, false));
        gone = other;
    }
    auto feedback = std::make_shared<pennork_feedback>("1", gone);
    feedback->stream(50) << "lost\n";
    feedback.reset();
    pennork()->send(kerrow::message("2")("still"));
    ASSERT_TRUE(c.wait_for_lines(1));
    EXPECT_EQ(c.lines()[0], "2 still");
}

} // namespace
} // namespace twiglet_testing
