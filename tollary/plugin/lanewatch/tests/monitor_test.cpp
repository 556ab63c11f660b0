/*
 * Checks what subscribers receive over real STOMP connections, how often the monitor makes a
 * document, what it does with settings that name no usable handler, and what becomes of a client
 * that does not read. The peer tests share one order: start the peers, pump until their
 * subscriptions are counted, run a pass so the answers go out, change the state, then pump until
 * the peers end. Peer output may be read only after done() is true, since the peer's thread fills
 * the string without a lock. A failed assertion still waits for the peers, because their
 * destructor joins that thread.
 */
#include "monitor_fixture.hpp"

#include "lanewatch/monitor.hpp"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <memory>

namespace {

using namespace lanewatch_test;
namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;

TEST_F(monitor_test, a_python_peer_follows_profile_and_channel) {
    ASSERT_FALSE(port().empty()) << host.log();
    // "bad" and "other" count among the four subscriptions below, yet none of the seven messages
    // is for them.
    peer_process peer(python_peer(port(), 7,
                                  {"f=" + profile_destination + "|http://base.test/api", "c=" + channel_destination,
                                   "bad=/state/bad/" + profile_q, "other=/topic/x"}));
    // peer.done() ends the wait early if the peer program stops too soon; the comparisons further
    // down then fail with its output.
    ASSERT_TRUE(pump_until([&] { return subscriptions() == 4 || peer.done(); })) << host.log();
    // The answers have to go out before the activation, or they would not be the "not active"
    // texts.
    pass(1);
    activate();
    pass(1);
    command("take", "/elements/g", "A", profile_q);
    pass(3);
    ASSERT_TRUE(pump_until([&] { return peer.done(); }));
    auto const got = lines(peer.output());
    ASSERT_EQ(got.size(), 7u) << peer.output();
    std::string const order = "order=content-type,destination,subscription,message-id,content-length";
    // Message ids run through the whole session, 0 to 6, and do not restart for each subscription.
    // The profile's text has no "is" before "not active", the channel's has one.
    EXPECT_EQ(got[0], "MESSAGE sub=f id=0 dest=" + profile_destination + " type=text/plain " + order +
                          " xml=- feed=- links=no body=Profile '/profiles/Q' not active");
    EXPECT_EQ(got[1], "MESSAGE sub=c id=1 dest=" + channel_destination + " type=text/plain " + order +
                          " xml=- feed=- links=no body=Profile '/profiles/Q' is not active");
    // Activation: the empty profile, then once per channel added.
    for (int i = 2; i <= 5; ++i) {
        // Id 2 has 0 entries, id 3 has 1 and id 4 has 2, for the channels A and B. Id 5 comes from
        // the take, which adds no channel, so it stays at 2.
        std::string const entries = i == 2 ? "0" : i == 3 ? "1" : "2";
        EXPECT_EQ(head(got[i]), "MESSAGE sub=f id=" + std::to_string(i) + " dest=" + profile_destination +
                                    " type=application/atom+xml;type=feed " + order + " xml=ok feed=" + entries +
                                    " links=yes");
    }
    std::string const graphic = R"(<state:layer name="middle" type="graphic"/>)";
    // The feeds 4 and 5 have equal heads apart from the id; the graphic tells the last feed of the
    // activation from the feed of the take.
    EXPECT_EQ(body(got[4]).find(graphic), std::string::npos) << got[4];
    EXPECT_NE(body(got[5]).find(graphic), std::string::npos) << got[5];
    // "c" gave no base URL, hence links=no. The activation sent it nothing, so its second message
    // is the entry after the take.
    EXPECT_EQ(head(got[6]), "MESSAGE sub=c id=6 dest=" + channel_destination +
                                " type=application/atom+xml;type=entry " + order + " xml=ok feed=- links=no");
    EXPECT_NE(body(got[6]).find(graphic), std::string::npos) << got[6];
    EXPECT_EQ(peer.exit_code(), 0) << peer.output();
}

TEST_F(monitor_test, a_monitor_made_again_answers_once_and_follows_older_channels) {
    // Activation and take happen under the first monitor, so the channel is older than the monitor
    // that will answer.
    activate();
    command("take", "/elements/g", "A", profile_q);
    pass(3);
    host.with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/scheduler/lanewatch_monitor")->set_attribute("mode", "disabled");
    });
    // Lets the engine act on "disabled" before the mode changes back; without this pass the first
    // monitor may not go away at all.
    pass(1);
    host.with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/scheduler/lanewatch_monitor")->set_attribute("mode", "");
    });
    pass(1);
    // The lookup is made for its effect, not its result: the monitor has to be there again before
    // the peer subscribes.
    host.with_document([&](trevo::node) { (void)host.engine().find_actor("lanewatch_monitor", "lanewatch_monitor"); });
    peer_process peer(python_peer(port(), 2, {"c=" + channel_destination + "|http://base.test"}));
    ASSERT_TRUE(pump_until([&] { return subscriptions() == 1 || peer.done(); })) << host.log();
    pass(1);
    command("out", "/elements/g", "A", profile_q);
    pass(3);
    ASSERT_TRUE(pump_until([&] { return peer.done(); }));
    auto const got = lines(peer.output());
    // If something of the first monitor were left, it would answer the SUBSCRIBE as well, and the
    // second line would still show the graphic instead of the empty layer.
    ASSERT_EQ(got.size(), 2u) << peer.output();
    // The take came before the second monitor, so this body can only come from the state the
    // lanewatch handler kept.
    EXPECT_NE(body(got[0]).find(R"(<state:layer name="middle" type="graphic"/>)"), std::string::npos) << got[0];
    EXPECT_NE(body(got[1]).find(R"(<state:layer name="middle" type="empty"/>)"), std::string::npos) << got[1];
}

TEST_F(monitor_test, sessions_get_their_own_documents_and_one_frame_per_subscription) {
    activate();
    pass(1);
    std::string const marker = R"(<state:layer name="middle" type="graphic"/>)";
    // "a" and "b" are two subscriptions of one session, and only "a" gives a base URL.
    peer_process first(python_peer(port(), 2,
                                   {"--marker=" + marker, "a=" + profile_destination + "|http://base.test/first",
                                    "b=" + profile_destination}));
    peer_process second(python_peer(port(), 1, {"--marker=" + marker, "c=" + profile_destination}));
    ASSERT_TRUE(pump_until([&] { return subscriptions() == 3 || first.done(); })) << host.log();
    pass(1);
    command("take", "/elements/g", "A", profile_q);
    pass(3);
    ASSERT_TRUE(pump_until([&] { return first.done() && second.done(); }));
    // Keeps the lines that show the graphic, which drops the answers and feeds from before the
    // take.
    auto changed = [&](std::string const& output) {
        std::vector<std::string> out;
        for (auto const& line : lines(output))
            if (line.find(marker) != std::string::npos) out.push_back(line);
        return out;
    };
    auto const a = changed(first.output());
    ASSERT_EQ(a.size(), 2u) << first.output();
    EXPECT_NE(a[0].find("MESSAGE sub=a "), std::string::npos) << a[0];
    EXPECT_NE(a[1].find("MESSAGE sub=b "), std::string::npos) << a[1];
    // One document for the session, made with its first subscription's base.
    EXPECT_NE(a[0].find(" links=yes "), std::string::npos) << a[0];
    // "b" named no base URL, yet it gets the same bytes as "a", links included.
    EXPECT_EQ(body(a[0]), body(a[1]));
    auto const c = changed(second.output());
    // The second session has a document of its own without a base, and its single subscription
    // sees the change once.
    ASSERT_EQ(c.size(), 1u) << second.output();
    EXPECT_NE(c[0].find(" links=no "), std::string::npos) << c[0];
    EXPECT_EQ(first.exit_code(), 0);
    EXPECT_EQ(second.exit_code(), 0);
}

// Sessions of one destination and base URL share one body: a publication
// makes it once for them all (and once more for another base), and every
// session gets the same bytes.
TEST_F(monitor_test, a_publication_makes_one_body_per_base_for_many_sessions) {
    activate();
    pass(1);
    std::string const marker = R"(<state:layer name="middle" type="graphic"/>)";
    std::vector<std::unique_ptr<peer_process>> same_base;
    for (int i = 0; i < 4; ++i)
        same_base.push_back(std::make_unique<peer_process>(
            python_peer(port(), 1, {"--marker=" + marker, "s=" + profile_destination + "|http://base.test/shared"})));
    peer_process other(python_peer(port(), 1, {"--marker=" + marker, "o=" + profile_destination}));
    // Four peers with the shared base and one without any make five subscriptions.
    ASSERT_TRUE(pump_until([&] { return subscriptions() == 5; })) << host.log();
    pass(1);
    // Answering a SUBSCRIBE may log lines of the same kind; clearing the log here leaves only the
    // publications after the take to be counted.
    host.clear_log();
    command("take", "/elements/g", "A", profile_q);
    pass(3);
    ASSERT_TRUE(pump_until([&] {
        return other.done() && std::all_of(same_base.begin(), same_base.end(), [](auto const& p) { return p->done(); });
    }));
    // The messages a peer got after its first answer. Call it once the peer is done.
    auto const published = [&](peer_process const& p) {
        auto got = lines(p.output());
        EXPECT_EQ(p.exit_code(), 0) << p.output();
        // The first message answers the SUBSCRIBE.
        if (!got.empty()) got.erase(got.begin());
        return got;
    };
    auto const first = published(*same_base[0]);
    ASSERT_FALSE(first.empty()) << same_base[0]->output();
    EXPECT_NE(body(first.back()).find(marker), std::string::npos) << first.back();
    EXPECT_NE(first.back().find(" links=yes "), std::string::npos) << first.back();
    for (auto const& p : same_base) {
        auto const got = published(*p);
        ASSERT_EQ(got.size(), first.size()) << p->output();
        // One take may publish more than once, so the bodies are compared publication by
        // publication.
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(body(got[k]), body(first[k]));
    }
    auto const apart = published(other);
    ASSERT_EQ(apart.size(), first.size()) << other.output();
    EXPECT_NE(apart.back().find(" links=no "), std::string::npos) << apart.back();
    // One body for each publication and base: not one for each session.
    auto const made = [&](std::string const& line) {
        std::string const log = host.log();
        std::size_t n = 0;
        // Searching on from at + 1 keeps the same match from being counted twice.
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    // Stops before the number of sessions, so on its own it matches the lines of both bases. If
    // the take publishes once, first.size() is 1: one line for 4 sessions, one for 1 session and 2
    // in all, where a body for each session would give 5.
    std::string const state_of = "State of " + profile_destination + " made once for ";
    EXPECT_EQ(made(state_of + "4 session(s)"), first.size()) << host.log();
    EXPECT_EQ(made(state_of + "1 session(s)"), first.size()) << host.log();
    EXPECT_EQ(made(state_of), 2 * first.size()) << host.log();
}

// --- settings and failures of the monitor ------------------------------------------------

std::string small_document(std::string const& scheduler) {
    // Has channel A alone, and the handler r1 that A refers to exists only if the caller passes it
    // in.
    return "<entry><scheduler><log_level>100</log_level>" + scheduler + "</scheduler>" + templates +
           R"(<entry name="profiles"><entry name="Q"><entry name="execution_groups"><entry name="A">)" +
           member("m", var("plexo", "r1")) + R"(</entry></entry></entry></entry>)" + elements +
           R"(<entry name="logic"><lanewatch name="lw" instance="lanewatch"/></entry></entry>)";
}

std::string const r1 = R"(<handler name="r1" type="plexo"><host>127.0.0.1</host><port>6101</port></handler>)";

TEST(monitor_settings, defaults_are_written_and_the_server_entry_declared) {
    // The document has no lanewatch_monitor entry, so the two settings read below were written
    // during the start.
    schedule::testing::plugin_test_host host(
        small_document(R"(<handler name="stomp_host" type="stomp_host"><port>0</port></handler>)"),
        {"lanewatch", "stomp_host"});
    host.start();
    EXPECT_EQ(host.text("/scheduler/lanewatch_monitor/lanewatch_handler"), "lanewatch");
    EXPECT_EQ(host.text("/scheduler/lanewatch_monitor/stomp_host_handler"), "stomp_host");
    EXPECT_EQ(host.std_err(), "");
}

TEST(monitor_settings, without_a_channel_state_handler_the_monitor_is_inert) {
    schedule::testing::plugin_test_host host(
        small_document(R"(<handler name="lanewatch_monitor" type="lanewatch_monitor"><log_level>100</log_level>)"
                       R"(<lanewatch_handler>none</lanewatch_handler></handler>)"),
        {"lanewatch"});
    host.start();
    EXPECT_TRUE(host.log_contains("Unable to fetch state for handler \"none\"")) << host.log();
    // The setup ends at the missing state: the default server name is not written and no server
    // entry is declared.
    EXPECT_FALSE(host.exists("/scheduler/lanewatch_monitor/stomp_host_handler"));
    EXPECT_FALSE(host.exists("/scheduler/stomp_host"));
}

TEST(monitor_settings, a_missing_or_foreign_server_is_reported_on_every_change) {
    // "nostomp" has no entry in the document; "r1" has one, but of the type plexo.
    for (std::string const name : {"nostomp", "r1"}) {
        SCOPED_TRACE(name);
        schedule::testing::plugin_test_host host(
            small_document(r1 + R"(<handler name="lanewatch_monitor" type="lanewatch_monitor"><log_level>100</log_level>)"
                                R"(<stomp_host_handler>)" + name + "</stomp_host_handler></handler>"),
            {"lanewatch"});
        host.start();
        std::string const text = "Unable to get STOMP server handler \"" + name + "\"";
        // The message at the start has no full stop and the one logged on a change has one. The
        // newline in the searched text is what tells them apart.
        EXPECT_TRUE(host.log_contains(text + "\n")) << host.log();
        EXPECT_FALSE(host.log_contains(text + ".\n"));
        // A foreign entry keeps its type, while a missing one is declared as stomp_host, although
        // the host was given only the lanewatch plugin.
        EXPECT_EQ(host.attribute("/scheduler/" + name, "type"), name == "r1" ? "plexo" : "stomp_host");
        host.with_document([&](trevo::node root) {
            // Due one second ahead; the loop below covers 40 times 0.1 s, about 4 s of engine
            // time, so the change and its report fall inside it.
            schedule::item i(host.engine(), trevo::treeutil::get_entry(root, "/logic/lw"), host.at(host.now() + 1));
            i.set_variable("element", "/elements/g");
            i.set_variable("profile", "/profiles/Q");
            i.set_variable("channel", "A");
            i.schedule();
        });
        for (int n = 0; n < 40; ++n) {
            host.run_for(0.1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(host.log_contains(text + ".\n")) << host.log();
    }
}

} // namespace

namespace {

// A subscriber that never reads: its queue fills and it is dropped; a
// reading one gets every change.
struct slow_consumer_test : monitor_test {
    // A limit of 8 is soon passed by a client that leaves 3000 changes unread.
    slow_consumer_test() : monitor_test(monitor_document({}, "<max_queue_size>8</max_queue_size>")) {}
};

TEST_F(slow_consumer_test, a_client_that_never_reads_is_dropped_and_the_others_keep_receiving) {
    activate();
    pass(1);
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    silent.open(asio::ip::tcp::v4());
    // Set between open and connect, since TCP settles its window scaling in the handshake. The
    // small buffer fills early, after which the server's messages pile up in its queue.
    silent.set_option(asio::socket_base::receive_buffer_size(2048));
    silent.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port()))});
    // A STOMP frame ends in a NUL byte. It is added as a char because a NUL inside the literal
    // would end the string there. Both frames go out in one write, and the reply to CONNECT is
    // never read.
    std::string const frames = std::string("CONNECT\naccept-version:1.2\nhost:x\n\n") + '\0' +
                               "SUBSCRIBE\nid:s\ndestination:" + profile_destination + "\n\n" + '\0';
    asio::write(silent, asio::buffer(frames));
    int const changes = 3000;
    // With --quiet the peer's output is one COUNT line instead of thousands of messages.
    peer_process reader(
        python_peer(port(), changes, {"--quiet", "--marker=<title>Q</title>", "r=" + profile_destination}));
    ASSERT_TRUE(pump_until([&] { return subscriptions() == 2 || reader.done(); })) << host.log();
    pass(1);
    for (int n = 0; n < changes; ++n) {
        host.with_document([&](trevo::node root) {
            // Writes the state directly instead of running an element. Even n sets unknown and odd
            // n empty, so neighbouring changes differ. The profile has to be active by now, or
            // at() finds no entry.
            auto s = fetch_state(root->get_document(), "lanewatch");
            s->profiles.at(profile_q).channels.at("A").front.set(n % 2 ? layer_content(empty_state{})
                                                                       : layer_content(unknown_state{}));
        });
        host.settle();
    }
    ASSERT_TRUE(pump_until([&] { return reader.done(); }));
    EXPECT_EQ(reader.exit_code(), 0) << reader.output();
    // The initial answer and one feed per change.
    EXPECT_EQ(reader.output(), "COUNT " + std::to_string(changes + 1) + "\n");
    EXPECT_TRUE(host.log_contains("Queue max size exceeded, dropping connection")) << host.log().substr(0, 4000);
}

} // namespace
