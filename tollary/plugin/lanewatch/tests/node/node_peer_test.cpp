// The monitor's frames as a Node client reads them: @stomp/stompjs over
// @stomp/tcp-wrapper, installed into the build tree by the npm ci fixture.

#include "monitor_fixture.hpp"

namespace {

using namespace lanewatch_test;

std::string node_peer(std::string const& port, int count, std::vector<std::string> const& subs) {
    // The macros are string literals joined to their neighbours by the compiler. NODE_PATH in
    // front of the command is set for this one program, which lets require() find the installed
    // packages.
    std::string command = "NODE_PATH=" STOMP_PEER_NODE_MODULES " node " TOLLARY_SOURCE_DIR
                          "/tests/peers/stomp/lanewatch_peer.js " +
                          port + " " + std::to_string(count);
    for (auto const& s : subs) command += " " + quoted(s);
    // Node's error text joins the output, so a failed run shows its reason in the assertion
    // message; a stray warning would also upset the count of seven lines.
    return command + " 2>&1";
}

TEST_F(monitor_test, a_node_peer_gets_the_same_frames) {
    ASSERT_FALSE(port().empty()) << host.log();
    peer_process peer(node_peer(port(), 5,
                                {"f=" + profile_destination + "|http://base.test/api", "c=" + channel_destination}));
    ASSERT_TRUE(pump_until([&] { return subscriptions() == 2 || peer.done(); })) << host.log();
    // Sends the answers while Q is still inactive, which gives the two plain texts.
    pass(1);
    activate();
    pass(1);
    command("take", "/elements/g", "A", profile_q);
    pass(3);
    ASSERT_TRUE(pump_until([&] { return peer.done(); }));
    auto const got = lines(peer.output());
    // Initial: two texts; activation: three feeds; the take: a feed and the entry.
    ASSERT_EQ(got.size(), 7u) << peer.output();
    std::string const order = "order=content-type,destination,subscription,message-id,content-length";
    EXPECT_EQ(got[0], "MESSAGE sub=f id=0 dest=" + profile_destination + " type=text/plain " + order +
                          " xml=- feed=- links=no body=Profile '/profiles/Q' not active");
    EXPECT_EQ(got[1], "MESSAGE sub=c id=1 dest=" + channel_destination + " type=text/plain " + order +
                          " xml=- feed=- links=no body=Profile '/profiles/Q' is not active");
    // Ids 2 to 4 belong to the activation and 5 to the take. This peer prints feed=- for feeds
    // too, so one fixed head fits all four and the numbers of entries are not compared.
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(head(got[i]), "MESSAGE sub=f id=" + std::to_string(i) + " dest=" + profile_destination +
                                    " type=application/atom+xml;type=feed " + order + " xml=ok feed=- links=yes");
    EXPECT_EQ(head(got[6]), "MESSAGE sub=c id=6 dest=" + channel_destination +
                                " type=application/atom+xml;type=entry " + order + " xml=ok feed=- links=no");
    // The head is the same for any state of the channel; only the body proves that the take
    // arrived.
    EXPECT_NE(body(got[6]).find(R"(<state:layer name="middle" type="graphic"/>)"), std::string::npos) << got[6];
    EXPECT_EQ(peer.exit_code(), 0) << peer.output();
}

} // namespace
