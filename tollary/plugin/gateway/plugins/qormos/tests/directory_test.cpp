// The MOS directory: refs per running order below /directory/playlists,
// roListAll pruning, protection of active playlists, the gateway's own
// mosGateway messages, local addresses and the time texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "qormos/directory.hpp"
#include "qormos_fixture.hpp"

namespace {

using namespace qormos_test;

// Checks how MOS messages keep two trees in step: the refs below /directory/playlists/mos and the
// playlists below /storage/playlists that they name. Messages go in through the handler; the tests
// then read both trees, the replies, the trace log and the items the handler wanted to run. Order
// matters in many tests, since whether a list may remove a running order depends on what was
// listed or requested before it. Local addresses and the conversion of times are tested directly,
// without the handler.
std::string ro(std::string const& id, std::string const& slug) {
    return "<ro><roID>" + id + "</roID><roSlug>" + slug + "</roSlug></ro>";
}

// Adds to the common fixture a map of settings, a record of the items run, and readers that return
// a playlist's entries as text.
class directory_fixture : public qormos_fixture {
protected:
    directory_fixture() {
        handler.set_settings([this](std::string const& map, std::string const& key, bool) {
            // operator[] gives an empty string for a setting no test has made, so each test starts
            // with everything unset.
            return map == "mosconfig" ? settings[key] : settings[map + "/" + key];
        });
        handler.set_run_item([this](trevo::node const& n, q::item_variables const& vars) {
            // One item becomes one line: the node's name, then each variable as key=value in the
            // order given. The expected texts depend on that order, so reordering the variables in
            // the handler breaks them.
            std::string run = n->name();
            for (auto const& [k, v] : vars) run += " " + k + "=" + v;
            runs.push_back(run);
        });
    }
    // The message itself is sent with an empty roID, because a list concerns no single running
    // order.
    void list_all(std::string const& body) { handler.handle(message("roListAll", "<roListAll>" + body + "</roListAll>", "")); }
    void gateway(std::string const& body) { handler.handle(message("mosGateway", "<mosGateway>" + body + "</mosGateway>", "")); }
    std::string meta(std::string const& playlist, std::string const& entry) {
        trevo::node n = doc.at("/storage/playlists/" + playlist + "/mos_meta/" + entry);
        if (!n) return "<none>";
        trevo::document_lock lock(doc.doc());
        return trevo::treeutil::simple_flatten(n);
    }
    std::string text(std::string const& path) {
        trevo::node n = doc.at(path);
        if (!n) return "<none>";
        trevo::document_lock lock(doc.doc());
        return trevo::treeutil::simple_flatten(n);
    }
    // A text in active_profile is what makes a playlist count as active for the protection. The
    // playlist must exist already, so call this after its roCreate.
    void make_active(std::string const& playlist) {
        trevo::document_lock lock(doc.doc());
        trevo::node p = trevo::treeutil::get_entry(doc.root(), "/storage/playlists/" + playlist);
        q::set_entry_text(p, "active_profile", "/config/profiles/DEFAULT");
    }
    std::map<std::string, std::string> settings;
    std::vector<std::string> runs;
};

TEST_F(directory_fixture, ro_create_records_a_ref_and_the_playlist_header) {
    handler.handle(message("roCreate",
                           "<roCreate><roID>a/b</roID><roSlug></roSlug><roChannel>B</roChannel>"
                           "<roEdStart>2024-03-05T14:03:27,5</roEdStart><roEdDur>00:10:00</roEdDur>"
                           "<roTrigger>MANUAL</roTrigger>" +
                               story("S", {"I"}) + "</roCreate>",
                           "a/b"));
    EXPECT_EQ(children("/directory/playlists/mos"), std::vector<std::string>{"a%2Fb"});
    EXPECT_EQ(attr("/directory/playlists/mos/a%2Fb", "description"), "<<<no name>>> [NCS1]");
    // The text of a ref is the full path of its playlist. Later messages find the playlist through
    // it, as the tests that damage a ref show.
    EXPECT_EQ(text("/directory/playlists/mos/a%2Fb"), "/storage/playlists/a%2Fb");
    EXPECT_EQ(attr("/storage/playlists/a%2Fb", "description"), "<<<no name>>> [NCS1]");
    EXPECT_EQ(meta("a%2Fb", "channel_id"), "B");
    // The comma of the fraction becomes a point and the fraction is filled up to six digits: 27,5
    // is stored as 27.500000.
    EXPECT_EQ(meta("a%2Fb", "start"), "2024-03-05T14:03:27.500000");
    EXPECT_EQ(meta("a%2Fb", "duration"), "00:10:00");
    EXPECT_EQ(meta("a%2Fb", "trigger"), "MANUAL");
    EXPECT_EQ(children("/storage/playlists/a%2Fb/elements"), std::vector<std::string>{"S"});
}

TEST_F(directory_fixture, a_bad_editorial_start_is_traced_and_left_empty) {
    // With the conversion switched on, a bad time passes two steps and leaves one trace from each,
    // while the stored start is empty.
    settings["convert_from_utc"] = "yes";
    handler.handle(message("roCreate", "<roCreate><roID>R</roID><roSlug>x</roSlug><roEdStart>soon</roEdStart></roCreate>",
                           "R"));
    EXPECT_EQ(meta("R", "start"), "");
    EXPECT_EQ(registry.count("Running Order Editorial Start (ro_ed_start)  is in bad time format."), 1u);
    EXPECT_EQ(registry.count("Failed to convert from utc to local time  due to bad time format."), 1u);
}

TEST_F(directory_fixture, the_graphic_concept_comes_from_the_running_order_metadata) {
    // The block with the schema "other" comes first and has a GraphicConcept too. Taking the first
    // one found would give "no".
    handler.handle(message(
        "roCreate",
        "<roCreate><roID>R</roID><roSlug>x</roSlug>"
        "<mosExternalMetadata><mosSchema>other</mosSchema><mosPayload><GraphicConcept>no</GraphicConcept>"
        "</mosPayload></mosExternalMetadata>"
        "<mosExternalMetadata><mosSchema>http://x/schema/enpsro.dtd</mosSchema><mosPayload>"
        "<GraphicConcept>Election</GraphicConcept></mosPayload></mosExternalMetadata></roCreate>",
        "R"));
    EXPECT_EQ(text("/storage/playlists/R/environment/alternative_concept"), "Election");
}

TEST_F(directory_fixture, ro_list_all_removes_the_running_orders_no_longer_listed) {
    for (auto id : {"A", "B", "C"}) handler.handle(ro_create(id, story("S" + std::string(id), {"I"})));
    // This complete list matters: having been listed once, C can be removed by the next list that
    // leaves it out. Known from its roCreate alone, it would first cause a new request.
    list_all(ro("A", "A") + ro("B", "B") + ro("C", "C"));
    // Drops the answers to the messages so far, so that an empty vector below means no roReqAll
    // was sent.
    replies.clear();
    list_all(ro("A", "New A") + ro("B", "New B"));
    EXPECT_TRUE(replies.empty()) << "C was listed before: no need to ask again";
    EXPECT_EQ(join(children("/directory/playlists/mos")), "A,B");
    EXPECT_EQ(join(children("/storage/playlists")), "A,B");
    // The list also renews the description, in the playlist here and in the ref below.
    EXPECT_EQ(attr("/storage/playlists/A", "description"), "New A [NCS1]");
    EXPECT_EQ(attr("/directory/playlists/mos/B", "description"), "New B [NCS1]");
    EXPECT_EQ(children("/storage/playlists/A/elements"), std::vector<std::string>{"SA"}) << "stories untouched";
}

TEST_F(directory_fixture, protected_active_playlists_survive_ro_list_all_and_ro_delete) {
    handler.set_protect_active_playlists(true);
    for (auto id : {"A", "B", "C"}) handler.handle(ro_create(id, story("S", {"I"})));
    make_active("C");
    list_all(ro("A", "A") + ro("B", "B") + ro("C", "C"));
    // Leaves out both B and C. B is removed and C stays, so the active profile is the only thing
    // that sets them apart.
    list_all(ro("A", "A"));
    EXPECT_EQ(join(children("/storage/playlists")), "A,C");
    EXPECT_EQ(join(children("/directory/playlists/mos")), "A,C");

    replies.clear();
    handler.handle(message("roDelete", "<roDelete><roID>C</roID></roDelete>", "C"));
    // The NCS gets an OK although nothing was deleted; that the playlist was kept shows in the
    // trace only.
    EXPECT_EQ(statuses(), std::vector<std::string>{"OK"});
    EXPECT_EQ(registry.count("Protecting active playlist that NCS sent roDelete for: C"), 1u) << registry.log();
    EXPECT_TRUE(doc.at("/storage/playlists/C"));
    EXPECT_TRUE(doc.at("/directory/playlists/mos/C"));

    // C still has its active profile. The same roDelete now removes playlist and ref, so the
    // outcome hangs on the switch alone.
    handler.set_protect_active_playlists(false);
    handler.handle(message("roDelete", "<roDelete><roID>C</roID></roDelete>", "C"));
    EXPECT_FALSE(doc.at("/storage/playlists/C"));
    EXPECT_FALSE(doc.at("/directory/playlists/mos/C"));
}

TEST_F(directory_fixture, an_empty_ro_list_all_removes_every_unprotected_entry) {
    handler.set_protect_active_playlists(true);
    for (auto id : {"A", "B"}) handler.handle(ro_create(id, story("S", {"I"})));
    make_active("B");
    // Lists both first, so that the empty list can decide about them at once instead of asking
    // again.
    list_all(ro("A", "A") + ro("B", "B"));
    // An empty list counts as a full answer that names no running order, not as a faulty message:
    // A goes, and B stays because it is active.
    list_all("");
    EXPECT_EQ(join(children("/storage/playlists")), "B");
    EXPECT_EQ(join(children("/directory/playlists/mos")), "B");
}

// The NCS answers the gateway's roReqAll on the gateway's connection and
// sends roCreate on its own: a list taken before RO1 was created can be
// handled after RO1's roCreate. It removes RO1 only once the list of a
// roReqAll sent after RO1 was recorded leaves it out too.
TEST_F(directory_fixture, a_list_older_than_a_running_order_asks_again_before_removing_it) {
    // OLD is listed from the start, so the requests counted below can only come from RO1 and RO2.
    list_all(ro("OLD", "Old"));
    handler.handle(ro_create("RO1", story("S", {"I"})));
    replies.clear();
    // The same list as before, standing for one that was taken before RO1 existed. RO1 must keep
    // its stories, and one request goes out.
    list_all(ro("OLD", "Old"));
    EXPECT_TRUE(doc.at("/storage/playlists/RO1/elements/S/I"));
    EXPECT_TRUE(doc.at("/directory/playlists/mos/RO1"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->message_type(), "roReqAll");
    EXPECT_EQ(replies[0]->ncsid(), "NCS1");
    EXPECT_NE(replies[0]->str(false).find("<roReqAll"), std::string::npos) << replies[0]->str(false);
    // The trace names the playlists in doubt by their storage path.
    EXPECT_EQ(registry.count("qormos: roListAll may be older than the running orders it leaves out "
                             "(/storage/playlists/RO1): asking for the list again."),
              1u)
        << registry.log();

    // A running order created after that request is not decided by its answer.
    handler.handle(ro_create("RO2", story("S", {"I"})));
    replies.clear();
    // Serves as the answer to the request. It removes RO1 for good, but for RO2 it is again a list
    // that may be too old, so RO2 stays and a second request follows.
    list_all(ro("OLD", "Old"));
    EXPECT_FALSE(doc.at("/storage/playlists/RO1"));
    EXPECT_FALSE(doc.at("/directory/playlists/mos/RO1"));
    EXPECT_TRUE(doc.at("/storage/playlists/RO2/elements/S/I"));
    ASSERT_EQ(replies.size(), 1u) << "RO2 is asked for";

    // Listed once, it is settled: the next list that leaves it out removes it.
    list_all(ro("OLD", "Old") + ro("RO2", "Two"));
    EXPECT_TRUE(doc.at("/storage/playlists/RO2/elements/S/I")) << "listing keeps the stories";
    replies.clear();
    // RO2 has been listed by now, so leaving it out removes it with no further request.
    list_all(ro("OLD", "Old"));
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(doc.at("/storage/playlists/RO2"));
    EXPECT_EQ(join(children("/storage/playlists")), "OLD");

    // A roDelete settles it as well.
    handler.handle(ro_create("RO3", story("S", {"I"})));
    handler.handle(message("roDelete", "<roDelete><roID>RO3</roID></roDelete>", "RO3"));
    replies.clear();
    list_all(ro("OLD", "Old"));
    EXPECT_TRUE(replies.empty());
}

TEST_F(directory_fixture, the_gateways_flat_ro_list_all_records_shells_without_stories) {
    // The flat form has no ro elements around the entries. A header runs from one roID to the
    // next, so the channel A belongs to X and must not carry over to Y.
    list_all("<roID>X</roID><roSlug>Ex</roSlug><roChannel>A</roChannel><roID>Y</roID><roSlug>Why</roSlug>");
    EXPECT_EQ(join(children("/directory/playlists/mos")), "X,Y");
    EXPECT_EQ(attr("/storage/playlists/Y", "description"), "Why [NCS1]");
    EXPECT_EQ(meta("X", "channel_id"), "A");
    EXPECT_EQ(meta("Y", "channel_id"), "") << "the header ends at the next roID";
    // A shell has its header and an empty place for elements, so stories that come later have
    // somewhere to go.
    EXPECT_EQ(join(children("/storage/playlists/X")), "mos_meta,elements");

    // A list entry with an empty roID is skipped with a trace; the others stay listed.
    list_all(ro("", "none") + ro("X", "Ex") + ro("Y", "Why"));
    EXPECT_EQ(registry.count("qormos: skipping a running order with an empty roID in roListAll."), 1u);
    EXPECT_EQ(join(children("/directory/playlists/mos")), "X,Y");
}

TEST_F(directory_fixture, ro_delete_of_an_unknown_running_order_deletes_nothing) {
    handler.handle(ro_create("A", story("S", {"I"})));
    {
        trevo::document_lock lock(doc.doc());
        trevo::node ref = trevo::treeutil::get_entry(doc.root(), "/directory/playlists/mos/A");
        // Takes away the ref and leaves the playlist, so the directory no longer knows a running
        // order that storage still holds.
        ref->parent()->remove_child(ref);
    }
    handler.handle(message("roDelete", "<roDelete><roID>A</roID></roDelete>", "A"));
    // A roDelete goes by the directory: without a ref there the playlist is left alone, and the
    // trace is the one used for a kept playlist.
    EXPECT_TRUE(doc.at("/storage/playlists/A"));
    EXPECT_EQ(registry.count("Protecting active playlist that NCS sent roDelete for: A"), 1u);
}

TEST_F(directory_fixture, capabilities_switch_to_per_ncs_playlists_and_prune_other_entries) {
    // Recorded before the switch, so its ref lies directly below the mos group, where the NCS
    // groups will be later.
    handler.handle(ro_create("RO1", story("S", {"I"})));
    gateway("<capabilities build_ncs_subtree=\"no\"></capabilities>");
    EXPECT_FALSE(handler.builds_ncs_subtree());
    EXPECT_TRUE(doc.at("/directory/playlists/mos/RO1")) << "no active_ncs: nothing pruned";

    // The children of the mos group are now compared with the active ids N1 and N2. RO1 is
    // neither, so its ref and its playlist go.
    gateway("<capabilities build_ncs_subtree=\"yes\"><active_ncs id=\"N1\" mos_version=\"2.8.1\"/>"
            "<active_ncs id=\"N2\" mos_version=\"\"/></capabilities>");
    EXPECT_TRUE(handler.builds_ncs_subtree());
    EXPECT_FALSE(doc.at("/directory/playlists/mos/RO1"));
    EXPECT_FALSE(doc.at("/storage/playlists/RO1"));
    EXPECT_EQ(attr("/storage/playlists/N1", "mos_version"), "2.8.1");
    EXPECT_EQ(attr("/storage/playlists/N2", "mos_version"), "");

    replies.clear();
    // Sent by N1, so both trees get a level for the NCS: the playlist is /storage/playlists/N1/RO2
    // and no longer /storage/playlists/RO2.
    handler.handle(message("roCreate", "<roCreate><roID>RO2</roID><roSlug>Two</roSlug></roCreate>", "RO2", "N1"));
    EXPECT_EQ(statuses(), std::vector<std::string>{"OK"});
    EXPECT_TRUE(doc.at("/storage/playlists/N1/RO2/elements"));
    EXPECT_EQ(text("/directory/playlists/mos/N1/RO2"), "/storage/playlists/N1/RO2");

    // Per NCS a hostile NCS id names no directory: nothing is listed or removed.
    registry.clear();
    // The first id is just "..", the second hides it behind a valid name. Each must be refused
    // with its own trace, hence the count of 2.
    handler.handle(message("roListAll", "<roListAll></roListAll>", "", ".."));
    handler.handle(message("roListAll", "<roListAll></roListAll>", "", "N1/../.."));
    EXPECT_EQ(registry.count("Failed to process MOS message with empty ncsID, mosID or roID."), 2u);
    EXPECT_TRUE(doc.at("/directory/playlists/mos/N1/RO2"));
    EXPECT_TRUE(doc.at("/storage/playlists/N1/RO2"));

    // A mosGateway from an unusable NCS id reads the "mos" group, whose
    // children are NCS groups now: none is taken for a playlist.
    std::string const before = children("/storage/playlists/N1").empty() ? "" : join(children("/storage/playlists/N1"));
    // The rundown's roID is the name of the group N1. Taken for a playlist, N1 would get a
    // mos_meta entry with this host.
    handler.handle(message("mosGateway", "<mosGateway><extListAll><rundown roID=\"N1\" ip=\"127.0.0.1\"/>"
                                         "</extListAll></mosGateway>", "", ".."));
    EXPECT_EQ(join(children("/storage/playlists/N1")), before);
    EXPECT_FALSE(doc.at("/storage/playlists/N1/mos_meta"));
    EXPECT_EQ(meta("N1/RO2", "host"), "<none>");

    // N1 no longer active: its group and its storage go.
    gateway("<capabilities build_ncs_subtree=\"yes\"><active_ncs id=\"N2\"/></capabilities>");
    EXPECT_FALSE(doc.at("/directory/playlists/mos/N1"));
    EXPECT_FALSE(doc.at("/storage/playlists/N1"));
    EXPECT_TRUE(doc.at("/storage/playlists/N2"));
}

TEST_F(directory_fixture, ext_list_all_sets_hosts_and_clears_running_orders_not_listed) {
    for (auto id : {"A", "B", "C"}) handler.handle(ro_create(id, story("S", {"I"})));
    // A has a loopback address and becomes active, B has a foreign one and does not. C is left out
    // on purpose.
    gateway("<extListAll><rundown roID=\"A\" ip=\"127.0.0.1\" status=\"READY\" ready_to_air=\"true\"/>"
            "<rundown roID=\"B\" ip=\"192.0.2.1\" status=\"OK\" ready_to_air=\"false\"/></extListAll>");
    EXPECT_EQ(meta("A", "host"), "127.0.0.1");
    EXPECT_EQ(meta("A", "status"), "READY");
    EXPECT_EQ(meta("A", "ready_to_air"), "true");
    EXPECT_EQ(meta("A", "active"), "true");
    EXPECT_EQ(meta("B", "active"), "false");
    // Left out of the list, C has its host and status emptied and its active flag set to false.
    EXPECT_EQ(meta("C", "host"), "");
    EXPECT_EQ(meta("C", "status"), "");
    EXPECT_EQ(meta("C", "active"), "false");
    EXPECT_TRUE(doc.at("/directory/playlists/mos/C")) << "extListAll never removes entries";
    // B and C, the two that are not active here, each get an item that deactivates the playlist. A
    // gets none.
    EXPECT_EQ(runs, (std::vector<std::string>{
                        "entry type=mos actor_type=mos playlist_path=/storage/playlists/B deactivate=yes",
                        "entry type=mos actor_type=mos playlist_path=/storage/playlists/C deactivate=yes"}));
}

TEST_F(directory_fixture, ext_status_and_ro_config_event) {
    handler.handle(ro_create("A", story("S", {"I"})));
    gateway("<extListAll><rundown roID=\"A\" ip=\"127.0.0.1\" status=\"READY\" ready_to_air=\"true\"/></extListAll>");
    // Only the address changes, from loopback to a foreign one, and active follows it: the flag
    // depends on whether the host is local.
    gateway("<roConfigEvent roID=\"A\" oldIP=\"127.0.0.1\" newIP=\"192.0.2.1\"/>");
    EXPECT_EQ(meta("A", "host"), "192.0.2.1");
    EXPECT_EQ(meta("A", "active"), "false");
    EXPECT_EQ(meta("A", "status"), "READY") << "roConfigEvent changes host and active only";
    // The plain form (attributes on extStatus) and the gateway builder's (on its rundown).
    gateway("<extStatus roID=\"A\" ip=\"127.0.0.1\" status=\"ERROR\" statusDescription=\"timeout\"/>");
    // Status and description are joined into one text with a dash between and a point at the end,
    // so ERROR and timeout give "ERROR - timeout."
    EXPECT_EQ(meta("A", "status"), "ERROR - timeout.");
    // The loopback address is back in this message, so the playlist is active again.
    EXPECT_EQ(meta("A", "active"), "true");
    gateway("<extStatus><rundown roID=\"A\" ip=\"127.0.0.1\" status=\"OK\" statusDescription=\"fine\"/></extStatus>");
    EXPECT_EQ(meta("A", "status"), "OK - fine.");
    // A status for a running order the directory does not know must not create a playlist for it.
    gateway("<extStatus roID=\"unknown\" ip=\"127.0.0.1\" status=\"OK\" statusDescription=\"x\"/>");
    EXPECT_FALSE(doc.at("/storage/playlists/unknown"));
}

// A status for a listed running order whose ref names no playlist is
// logged, the message on the line it is logged on.
TEST_F(directory_fixture, a_status_whose_ref_names_no_playlist_logs_the_message_on_one_line) {
    handler.handle(ro_create("A", story("S", {"I"})));
    {
        // The directory's ref no longer names its playlist.
        trevo::document_lock lock(doc.doc());
        // The ref entry itself stays, so the running order is still found in the directory; only
        // the path to its playlist is taken out.
        trevo::node ref = trevo::treeutil::get_entry(doc.root(), "/directory/playlists/mos/A");
        ASSERT_TRUE(ref);
        while (ref->first_child()) ref->remove_child(trevo::node(ref->first_child()));
    }
    // Clears what the roCreate logged, so that the single message expected below is the one for
    // the status.
    registry.clear();
    // The line break between the attributes is the point of the test: the logged copy of the
    // message must not contain it.
    gateway("<extStatus roID=\"A\" ip=\"127.0.0.1\"\nstatus=\"OK\"/>");
    auto const messages = registry.target()->messages();
    ASSERT_EQ(messages.size(), 1u) << registry.log();
    std::string const& t = messages[0].text;
    EXPECT_NE(t.find("storage_node is null, when processing message: "), std::string::npos) << t;
    // The first line break found is also the last character, so there is exactly one and it ends
    // the entry.
    EXPECT_EQ(t.find('\n'), t.size() - 1) << t;
}

TEST(qormos_directory, local_addresses) {
    struct row {
        char const* host;
        bool local;
    } const rows[] = {{"127.0.0.1", true}, {"::1", true},         {"192.0.2.1", false}, {"localhost", false},
                      {"", false},         {"2001:db8::1", false}, {"127.0.0.1x", false}};
    for (auto const& r : rows) EXPECT_EQ(q::is_local_address(r.host), r.local) << r.host;
}

TEST(qormos_directory, utc_to_local_time_follows_the_time_zone) {
    char const* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. Further down, old is
    // only asked whether the variable was set.
    std::string const saved = old ? old : "";
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    // In a POSIX time zone text the sign is turned round: CET-1 lies one hour ahead of UTC, so
    // 14:03:27 becomes 15:03:27. It has no summer time rule, so the result does not depend on the
    // season.
    EXPECT_EQ(q::utc_to_local_time("2024-01-05T14:03:27"), "2024-01-05T15:03:27");
    // The fraction passes through unchanged; the conversion moves the whole seconds only.
    EXPECT_EQ(q::utc_to_local_time("2024-01-05T14:03:27.500000"), "2024-01-05T15:03:27.500000");
    EXPECT_EQ(q::utc_to_local_time(""), "");
    // Bad input gives an empty text, as empty input does, and no exception.
    EXPECT_EQ(q::utc_to_local_time("2024-01-xxT14:03:27"), "");
    // The time zone belongs to the whole process, so it is put back, or removed if it was not set,
    // for the tests that follow.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

} // namespace

namespace {

TEST_F(directory_fixture, ro_ctrl_per_ncs_finds_the_playlist_of_its_own_ncs) {
    std::vector<std::string> taken;
    // Records the path of the element together with the command, so that one comparison covers
    // both the playlist chosen and the translated command.
    handler.set_control([&](trevo::node const& element, std::string const& command) {
        taken.push_back(trevo::treeutil::path(element) + ":" + command);
    });
    gateway("<capabilities build_ncs_subtree=\"yes\"><active_ncs id=\"N1\"/><active_ncs id=\"N2\"/></capabilities>");
    // R is created by N1 only, although N2 is an active NCS too.
    handler.handle(message("roCreate", "<roCreate><roID>R</roID><roSlug>x</roSlug>" + story("S", {"I"}) + "</roCreate>",
                           "R", "N1"));
    auto ctrl = [&](std::string const& ncs) {
        // The body is the same for both callers; just the NCS id of the message differs, so that
        // id alone must pick the playlist.
        handler.handle(message("roCtrl",
                               "<roCtrl><roID>R</roID><storyID>S</storyID><itemID>I</itemID><command>EXECUTE</command>"
                               "</roCtrl>",
                               "R", ncs));
    };
    // N2 has no running order R. The search must end in its own subtree with a trace and not fall
    // back to the R of N1.
    ctrl("N2");
    EXPECT_EQ(taken, std::vector<std::string>{});
    EXPECT_EQ(registry.count("Couldn't obtain element: '/storage/playlists/N2/R/elements/S/I'."), 1u) << registry.log();
    ctrl("N1");
    // The MOS command EXECUTE reaches the control callback as "take".
    EXPECT_EQ(taken, std::vector<std::string>{"/storage/playlists/N1/R/elements/S/I:take"});
}

} // namespace
