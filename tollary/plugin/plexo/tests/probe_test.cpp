// The link probe on a renderer handler: each probe sends "MAIN VERSION"
// and the handler's status follows its answer.

#include <gtest/gtest.h>

#include "plexo_host.hpp"

using plexo_test::host_fixture;

TEST(plexo_probe, the_status_follows_each_probe_answer) {
    host_fixture f("<linkprobe name='probe'><path>/scheduler/gfx</path></linkprobe>", "", true,
                   plexo_test::default_rules, {"plexo", "linkprobe"});
    EXPECT_EQ(f.status(), "uninitialized");
    auto probe = [&](double at, std::string const& answer) {
        f.engine.set_rules(R"([{"exact": "MAIN VERSION", "answer": ")" + answer +
                           R"("}, {"exact": "TC*TC_INFO GET", "answer": ""}])");
        f.schedule("probe", at);
        f.host.run_until(at + 0.1);
    };
    struct step {
        std::string answer;
        std::string status;
    };
    // An error answer names the renderer.
    std::string const busy = "error: 127.0.0.1:" + f.engine.port() + " engine busy";
    step const steps[] = {
        {"Version: 3.8.3", "good: Commands processed"},
        {"ERROR engine busy", busy},
        {"ERROR engine busy", busy},
        {"Version: 3.8.3", "good: Commands processed"},
    };
    double at = 10;
    std::size_t sent = 0;
    for (auto const& s : steps) {
        SCOPED_TRACE(s.answer + " at " + std::to_string(at));
        probe(at, s.answer);
        ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() == sent + 1 && f.status() == s.status; }))
            << f.status() << "\n" << f.host.log();
        ++sent;
        at += 10;
    }
    // The first probe connected: the link's status steps before the answer.
    EXPECT_TRUE(f.host.log_contains("status=\"connecting: 127.0.0.1:" + f.engine.port() + "\"")) << f.host.log();
    EXPECT_TRUE(f.host.log_contains("status=\"connected\"")) << f.host.log();
    EXPECT_EQ(f.host.attribute("/scheduler/gfx", "connected"), "yes");
}
