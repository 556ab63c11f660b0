// The renderer timecode query end to end: the element library's query item
// runs on the renderer handler (body child "tc_get"), the response logic
// /logic/plexo/return_response returns the engine's answer, and the offset
// is stored on the handler entry, kept out of the persisted file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "element_library/stored_tc.hpp"
#include "element_library/tc_offset_query.hpp"
#include "fake_engine.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/persist.hpp"

using namespace tollary;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;
namespace pu = tollary::plugin::plexo_util;

namespace {

// Builds the engine's JSON rule list: two fixed answers, then the rule under test. The argument
// must be at least one complete JSON object, since an empty one would leave a comma before the
// closing bracket.
std::string rules(std::string const& tc_rule) {
    return R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
      {"exact": "TC*TC_INFO GET", "answer": ""}, )" + tc_rule + "]";
}

// The engine is declared before the host because its port is written into the host's
// configuration. The timecode_index of 2 in that configuration is what turns up in the command
// "TC*TC GET 2".
struct query_fixture {
    explicit query_fixture(std::string const& tc_rule)
        : engine(rules(tc_rule)),
          host("<entry><scheduler><log_level>50</log_level><handler name='gfx' type='plexo'>"
               "<entry name='host'>127.0.0.1</entry><entry name='port'>" +
                   engine.port() +
                   "</entry><timecode_index>2</timecode_index></handler></scheduler>"
                   "<logic><entry name='plexo'><entry name='return_response'>"
                   "<return phase='run'><var>response</var></return></entry></entry></logic>"
                   "<show><element name='e'/></show></entry>",
               {"plexo", "return", "var"}) {
        host.start();
    }
    // Stops the engine first, then gives the handler up to 400 rounds of at least 5 ms to notice
    // and clear its connected attribute, so that the host is not torn down in the middle of a
    // connection.
    ~query_fixture() {
        engine.stop();
        for (int i = 0; i < 400 && !host.attribute("/scheduler/gfx", "connected").empty(); ++i) {
            host.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host.settle();
    }
    // Makes a new poll manager on each call, so a second request can find an earlier offset in the
    // document but not in the manager's memory. One of the two callbacks records the outcome: an
    // offset in nanoseconds or a failure text.
    void ask() {
        host.with_document([&](trevo::node const& root) {
            manager = std::make_shared<pu::plexo_tc_offset_poll_manager>(
                host.engine().get_timer(), root->get_document(), kerrow::timedelta::seconds(600), &pu::send_tc_get,
                host.logger());
            schedule::item const q(host.engine(), tu::get_entry(root, "/show/e"), host.at(host.now()));
            manager->get_tc_offset(q, tu::get_entry(root, "/scheduler/gfx"), 25, host.engine().get_io_task_serializer(),
                                   [this](kerrow::timedelta d) { offsets.push_back(d.count()); },
                                   [this](std::string const& t) { failures.push_back(t); });
        });
    }
    // The limit is a reading of the host's clock, not a span: from 0, a limit of 3 allows about 60
    // steps of 0.05 s. Past it the clock stands still and pending work is merely settled. The real
    // sleeps give the engine time to answer, for at least 4 s over the 2000 rounds.
    bool wait_for_outcome(double limit_seconds) {
        for (int i = 0; i < 2000; ++i) {
            if (!offsets.empty() || !failures.empty())
                return true;
            if (host.now() < limit_seconds)
                host.run_for(0.05);
            else
                host.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    plexo_test::fake_engine engine;
    plugin_test_host host;
    std::shared_ptr<pu::plexo_tc_offset_poll_manager> manager;
    std::vector<std::int64_t> offsets;
    std::vector<std::string> failures;
};

} // namespace

TEST(plexo_tc_query, the_answer_is_returned_stored_and_kept_out_of_the_saved_file) {
    query_fixture f(R"({"exact": "TC*TC GET 2", "answer": "OK TC=10:00:00:00"})");
    f.ask();
    ASSERT_TRUE(f.wait_for_outcome(3)) << f.host.log();
    ASSERT_EQ(f.offsets.size(), 1u) << (f.failures.empty() ? "" : f.failures[0]);
    // The host's clock starts at midnight UTC: the renderer is about ten hours ahead.
    constexpr std::int64_t ten_hours = 36000000000000;
    // The offset is the engine's 10:00:00:00 less the host's time of day. If the host stands at
    // 0.5 s, that makes 35999.5 s. The lower bound leaves 10 s for the host's clock to have run
    // on; the upper one holds because that clock started at midnight.
    EXPECT_GT(f.offsets[0], ten_hours - 10000000000);
    EXPECT_LE(f.offsets[0], ten_hours);
    EXPECT_EQ(f.engine.commands().back(), "TC*TC GET 2");
    EXPECT_EQ(f.host.attribute("/scheduler/gfx/stored_tc", "backing"), "transient");
    EXPECT_FALSE(f.host.text("/scheduler/gfx/stored_tc/tc_offset").empty());
    EXPECT_FALSE(f.host.text("/scheduler/gfx/stored_tc/timestamp").empty());
    EXPECT_TRUE(f.host.log_contains("Cannot compare to the last polled tc offset on gfx"));

    auto const file = f.host.data_directory() / "saved.xml";
    // The output stream goes out of scope with the lambda, before the file is opened for reading.
    f.host.with_document([&](trevo::node const& root) {
        trevo::subtree_location const whole{"/", root->get_document().as_node()->create_snapshot()};
        trevo::persist_ostream out(file.string(), f.host.logger());
        trevo::persist_to_xml(whole, out);
    });
    std::ifstream in(file);
    std::stringstream saved;
    saved << in.rdbuf();
    // Finding timecode_index proves that the handler entry was written, so the absence of
    // stored_tc is not merely that of an empty file.
    EXPECT_NE(saved.str().find("timecode_index"), std::string::npos);
    EXPECT_EQ(saved.str().find("stored_tc"), std::string::npos) << saved.str();

    // A second request within the interval takes the stored offset.
    std::size_t const sent = f.engine.commands().size();
    // Nothing waits after this call: the stored offset must reach the callback before ask()
    // returns, without another command to the engine.
    f.ask();
    EXPECT_EQ(f.offsets.size(), 2u);
    EXPECT_EQ(f.engine.commands().size(), sent);
}

// Brackets the timeout on the host's clock: no failure by 4.5 s, then one before the limit of 7 s.
// No offset may be reported or stored.
TEST(plexo_tc_query, silence_fails_after_five_seconds) {
    query_fixture f(R"({"exact": "TC*TC GET 2", "action": "silence"})");
    f.ask();
    f.host.run_for(4.5);
    EXPECT_TRUE(f.failures.empty());
    ASSERT_TRUE(f.wait_for_outcome(7)) << f.host.log();
    EXPECT_EQ(f.failures,
              std::vector<std::string>{"On gfx, Plexo Engine did not reply the timecode within the timeout period."});
    EXPECT_TRUE(f.offsets.empty());
    EXPECT_TRUE(f.host.text("/scheduler/gfx/stored_tc/tc_offset").empty());
}

// The engine did reply here, so its text has to come through unchanged in place of the timeout
// message.
TEST(plexo_tc_query, an_error_answer_is_the_failure_text) {
    query_fixture f(R"({"exact": "TC*TC GET 2", "answer": "ERROR no such index"})");
    f.ask();
    ASSERT_TRUE(f.wait_for_outcome(3)) << f.host.log();
    EXPECT_EQ(f.failures, std::vector<std::string>{"ERROR no such index"});
}
