#include "plexogateway/autoconnector.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <future>

#include "gateway_net_fixture.hpp"

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;
using gateway_test::mos_peer;

TEST(autoconnector, make_point_splits_the_value_and_drops_empty_fields) {
    struct row {
        char const* name;
        char const* value;
        char const* expected; // ip|port|actor|parser|key|push
    };
    for (row r : {
             row{"10.0.0.5:10540", "10540;NCS-MOS-client;mosreader;pushMosReqAll",
                 "10.0.0.5|10540|NCS-MOS-client|mosreader|pushMosReqAll|1"},
             row{"host:x", "10541;;NCS-RO-client", "host|10541|NCS-RO-client|||0"},
             row{"wholename", "1;a;b;c;extra", "wholename|1|a|b|c|1"},
             row{"h:1", "", "h|||||0"},
         }) {
        auto p = autoconnector::make_point(r.name, r.value, true);
        std::string const got = p->ip + "|" + p->port + "|" + p->actor_type + "|" + p->parser_type + "|" +
                                p->initial_message_key + "|" + (p->push_initial_message ? "1" : "0");
        EXPECT_EQ(got, r.expected) << r.value;
        EXPECT_TRUE(p->inject_message_id);
    }
}

TEST(autoconnector, stop_without_start_returns_and_stop_ends_the_wait_promptly) {
    gateway_test::registry_scope scope;
    autoconnector never(10, false);
    never.stop_and_join_thread();

    autoconnector a(10, false);
    a.start();
    std::this_thread::sleep_for(50ms);
    auto stopped = std::async(std::launch::async, [&] { a.stop_and_join_thread(); });
    EXPECT_EQ(stopped.wait_for(2s), std::future_status::ready);
}

class autoconnector_fixture : public gateway_test::gateway_net_fixture {};

TEST_F(autoconnector_fixture, a_configured_target_is_connected_once_while_its_connection_lives) {
    auto peer = mos_peer::listening();
    start(false, "<entry name=\"autoconnect_targets\"><entry name=\"127.0.0.1:peer\" value=\"" +
                     std::to_string(peer->port) + ";;NCS-MOS-client\"/></entry>");
    auto a = std::make_shared<autoconnector>(1, false);
    services::add(autoconnector::service_name, a);
    a->start();
    EXPECT_EQ(peer->read_line(), "CONNECTED");
    std::this_thread::sleep_for(2500ms);
    EXPECT_THROW(peer->read_line(200ms), std::runtime_error) << "connected again";
    EXPECT_EQ(mgr->get_connections("NCS-MOS-client").size(), 1u);
    EXPECT_EQ(scope.count("C==> Opened outgoing connection to remote host: '127.0.0.1'"), 1u) << scope.log();

    // Once it is gone, the next pass connects again.
    peer->command("close");
    EXPECT_EQ(peer->read_line(5s), "CONNECTED");
    a->stop_and_join_thread();
    services::remove(autoconnector::service_name);
}

// Timeouts, refusals and names that do not resolve alike: a warning on
// the first failure and on every eleventh, naming the target's address
// and, but for a timeout, the error.
TEST_F(autoconnector_fixture, failed_connects_warn_on_the_1st_12th_and_23rd) {
    start();
    autoconnector a(10, false);
    int error = ETIMEDOUT;
    a.set_connect_function([&](std::string const&, std::string const&) -> int {
        if (error == ETIMEDOUT) throw connect_error("Couldn't connect: timed out", error);
        if (error) throw connect_error("Couldn't connect: Connection refused", error);
        throw std::ios_base::failure("didn't recognize host");
    });
    struct row {
        int error;
        char const* address;
        std::string warning;
    } const rows[] = {
        {ETIMEDOUT, "10.1.2.3",
         "Connect timed out when trying to connect to 'NCS A', with address: ' 10.1.2.3:10540'. Check the connection "
         "and computer status."},
        {ECONNREFUSED, "10.1.2.4",
         "Connect failed when trying to connect to 'NCS A', with address: ' 10.1.2.4:10540': Couldn't connect: "
         "Connection refused. Check the connection and computer status."},
        {0, "ncs.invalid",
         "Connect failed when trying to connect to 'NCS A', with address: ' ncs.invalid:10540': didn't recognize "
         "host. Check the connection and computer status."},
    };
    for (auto const& r : rows) {
        error = r.error;
        auto point = std::make_shared<connectionpoint_impl>(r.address);
        point->port = "10540";
        point->actor_type = "NCS-MOS-client";
        point->display_name = "NCS A";
        std::vector<int> warned_at;
        for (int attempt = 1; attempt <= 23; ++attempt) {
            std::size_t const before = scope.count(r.warning);
            a.connect(point);
            if (scope.count(r.warning) > before) warned_at.push_back(attempt);
        }
        EXPECT_EQ(warned_at, (std::vector<int>{1, 12, 23})) << r.address << "\n" << scope.log();
    }
}

TEST_F(autoconnector_fixture, the_points_own_initial_message_is_dispatched_once_with_the_once_flag) {
    start();
    dispatcher::get()->add_routing_entry("AUTO-CONNECTOR", "mosReqAll", "TARGET");
    std::vector<int> far_ends;
    autoconnector a(10, false);
    a.set_connect_function([&](std::string const&, std::string const&) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::ios_base::failure("socketpair");
        far_ends.push_back(pair[1]);
        return pair[0];
    });
    for (bool once : {true, false}) {
        auto point = std::make_shared<connectionpoint_impl>(once ? "10.0.0.1" : "10.0.0.2");
        point->actor_type = "NCS-MOS-client";
        point->parser_type = "mos";
        point->push_initial_message = true;
        point->push_initial_message_once = once;
        auto extracts = make_extractlist();
        extracts->add("actor_type", "AUTO-CONNECTOR");
        extracts->add("message_type", "mosReqAll");
        point->initial_message = std::make_shared<message>("<mos><mosReqAll/></mos>", extracts);
        std::size_t const before = recorder->seen().size();
        for (int round = 0; round < 2; ++round) {
            a.connect(point);
            a.connect(point); // connected already: nothing
            ASSERT_TRUE(wait([&] { return mgr->does_connection_exist("NCS-MOS-client", point->ip); }));
            ::close(far_ends.back());
            ASSERT_TRUE(wait([&] { return !mgr->does_connection_exist("NCS-MOS-client", point->ip); }));
        }
        EXPECT_EQ(recorder->seen().size() - before, once ? 1u : 2u) << "once " << once;
        EXPECT_TRUE(point->initial_message_pushed);
    }
}

} // namespace
