// The chunked preset invocation of the renderer actor against the fake
// engine: the data in one piece or in chunks, the result and error reads,
// and the reservation of the preset path.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "coro/spawn.hpp"
#include "fake_engine.hpp"
#include "plexo/actor.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

using namespace tollary;
using schedule::testing::plugin_test_host;

namespace {

std::string const rules = R"([{"exact": "TC*TC_INFO GET", "answer": ""},
  {"exact": "P*result GET", "answer": "RES"},
  {"exact": "P*error GET", "answer": ""},
  {"exact": "Q*result GET", "answer": "x"},
  {"exact": "Q*error GET", "action": "close"}])";

struct presets_fixture {
    presets_fixture()
        : engine(rules), host("<entry><scheduler><log_level>95</log_level><handler name='gfx' type='plexo'>"
                              "<entry name='host'>127.0.0.1</entry><entry name='port'>" +
                                  engine.port() + "</entry></handler></scheduler></entry>") {
        host.start();
        host.with_document([&](trevo::node const& root) {
            handler = trevo::treeutil::get_entry(root, "/scheduler/gfx");
            actor = std::make_unique<plugin::plexo>(host.engine(), handler);
            spawner = std::make_unique<coro::task_serializer_handler>(
                kerrow::weak_task_serializer(host.engine().get_task_serializer()));
        });
    }
    ~presets_fixture() {
        engine.stop();
        pump_until([&] { return host.attribute("/scheduler/gfx", "connected").empty(); });
        host.with_document([&](trevo::node const&) {
            spawner->shutdown();
            actor.reset();
        });
        host.settle();
    }
    bool pump_until(std::function<bool()> const& done) { return host.settle_until(done); }
    // Sends one presets command for a fresh context item; the answer lands
    // in `answers`.
    void invoke(std::string const& target, std::string const& data) {
        host.with_document([&](trevo::node const&) {
            auto d = std::make_shared<plugin::plexo_directives>();
            plugin::command_list list{std::make_shared<plugin::presets_command>(
                target, data, [this](std::string const& a) { answers.push_back(a); })};
            schedule::item const item = host.engine().create_context(handler);
            actor->connect_targets(false);
            (void)coro::spawn(*spawner, [this, d, list, item](coro::yield_context yield) {
                actor->send_to_renderer(actor->first_renderer(), list, *d, item, yield);
            });
        });
    }
    std::vector<std::string> sent() {
        auto all = engine.commands();
        auto const it = std::find(all.begin(), all.end(), "TC*TC_INFO GET");
        return it == all.end() ? std::vector<std::string>() : std::vector<std::string>(it + 1, all.end());
    }

    plexo_test::fake_engine engine;
    plugin_test_host host;
    trevo::node handler;
    std::unique_ptr<plugin::plexo> actor;
    std::unique_ptr<coro::task_serializer_handler> spawner;
    std::vector<std::string> answers;
};

} // namespace

TEST(plexo_presets, data_of_65536_bytes_goes_in_one_command) {
    presets_fixture f;
    f.invoke("P", std::string(65536, 'd'));
    ASSERT_TRUE(f.pump_until([&] { return f.answers.size() == 1; })) << f.host.log();
    auto const sent = f.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "P*in SET " + std::string(65536, 'd'));
    EXPECT_EQ(sent[1], "P*result GET");
    EXPECT_EQ(sent[2], "P*error GET");
    EXPECT_EQ(f.answers[0], "RES");
    EXPECT_TRUE(f.actor->busy_presets().empty());
}

TEST(plexo_presets, data_of_65537_bytes_goes_in_chunks) {
    presets_fixture f;
    f.invoke("P", std::string(65535, 'a') + "bc");
    ASSERT_TRUE(f.pump_until([&] { return f.answers.size() == 1; })) << f.host.log();
    auto const sent = f.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "P*in_wait_chunks INVOKE");
    EXPECT_EQ(sent[1], "P*in SET " + std::string(65535, 'a') + ",");
    EXPECT_EQ(sent[2], "P*in SET bc.");
}

TEST(plexo_presets, a_second_invocation_of_the_path_waits_for_the_first) {
    presets_fixture f;
    f.invoke("P", "one");
    f.invoke("P", "two");
    // The waits of the second are delayed tasks on the engine's clock.
    ASSERT_TRUE(f.pump_until([&] {
        f.host.run_for(0.05);
        return f.answers.size() == 2;
    })) << f.host.log();
    auto const sent = f.sent();
    ASSERT_EQ(sent.size(), 6u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0], "P*in SET one") << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[2], "P*error GET");
    EXPECT_EQ(sent[3], "P*in SET two");
}

TEST(plexo_presets, a_collector_ended_by_a_failure_releases_its_path) {
    presets_fixture f;
    f.invoke("Q", "lost");
    ASSERT_TRUE(f.pump_until([&] { return f.actor->busy_presets().empty() && f.sent().size() >= 3; }))
        << f.host.log();
    // The fake closed the connection on "Q*error GET": the next invocation
    // goes out on the new connection instead of polling for good.
    f.invoke("P", "next");
    ASSERT_TRUE(f.pump_until([&] {
        auto const all = f.engine.commands();
        return std::find(all.begin(), all.end(), "P*error GET") != all.end();
    })) << f.host.log();
}
