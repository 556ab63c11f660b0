#include "plexo_video_core/frame_frequency.hpp"

#include <gtest/gtest.h>

#include "coro/spawn.hpp"
#include "fake_engine.hpp"
#include "kerrow/testing/test_log.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "support.hpp"

using namespace tollary::plugin::plexo_video_util;
using namespace plexo_test;

namespace {

std::string rules(std::string const& refresh, std::string const& scan) {
    auto quote = [](std::string const& s) {
        std::string out = "\"";
        for (char c : s) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    };
    return R"([{"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": )" + quote(refresh) +
           R"(}, {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": )" + quote(scan) + "}]";
}

struct outcome {
    std::optional<double> frequency;
    std::string error;
};

// A connected manager on the fake engine; runs one query to its end.
struct fixture {
    fixture() : engine(rules("0.02", "P")) {
        manager = std::make_shared<plexo_connection_manager>("127.0.0.1", engine.port(),
                                                             make_engine_connection_factory(io), serializer,
                                                             log.logger, io);
        manager->make_new_connection(manager->host(), manager->port());
        EXPECT_TRUE(pump(io, [&] { return manager->is_connected(); }));
    }
    ~fixture() { manager.reset(); }

    outcome wait(coro::promise<double> const& p) {
        outcome o;
        bool done = false;
        coro::spawn(manager->handler(), [&, f = p.get_future()](coro::yield_context y) {
            try {
                o.frequency = f.get(y);
            } catch (std::exception const& e) {
                o.error = e.what();
            }
            done = true;
        });
        for (int i = 0; i < 400 && !done; ++i) {
            serializer->run_all();
            io.restart();
            io.poll();
            serializer->run_all();
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(done);
        return o;
    }
    outcome query(std::string const& refresh, std::string const& scan) {
        engine.set_rules(rules(refresh, scan));
        return wait(query_scan_mode(*manager, alive, log.logger));
    }

    boost::asio::io_context io;
    std::shared_ptr<queue_serializer> serializer = std::make_shared<queue_serializer>();
    kerrow::testing::test_log log;
    fake_engine engine;
    std::shared_ptr<plexo_connection_manager> manager;
    tollary::plugin::plexo_util::alive_flag alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace

TEST(frame_frequency, answers_of_the_fake_engine) {
    fixture f;
    std::string const refresh = "Could not parse refresh rate from Plexo Engine. Got \"";
    std::string const scan = "Could not parse scan mode from Plexo Engine. Got \"";
    struct row {
        std::string refresh, scan;
        std::optional<double> frequency;
        std::string error;
    };
    for (auto const& r : std::vector<row>{
             {"0.02", "P", 50.0, ""},
             {"0.02", "I", 25.0, ""},
             {"0.04", "P", 25.0, ""},
             {"0", "P", std::nullopt, refresh + "0\""},
             {"-0.02", "P", std::nullopt, refresh + "-0.02\""},
             {"inf", "P", std::nullopt, refresh + "inf\""},
             {"nan", "P", std::nullopt, refresh + "nan\""},
             {" 0.02", "P", std::nullopt, refresh + " 0.02\""},
             {"fast", "P", std::nullopt, refresh + "fast\""},
             {"0.02e", "P", std::nullopt, refresh + "0.02e\""},
             {"0.02", "p", std::nullopt, scan + "p\""},
             {"0.02", "P ", std::nullopt, scan + "P \""},
             {"0.02", "PI", std::nullopt, scan + "PI\""},
             {"0.02", "", std::nullopt, scan + "\""},
         }) {
        SCOPED_TRACE(r.refresh + "/" + r.scan);
        auto o = f.query(r.refresh, r.scan);
        EXPECT_EQ(o.frequency, r.frequency);
        EXPECT_EQ(o.error, r.error);
    }
}

TEST(frame_frequency, a_second_wait_sends_nothing_and_a_dead_handler_sends_nothing) {
    fixture f;
    auto p = query_scan_mode(*f.manager, f.alive, f.log.logger);
    EXPECT_EQ(f.wait(p).frequency, 50.0);
    auto const sent = f.engine.commands().size();
    EXPECT_EQ(sent, 2u);
    EXPECT_EQ(f.wait(p).frequency, 50.0);
    EXPECT_EQ(f.engine.commands().size(), sent);

    f.alive->store(false);
    auto o = f.wait(query_scan_mode(*f.manager, f.alive, f.log.logger));
    EXPECT_FALSE(o.frequency);
    EXPECT_NE(o.error.find("Handler not alive. Not sending: "), std::string::npos) << o.error;
    EXPECT_EQ(f.engine.commands().size(), sent);
}

TEST(frame_frequency, plain_reader_rejects_what_lexical_cast_would_misread) {
    EXPECT_EQ(frame_frequency_of("0.02", "P"), 50.0);
    EXPECT_EQ(frame_frequency_of("+0.02", "I"), 25.0);
    for (char const* bad : {"-inf", "1e400", "0.0", "-0", ""})
        EXPECT_THROW(parse_refresh_rate(bad), tollary::plexo_engine::plexo_exception) << bad;
}
