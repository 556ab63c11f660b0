/*
 * Looks up engine addresses with the system's real resolver from inside a scheduled item's
 * coroutine, and checks the endpoint, the error and the thread on which the coroutine goes on. The
 * fixture starts a plugin host, inserts a job with its own handler, and drives the engine on the
 * test thread until the actor has written its outcome through a pointer. The endpoints then serve
 * to check how resolved_renderer compares. Further tests cover an item deactivated in mid-lookup
 * and a network that has nothing but loopback.
 */
#include "lanewatch_core/resolved_renderer.hpp"

#include "sequencer/coroutine_actor.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace tollary::plugin::lanewatch;
namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;
using boost::asio::ip::tcp;

// Resolves one address inside its item's coroutine and notes the outcome.
class resolving_actor : public schedule::coroutine_actor {
public:
    // Either endpoint is set, or failed and error are; thread is filled in both cases.
    struct outcome {
        std::optional<tcp::endpoint> endpoint;
        boost::system::error_code error;
        bool failed = false;
        std::thread::id thread;
    };

    // The actor does not own result; the caller's variable has to be there still when the
    // coroutine finishes.
    resolving_actor(schedule::sequencer const& engine, engine_address address, std::optional<outcome>* result)
        : coroutine_actor(engine), resolver_(engine.asio()), address_(std::move(address)), result_(result) {}

    void run_coroutine(coro::yield_context yield, schedule::item) override {
        // Collected locally and handed over in one assignment at the end, so a filled result is a
        // complete one, and a coroutine that is never resumed leaves it empty.
        outcome o;
        try {
            o.endpoint = resolve_engine_endpoint(resolver_, address_, yield);
        } catch (boost::system::system_error const& e) {
            o.failed = true;
            o.error = e.code();
        }
        // Read after the lookup has returned or thrown, so it names the thread that resumed the
        // coroutine.
        o.thread = std::this_thread::get_id();
        *result_ = o;
    }

private:
    tcp::resolver resolver_;
    engine_address address_;
    std::optional<outcome>* result_;
};

class endpoint_resolution : public testing::Test {
protected:
    schedule::testing::plugin_test_host host{"<entry/>"};
    int count = 0;

    endpoint_resolution() { host.start(); }

    // An item of its own resolving `address`, started at once.
    schedule::item start(engine_address address, std::optional<resolving_actor::outcome>* result) {
        return host.with_document([&](trevo::node root) {
            // One test may resolve several addresses on the same host, so each job gets a handler
            // name of its own.
            std::string const name = "resolve" + std::to_string(++count);
            schedule::sequencer const& engine = host.engine();
            // The handler is registered first because its settings are fetched by the same name
            // just below.
            engine.ensure_handler("resolving", name);
            schedule::actor handler(new resolving_actor(engine, std::move(address), result),
                                    engine.get_handler_settings(name));
            trevo::node e = host.document()->create_element("job");
            e->set_attribute("name", name);
            root->insert_before(e, trevo::node::null);
            schedule::item i(engine, e, host.at(host.now() + 1));
            i.action_handler(handler);
            i.schedule();
            return i;
        });
    }
    // Runs the engine (on this thread) until the outcome is there; the
    // lookup itself runs on the resolver's own thread.
    void wait_for(std::optional<resolving_actor::outcome> const& result, double seconds = 20) {
        host.run_for(0.5);
        // The limit is in real time, since the lookup does not follow the host's clock.
        auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!result && std::chrono::steady_clock::now() < end) {
            host.settle();
            // Looking again after settle avoids a needless sleep when the answer has just come in.
            if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    resolving_actor::outcome resolve(engine_address address) {
        std::optional<resolving_actor::outcome> result;
        start(std::move(address), &result);
        wait_for(result);
        // This failure does not end the test. The caller receives a default outcome without an
        // endpoint, on which its own checks stop or fail.
        if (!result) ADD_FAILURE() << "no answer";
        return result.value_or(resolving_actor::outcome{});
    }
};

// An IPv4 address comes back in its IPv6-mapped form, so both spellings give equal endpoints. The
// endpoint is compared before the layer: port 6100 with layer 3 sorts before port 6101 with layer
// 0.
TEST_F(endpoint_resolution, ipv4_and_its_mapped_form_are_one_engine) {
    auto const a = resolve({"127.0.0.1", "6100"});
    auto const b = resolve({"::ffff:127.0.0.1", "6100"});
    ASSERT_TRUE(a.endpoint && b.endpoint);
    EXPECT_EQ(a.thread, std::this_thread::get_id());
    EXPECT_TRUE(a.endpoint->address().is_v6());
    EXPECT_EQ(a.endpoint->port(), 6100);
    EXPECT_EQ((resolved_renderer{*a.endpoint, 1}), (resolved_renderer{*b.endpoint, 1}));
    EXPECT_FALSE((resolved_renderer{*a.endpoint, 1}) < (resolved_renderer{*b.endpoint, 1}));
    EXPECT_TRUE((resolved_renderer{*a.endpoint, 0}) < (resolved_renderer{*b.endpoint, 1}));
    // Another port is another engine.
    auto const c = resolve({"127.0.0.1", "6101"});
    ASSERT_TRUE(c.endpoint);
    EXPECT_TRUE((resolved_renderer{*a.endpoint, 3}) < (resolved_renderer{*c.endpoint, 0}));
}

TEST_F(endpoint_resolution, service_names_and_an_empty_host) {
    auto const named = resolve({"127.0.0.1", "http"});
    ASSERT_TRUE(named.endpoint) << named.error.message();
    EXPECT_EQ(named.endpoint->port(), 80);
    // No host: the system's local answer, not an error.
    auto const local = resolve({"", "6100"});
    ASSERT_TRUE(local.endpoint) << local.error.message();
    auto const address = local.endpoint->address();
    // Boost's is_loopback on an IPv6 address is true just for ::1, so the mapped IPv4 loopback has
    // to be compared as text.
    EXPECT_TRUE(address.is_loopback() || address.to_string() == "::ffff:127.0.0.1") << address.to_string();
    EXPECT_EQ(local.endpoint->port(), 6100);
}

TEST_F(endpoint_resolution, an_unknown_service_is_a_system_error) {
    auto const r = resolve({"127.0.0.1", "no-such-service"});
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
}

// Names under .invalid are reserved and do not resolve. RES_OPTIONS limits the C library's
// resolver to one attempt of one second, which keeps the wait for the failure short.
TEST_F(endpoint_resolution, an_unknown_host_fails_on_the_engine_thread) {
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    auto const r = resolve({"no-such-host.invalid", "6100"});
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(r.endpoint);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
}

TEST_F(endpoint_resolution, an_item_deactivated_during_the_lookup_is_never_resumed) {
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    std::optional<resolving_actor::outcome> result;
    schedule::item i = start({"no-such-host.invalid", "6100"}, &result);
    host.run_for(0.5); // the routine is in the lookup now
    EXPECT_FALSE(result);
    host.with_document([&](trevo::node) {
        i.deactivate();
        return 0;
    });
    // Three seconds outlast the single one-second attempt, so the failed lookup has time to report
    // back. settle keeps running the engine meanwhile; otherwise an empty result would prove
    // nothing.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        host.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(result);
}

// Where loopback is the only interface, the configured-families rule alone
// would refuse even "127.0.0.1".
TEST_F(endpoint_resolution, loopback_only_network_retries_without_configured_families) {
    // The test plays two parts: with the variable set it is the child inside the restricted
    // network and does the real check, without it the parent that starts this child.
    if (std::getenv("LANEWATCH_LOOPBACK_ONLY")) {
        auto const r = resolve({"127.0.0.1", "6100"});
        ASSERT_TRUE(r.endpoint) << r.error.message();
        EXPECT_EQ(r.endpoint->address().to_string(), "::ffff:127.0.0.1");
        return;
    }
    // A trial run finds out whether this user may create a network namespace; where that is
    // refused the test is skipped and not failed.
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
    // The link gives the path of the running test binary, whatever the working directory is.
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Loopback is down in a new network namespace and has to be brought up first. The filter picks
    // this same test, and exec makes the binary's exit status that of the shell, so zero means the
    // child passed.
    std::string const command = "unshare -rn sh -c 'ip link set lo up && LANEWATCH_LOOPBACK_ONLY=1 exec " + self +
                                " --gtest_filter=endpoint_resolution.loopback_only_network_retries_without_configured_"
                                "families' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
