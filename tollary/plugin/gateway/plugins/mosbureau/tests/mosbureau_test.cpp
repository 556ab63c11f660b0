// The newsroom services over a real configuration tree and the framework's
// own services (configuration manager, message factory, connection and
// state-machine managers).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "gateway_net_support.hpp"
#include "gateway_test_support.hpp"
#include "mosbureau/failovermgr.hpp"
#include "mosbureau/mosbureau.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosbureau/routingmgr.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/parsermgr.hpp"
#include "plexogateway/statemgr.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace plexogateway;
using namespace plexogateway::plugin::mosbureau;
namespace trevo = tollary::trevo;
using tollary::schedule::item;

// Holds the edge cases on purpose: NCS1 occurs twice, three entries are not active, one timeout is
// no number and one version has two parts. The failover list names NCS1 and NCS2 in both orders.
// Among the channels, "B&amp;C" is read by the parser as "B&C" and "B&amp;amp;C" as "B&amp;C".
// "Gone" is a routing subtree without an NCS entry.
char const* const config_xml = R"(<entry name="config">
  <entry name="custom"><entry name="mosbureau">
    <entry name="ncs_entries">
      <entry name="NCS1" active="yes"><mosid>tollary.mos</mosid><remote_ip>127.0.0.1</remote_ip>
        <remote_lower_port>10540</remote_lower_port><remote_upper_port>10541</remote_upper_port>
        <mos_protocol_version>2.8.1</mos_protocol_version><connection_timeout>abc</connection_timeout>
        <connection_msg_per_sec>-3</connection_msg_per_sec><accumulated_rolist>no</accumulated_rolist></entry>
      <entry name="NCS2" active="yes"><remote_ip>127.0.0.2</remote_ip><mos_protocol_version>2.8</mos_protocol_version>
        <mosobj_include_data>true</mosobj_include_data></entry>
      <entry name="NCS1" active="yes"><remote_ip>127.0.0.9</remote_ip></entry>
      <entry name="Off1" active="Yes"/><entry name="Off2" active="true"/><entry name="Off3"/>
    </entry>
    <entry name="failover_ncs_pairs">
      <entry name="NCS1" active="yes">NCS2</entry>
      <entry name="NCS2" active="yes" always_use_main_ncsid="yes">NCS1</entry>
      <entry name="NCSX" active="yes" always_use_main_ncsid="true">NCS3</entry>
    </entry>
    <entry name="rochannel_to_ip">
      <entry name="A"><remote_ip>10.0.0.1</remote_ip></entry>
      <entry name="A"><remote_ip>10.0.0.2</remote_ip></entry>
      <entry name="B&amp;C"><remote_ip>10.0.0.3</remote_ip></entry>
      <entry name="B&amp;amp;C"><remote_ip>10.0.0.4</remote_ip></entry>
      <entry name="noip"/>
    </entry>
    <entry name="roid_to_ip"><entry name="NCS1"/><entry name="Gone"/></entry>
  </entry></entry>
</entry>)";

// Each test gets a fresh tree and its own set of services. Access to the tree goes through a
// document_lock, also while the actor is built, since its managers read and extend the tree.
class mosbureau_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Local time has to be the same on every machine, because the timestamps are written and
        // read in local time.
        setenv("TZ", "UTC", 1);
        tzset();
        trevo::document_lock lock(doc.doc());
        // Needed before make: the routing manager's constructor throws without a configuration
        // manager.
        services::add(configurationmgr::service_name,
                      std::make_shared<configurationmgr>(item(kerrow::weak_task_serializer(), doc.root()),
                                                         doc.root(), trevo::node()));
        services::add(messagefactory::service_name, std::make_shared<messagefactory>());
        services::add(statemgr::service_name, std::make_shared<statemgr>());
    }
    void TearDown() override {
        // Only some tests add a connection manager, so there may be none to shut down.
        if (auto c = connectionmgr::get()) c->shut_down_connections();
    }
    // Kept out of SetUp because only tests about connections need it. It must run before make,
    // since the NCS manager looks for it while it is constructed.
    void add_connectionmgr() {
        services::add(connectionmgr::service_name,
                      std::make_shared<connectionmgr>(nullptr, trevo::node(), false));
    }
    // The actor gets no engine, so posted tree changes are dropped and the tests see the effect of
    // routing calls in the table only. Empty days leaves the property unset, which leads to the
    // default.
    std::unique_ptr<mosbureau> make(std::string const& days = "") {
        auto props = std::make_shared<properties_impl>();
        if (!days.empty()) props->set("qor_routing_days_to_live", days);
        props->set("default_qor_routing", "10.9.9.9");
        trevo::document_lock lock(doc.doc());
        return std::make_unique<mosbureau>(nullptr, "mosbureau", props, services::handle());
    }
    std::string text(std::string const& path) {
        trevo::document_lock lock(doc.doc());
        return trevo::treeutil::simple_flatten(doc.at(path));
    }

    gateway_test::registry_scope scope;
    gateway_test::xml_document doc{config_xml};
};

// The actor lives in an inner block, so that the checks after it see what its destructor removed.
TEST_F(mosbureau_fixture, services_exist_while_the_actor_lives_and_its_inbox_takes_nothing) {
    {
        auto actor = make();
        EXPECT_TRUE(services::get_as<ncsmgr>(ncsmgr::service_name));
        EXPECT_TRUE(services::get_as<routingmgr>(routingmgr::service_name));
        EXPECT_TRUE(services::get_as<failovermgr>(failovermgr::service_name));
        // Far more than the inbox holds: no put blocks.
        for (int i = 0; i < 10002; ++i)
            actor->put(messagefactory::get()->create_message("x", "", "m", "", "", "", "", "", "heartbeat"));
        // 10002 messages were dropped, but only the first put finds dropped_ still false and logs.
        EXPECT_EQ(scope.count("mosbureau: actor of type 'mosbureau' takes no messages"), 1u) << scope.log();
    }
    EXPECT_FALSE(services::get(ncsmgr::service_name));
    EXPECT_FALSE(services::get(routingmgr::service_name));
    EXPECT_FALSE(services::get(failovermgr::service_name));
}

TEST_F(mosbureau_fixture, ncs_entries_are_read_with_defaults_and_missing_children_created) {
    // Added before the actor, or the capabilities message checked below would not have been
    // stored.
    add_connectionmgr();
    auto actor = make();
    auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
    auto all = ncs->get_all();
    // The three are NCS1, NCS2 and the second NCS1; "Yes", "true" and a missing attribute do not
    // count.
    ASSERT_EQ(all.size(), 3u) << "only active=\"yes\" counts";
    ncs_entry const a = ncs->get_by_ncsid("NCS1");
    EXPECT_EQ(a.remote_ip, "127.0.0.1") << "the first of two equal names";
    EXPECT_EQ(a.mosid, "tollary.mos");
    // "abc" is no number, so the fallback applies, while the -3 in the next check is a number and
    // is kept.
    EXPECT_EQ(a.connection_timeout, 60);
    EXPECT_EQ(a.connection_msg_per_sec, -3);
    EXPECT_EQ(a.mos_protocol_version.str(), "2.8.1");
    EXPECT_FALSE(a.accumulated_rolist);
    EXPECT_EQ(a.moslist_days_count, 1);
    EXPECT_EQ(a.ro_actor_type, "NCS-RO-client");
    EXPECT_EQ(a.mos_actor_type, "NCS-MOS-client");
    EXPECT_EQ(a.parser_type, "mos");
    ncs_entry const b = ncs->get_by_ncsid("NCS2");
    EXPECT_EQ(b.mos_protocol_version.str(), "2.6.0") << "two parts give the default";
    EXPECT_TRUE(b.accumulated_rolist) << "created with yes";
    // Reading the entry wrote the default into the tree, and the check after this one shows the
    // same for an element with empty text.
    EXPECT_EQ(text("custom/mosbureau/ncs_entries/NCS2/accumulated_rolist"), "yes");
    EXPECT_TRUE(doc.at("custom/mosbureau/ncs_entries/NCS2/mosobj_include_media"));
    EXPECT_TRUE(ncs->has_flagged_entry());
    EXPECT_EQ(ncs->get_by_ncsid("ncs1").name, "") << "case counts";
    // An unknown name gives a default entry, whose version is the same as the one for unreadable
    // text.
    EXPECT_EQ(ncs->get_by_ncsid("nope").mos_protocol_version.str(), "2.6.0");
    EXPECT_EQ(ncs->find_entry("127.0.0.2").name, "NCS2");
    // An inactive entry is skipped before it is read, so no children were created for it.
    EXPECT_FALSE(doc.at("custom/mosbureau/ncs_entries/Off3/remote_ip"));

    // One key of each kind is checked: entry name, a dot, then the actor type.
    EXPECT_TRUE(statemgr::get()->has_statemachine("NCS1.NCS-MOS-client"));
    EXPECT_TRUE(statemgr::get()->has_statemachine("NCS2.NCS-RO-client"));
    auto caps = connectionmgr::get()->get_initial_message("mosGateway");
    ASSERT_TRUE(caps);
    EXPECT_NE(caps->msg().find("<active_ncs id=\"NCS1\" mos_version=\"2.8.1\"></active_ncs>"), std::string::npos)
        << caps->msg();
    EXPECT_EQ(caps->msg().find("Off"), std::string::npos);
    EXPECT_EQ(scope.count("Registered NCS system with ncsid: 'NCS2' and mos protocol version: '2.6.0'."), 1u);

    // Drops the log lines of the start, so the counts below cover only this one call.
    scope.clear();
    ncs->send_ro_req_all();
    EXPECT_EQ(scope.count("Failed to send roReqAll message to NCS with ncsid: 'NCS1' since there was no connection of "
                          "actor type: 'NCS-RO-client' with remote ip: '127.0.0.1'."),
              1u)
        << scope.log();
    // Only the first NCS1 says "no". NCS2 and the second NCS1 had "yes" created for them, so one
    // attempt is made, and it fails because nothing is connected.
    EXPECT_EQ(scope.count("Failed to send roReqAll"), 1u) << "accumulated_rolist systems are skipped";
}

TEST_F(mosbureau_fixture, routing_table_keys_copies_and_channels) {
    auto actor = make();
    // The property was never set, so nothing stands between the colon and the full stop in the
    // expected text.
    EXPECT_EQ(scope.count("mosbureau: error converting \"qor_routing_days_to_live\" to a number:. Defaulting to 5 "
                          "days."),
              1u)
        << scope.log();
    auto r = services::get_as<routingmgr>(routingmgr::service_name);
    EXPECT_EQ(r->get_default_routing(), "10.9.9.9");
    EXPECT_EQ(r->find_channel_ip("A").value_or(""), "10.0.0.1") << "the first of two names";
    EXPECT_EQ(r->find_channel_ip("B&C").value_or(""), "10.0.0.4") << "the key is escaped";
    // The channel is listed but has no remote_ip, so it was never put into the map.
    EXPECT_FALSE(r->find_channel_ip("noip"));
    // No active system has this name or key, unlike NCS1, whose subtree stays.
    EXPECT_FALSE(doc.at("custom/mosbureau/roid_to_ip/Gone")) << "pruned at start";
    EXPECT_TRUE(doc.at("custom/mosbureau/roid_to_ip/NCS1"));
    EXPECT_TRUE(doc.at("mosconfig/default_qor_routing"));

    EXPECT_EQ(routing_key("A/B"), "A_SLASH_B");
    EXPECT_EQ(routing_key("a&b"), "a&amp;b");
    auto e = r->create_entry("NCS1", "A/B", "slug");
    e->remote_ip = "10.1.1.1";
    r->add_roid_to_qorip_entry(e);
    // Changes the caller's object after it was added; the look-up below must still give 10.1.1.1.
    e->remote_ip = "changed";
    // Made with an empty slug, so the "slug" found after fill_entry can only come from the stored
    // record.
    auto fresh = r->create_entry("NCS1", "A/B", "");
    r->fill_entry(fresh);
    EXPECT_EQ(fresh->remote_ip, "10.1.1.1") << "the stored copy is not the caller's";
    EXPECT_EQ(fresh->slug, "slug");

    // The same roid under another ncsid has the same table key, so it replaces the entry of NCS1
    // instead of standing next to it.
    auto other = r->create_entry("NCS2", "A/B", "");
    r->add_roid_to_qorip_entry(other);
    EXPECT_TRUE(r->get_entries_of_ncs("NCS1").empty()) << "one table slot per roid";
    EXPECT_EQ(r->get_entries_of_ncs("NCS2").size(), 1u);

    // A new entry starts with the flag off, so setting it to false changes nothing and returns
    // false; the next check gets false because the roid is unknown.
    EXPECT_FALSE(r->set_ready_to_air("NCS2", "A/B", false)) << "unchanged";
    EXPECT_FALSE(r->set_ready_to_air("NCS2", "nope", true));
    EXPECT_TRUE(r->set_ready_to_air("NCS2", "A/B", true));
    EXPECT_TRUE(r->get_entries_of_ncs("NCS2").at(0)->ready_to_air);
    r->remove_roid_to_qorip_entry(other);
    EXPECT_TRUE(r->get_entries_of_ncs("NCS2").empty());
}

TEST_F(mosbureau_fixture, days_to_live_is_read_whole) {
    auto actor = make("7");
    EXPECT_EQ(scope.count("error converting"), 0u);
    // days_to_live belongs to the implementation class, so the service is cast down to reach it.
    EXPECT_EQ(std::dynamic_pointer_cast<routingmgr_impl>(services::get(routingmgr::service_name))->days_to_live(), 7);
}

TEST(mosbureau_timestamps, text_and_reading) {
    // This test does not use the fixture, so it sets the time zone itself.
    setenv("TZ", "UTC", 1);
    tzset();
    std::time_t const t = 1709647407; // 2024-03-05 14:03:27 UTC
    EXPECT_EQ(timestamp_text(t), "2024-Mar-05 14:03:27");
    EXPECT_EQ(parse_timestamp("2024-Mar-05 14:03:27"), t);
    // "3" is no month name, so it is read as a number and becomes tm_mon 2, the same as "Mar".
    EXPECT_EQ(parse_timestamp("2024-3-05 14:03:27"), t) << "numeric month";
    EXPECT_EQ(parse_timestamp("2024-03-05 14:03:27"), t);
    // In turn: nothing to read, a month that is neither name nor number, a month above 12, one
    // character too many, and no field at all.
    for (char const* bad : {"", "2024-Foo-05 14:03:27", "2024-13-05 14:03:27", "2024-Mar-05 14:03:27x", "x"})
        EXPECT_THROW(parse_timestamp(bad), std::runtime_error) << bad;
}

TEST(mosbureau_ageing, days_zero_and_negative) {
    setenv("TZ", "UTC", 1);
    tzset();
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::document_lock lock(doc);
    // Builds a subtree of four entries: one stamped in 2000, one stamped with the given second,
    // one with an unreadable stamp and one with no children at all.
    auto build = [&](std::time_t when) {
        std::string const now = timestamp_text(when);
        return trevo::treeutil::xml_to_element(
            doc, "<entry name=\"s\"><entry name=\"old\"><timestamp>2000-Jan-01 00:00:00</timestamp></entry>"
                 "<entry name=\"now\"><timestamp>" +
                     now + "</timestamp></entry><entry name=\"bad\"><timestamp>x</timestamp></entry>"
                           "<entry name=\"none\"/></entry>");
    };
    // "now" is stamped with the current second: when the clock turns to the
    // next one while the subtree is aged, that entry is rightly gone, so
    // the round is done again.
    trevo::node s;
    for (int round = 0; round < 3; ++round) {
        std::time_t const second = local_now();
        s = build(second);
        // With 0 days the cutoff is the current second. Only the entry of 2000 lies before it, so
        // three of the four remain.
        routingmgr_impl::age_subtree(s, 0);
        // The same second before and after means that the clock did not turn in between, so the
        // result can be checked.
        if (local_now() == second) break;
    }
    EXPECT_EQ(s->number_of_children(), 3u) << "the current second and unreadable stamps stay";
    // The entry had no children, so its slug element was made by the ageing itself.
    EXPECT_TRUE(trevo::treeutil::find_child_element(trevo::treeutil::get_entry(s, "none"), "slug"))
        << "missing children created";
    trevo::node t = build(local_now());
    // With -1 day the cutoff is 86400 seconds ahead. Unreadable and missing stamps count as now,
    // which is before it, so all four entries go.
    routingmgr_impl::age_subtree(t, -1);
    EXPECT_EQ(t->number_of_children(), 0u);
}

TEST_F(mosbureau_fixture, failover_pairs) {
    auto actor = make();
    auto f = services::get_as<failovermgr>(failovermgr::service_name);
    // The attribute says "true", and only "yes" switches the option on, so the log shows 'false'.
    EXPECT_EQ(scope.count("Registered Failover Pair [main ncsid: 'NCSX', buddy ncsid: 'NCS3', always use main "
                          "ncsid: 'false']."),
              1u)
        << scope.log();
    auto factory = messagefactory::get();
    // Makes a roListAll message with a chosen sender and source address. The extract is set so
    // that the test can see whether it survives the copying.
    auto msg = [&](std::string const& ncsid, std::string const& text, std::string const& ip = "") {
        auto m = factory->create_message("NCS-RO-client", "", text, ncsid, "mos", "", "", ip, "roListAll");
        m->add_extract("ro_slug", "S");
        return m;
    };
    // One newline stands between the tags, within the two characters that still count as empty.
    // The text in the next line has 14 characters there and does not.
    std::string const empty = "<mos><ncsID>NCS2</ncsID><roListAll>\n</roListAll></mos>";
    std::string const one = "<mos><ncsID>NCS2</ncsID><roListAll><roID>1</roID></roListAll></mos>";
    // The second pair in the configuration names the same two systems the other way round. Had it
    // won, NCS1 would be the buddy and this would be false.
    EXPECT_TRUE(f->forward_ro_list_all(msg("NCS2", empty), "NCS1")) << "NCS1's pair came first";
    EXPECT_FALSE(f->forward_ro_list_all(msg("NCS1", empty), "NCS1")) << "from the main";
    EXPECT_FALSE(f->forward_ro_list_all(msg("NCS2", one), "NCS1"));
    // No pair is registered under this name, so the content of the message does not matter.
    EXPECT_FALSE(f->forward_ro_list_all(msg("NCS2", empty), "nope"));

    // From the buddy's address: the message becomes the main's.
    message_ptr m = msg("NCS2", empty, "127.0.0.2");
    ncs_entry e = services::get_as<ncsmgr>(ncsmgr::service_name)->get_by_ncsid("NCS1");
    f->process_from_redundant(m, e);
    EXPECT_EQ(m->ncsid(), "NCS1");
    EXPECT_EQ(m->msg(), "<mos><ncsID>NCS1</ncsID><roListAll>\n</roListAll></mos>");
    EXPECT_EQ(m->get_extract("ro_slug"), "S");
    EXPECT_EQ(e.name, "NCS1");
    // From another address: unchanged.
    message_ptr n = msg("NCS2", empty, "10.0.0.1");
    f->process_from_redundant(n, e);
    EXPECT_EQ(n->ncsid(), "NCS2");

    EXPECT_EQ(with_ncsid("<mos>no id</mos>", "X"), "<mos>no id</mos>");
    // Only the first element is changed, and the "&" goes in as it is.
    EXPECT_EQ(with_ncsid("<ncsID>a</ncsID><ncsID>b</ncsID>", "X&"), "<ncsID>X&</ncsID><ncsID>b</ncsID>");
    EXPECT_TRUE(is_empty_ro_list("<roListAll></roListAll>"));
    EXPECT_FALSE(is_empty_ro_list("<roListAll>abc</roListAll>"));
    // Without a closing tag there is no content to measure, so the answer is false.
    EXPECT_FALSE(is_empty_ro_list("<roListAll>"));
}

// A copy for the buddy waits for room in the inbox of the buddy's
// connection; meanwhile the other threads' failover look-ups go on.
TEST_F(mosbureau_fixture, a_copy_for_the_buddy_waiting_for_room_holds_up_no_other_lookup) {
    // The connection is made with parser type "mos", so a parser of that name is installed first.
    auto parsers = std::make_shared<parsermgr>();
    parsers->install_parser(
        "mos", [](properties_interface*) -> parser_base* { return new gateway_test::mos_test_parser(); },
        make_properties());
    services::add(parsermgr::service_name, parsers);
    add_connectionmgr();
    auto mgr = connectionmgr::get();
    // The listening port is not fixed by the test; the number returned here is used for the
    // connect below.
    int const port = mgr->create_port(0, "NCS-RO-client", "mos", "");
    auto actor = make();
    auto f = services::get_as<failovermgr>(failovermgr::service_name);

    // NCS2 (NCS1's buddy) at 127.0.0.2, reading nothing: the connection's
    // worker ends up blocked in its write, then its inbox fills.
    int const peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    // A small receive buffer fills quickly, so the connection's write blocks after little data. It
    // is set before connect because the TCP window is agreed on then.
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The gateway accepts on its own thread, so connect may return before the connection is known
    // to the manager.
    ASSERT_TRUE(gateway_test::eventually([&] { return mgr->does_connection_exist("NCS-RO-client", "127.0.0.2"); }));

    // The ncsid must be NCS1, since only messages of the main are copied. The 2000 extra
    // characters fill the socket buffers with fewer messages.
    auto m = messagefactory::get()->create_message("NCS-RO-client", "", "<mos><ncsID>NCS1</ncsID>" +
                                                                            std::string(2000, 'x') + "</mos>",
                                                   "NCS1", "mos", "", "", "", "roCreate");
    std::atomic<bool> stop{false};
    std::atomic<int> sender_tid{0};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        // The thread id names the directory under /proc that is read below.
        sender_tid.store(static_cast<int>(::gettid()));
        while (!stop.load()) {
            // This is the call that ends up waiting: once the inbox is full it does not return,
            // and sent stops rising.
            f->send_to_redundant(m, "NCS-RO-client", "NCS1");
            ++sent;
        }
    });
    // Blocked for room: more copies than the inbox holds, asleep, and none
    // went since the last look.
    long last = -1;
    auto waits_for_room = [&] {
        int const tid = sender_tid.load();
        if (tid == 0) return false;
        // wchan names the kernel function in which a thread sleeps. A thread waiting on a mutex or
        // condition variable sleeps in a futex call, whereas a busy one shows no such name.
        std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
        std::string where;
        wchan >> where;
        long const now = sent.load();
        // Two looks with the same count are needed, as a single look could catch the sender asleep
        // for a moment between two sends.
        bool const still = now == last;
        last = now;
        return still && now > static_cast<long>(consumer_handle::inbox_capacity) &&
               where.find("futex") != std::string::npos;
    };
    bool const blocked = gateway_test::eventually(waits_for_room, std::chrono::seconds(60));
    EXPECT_TRUE(blocked) << sent.load() << " copies queued";

    // Runs on another thread so that a blocked look-up shows as a timeout in wait_for and does not
    // stop the test there.
    auto lookup = std::async(std::launch::async, [&] {
        ncs_entry e = services::get_as<ncsmgr>(ncsmgr::service_name)->get_by_ncsid("NCS1");
        message_ptr n = messagefactory::get()->create_message("NCS-RO-client", "", "<mos/>", "NCS2", "mos", "",
                                                              "", "10.0.0.1", "roListAll");
        // The message comes from a foreign address, so it is left alone, but lock_ is taken before
        // the address is compared. That lock is the one the waiting sender must not hold.
        f->process_from_redundant(n, e);
        return f->forward_ro_list_all(n, "NCS1");
    });
    EXPECT_EQ(lookup.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // Stopping the connection drops what waits for its inbox.
    stop.store(true);
    // The order matters: stop is set first so that the sender does not start another round, the
    // shutdown releases the call that is waiting, and only then can join return.
    mgr->shut_down_connections();
    sender.join();
    // Collects the result so that an exception thrown in the look-up fails the test; the value
    // itself is not checked.
    lookup.get();
    ::close(peer);
}

} // namespace
