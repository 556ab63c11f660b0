// The transport and cue commands move the status word and run elements
// with their actions; the probe shows each run's command and variables.

#include <gtest/gtest.h>

#include "element_library/finds_in_pieces.hpp"
#include "session_support.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace {

using namespace vdcp_test;
namespace bits = vdcp::status_bits;

// An empty ID becomes eight spaces, which the session trims back to an empty ID.
std::string id8(std::string id) {
    id.resize(8, ' ');
    return id;
}

// The command each run of the element saw, in order.
std::string commands_seen(std::string seen) {
    // Reduces the probe's text to command names: "{command=read,with_tc_only=}{command=take}"
    // gives "read;take;".
    std::string out;
    std::size_t at = 0;
    while ((at = seen.find("{command=", at)) != std::string::npos) {
        // Skips the nine characters of "{command=", which also moves the next search past this
        // match.
        at += 9;
        // The name ends at a comma when more variables follow and at the brace when it is the only
        // one.
        std::size_t const end = seen.find_first_of(",}", at);
        out += seen.substr(at, end - at) + ";";
    }
    return out;
}

// The inherited constructors let a derived fixture start the session on its own document, as
// no_collection does.
struct state_table : testing::Test, session_host {
    using session_host::session_host;
    // Element runs may come after the reply to their command, so tests let the host run on before
    // they read what the probe saw.
    void settle() { host.run_for(0.5); }
};

TEST_F(state_table, cue_play_still_continue_stop) {
    struct step {
        int c1, c2;
        std::string data;
        std::uint32_t port_bits;
        std::string current, cued, runs;
    };
    // The rows form one sequence, each starting from the state the row before left, so the runs
    // pile up and the order matters. PLAY with nothing cued while an element plays continues it
    // instead of taking it again, hence the second "continue".
    step const steps[] = {
        {0x20, 0x24, id8("ABC"), bits::cued, "", "ABC", "read;"},
        {0x10, 0x01, "", bits::playing, "ABC", "", "read;take;"},
        {0x10, 0x04, "", bits::still, "ABC", "", "read;take;pause;"},
        {0x10, 0x06, "", bits::playing, "ABC", "", "read;take;pause;continue;"},
        {0x10, 0x01, "", bits::playing, "ABC", "", "read;take;pause;continue;continue;"},
        {0x10, 0x00, "", bits::idle, "", "", "read;take;pause;continue;continue;out;"},
    };
    for (auto const& s : steps) {
        EXPECT_EQ(send(s.c1, s.c2, s.data), vdcp::ack_reply);
        settle();
        // The low byte holds the port bits; the mask keeps error and other flags out of the
        // comparison.
        EXPECT_EQ(word() & 0xff, s.port_bits) << s.runs;
        EXPECT_EQ(session->current_id, s.current) << s.runs;
        EXPECT_EQ(session->cued_id, s.cued) << s.runs;
        EXPECT_EQ(commands_seen(seen("ABC")), s.runs);
        EXPECT_EQ(status(), "good") << s.runs;
    }
}

TEST_F(state_table, still_of_a_cued_element_runs_cue) {
    send(0x20, 0x24, id8("DEF"));
    send(0x10, 0x04);
    settle();
    // An element that was only cued has nothing to pause, so STILL runs its "cue" action, makes it
    // the current one and leaves the port in still.
    EXPECT_EQ(commands_seen(seen("DEF")), "read;cue;");
    EXPECT_EQ(word() & 0xff, bits::still);
    EXPECT_EQ(session->current_id, "DEF");
}

TEST_F(state_table, play_takes_the_cued_element_while_continue_continues_the_playing_one) {
    send(0x20, 0x24, id8("ABC"));
    send(0x10, 0x01);
    send(0x20, 0x24, id8("DEF"));
    // Cueing adds its bit beside the playing one, so ABC stays on while DEF is prepared.
    EXPECT_EQ(word() & 0xff, bits::playing | bits::cued);
    send(0x10, 0x01);
    settle();
    EXPECT_EQ(commands_seen(seen("DEF")), "read;take;");
    EXPECT_EQ(session->current_id, "DEF");
    send(0x20, 0x24, id8("ABC"));
    send(0x10, 0x06);
    settle();
    EXPECT_EQ(commands_seen(seen("DEF")), "read;take;continue;");
    // ABC shows no "out": taking DEF replaced it without running that action. Its last "read"
    // comes from being cued again, and CONTINUE did not touch it.
    EXPECT_EQ(commands_seen(seen("ABC")), "read;take;read;");
    // Playing replaces the port bits, the cued one among them.
    EXPECT_EQ(word() & 0xff, bits::playing);
    // The ID outlives the cued bit, so code must not infer an empty cued_id from a cleared bit.
    EXPECT_EQ(session->cued_id, "ABC");
}

TEST_F(state_table, nothing_to_act_on) {
    struct row {
        int c2;
        std::string text;
        std::uint32_t errors;
    };
    // Each command is acknowledged even though it does nothing; the refusal shows only in the
    // status text and the error bits. STOP needs something active and REC something cued, so each
    // sets a single bit, while the other three report both.
    row const rows[] = {
        {0x01, "Won't play as the system isn't in cued state.", bits::not_cued | bits::not_active},
        {0x04, "No element playing or cued, and hence nothing to STILL.", bits::not_cued | bits::not_active},
        {0x06, "No element playing or cued, and hence nothing to CONTINUE.", bits::not_cued | bits::not_active},
        {0x00, "Not playing or recording, and hence no action is taken.", bits::not_active},
        {0x02, "No el, and hence nothing to REC.", bits::not_cued},
    };
    for (auto const& r : rows) {
        // Error bits add up until they are reported or cleared, so without this a row would also
        // see those of the rows before it.
        session->clear_error_bits();
        EXPECT_EQ(send(0x10, r.c2), vdcp::ack_reply);
        EXPECT_EQ(status(), r.text);
        EXPECT_EQ(word() & bits::errors, r.errors) << r.text;
        EXPECT_EQ(word() & 0xff, bits::idle);
    }
}

TEST_F(state_table, record_outs_the_playing_element_and_keeps_the_cued_id) {
    send(0x20, 0x24, id8("ABC"));
    send(0x10, 0x01);
    send(0x20, 0x24, id8("DEF"));
    send(0x10, 0x02);
    settle();
    // REC runs the "out" action of the playing element and empties current_id, but leaves DEF as
    // the cued ID.
    EXPECT_EQ(commands_seen(seen("ABC")), "read;take;out;");
    EXPECT_EQ(word() & 0xff, bits::recording);
    EXPECT_EQ(session->cued_id, "DEF");
    EXPECT_EQ(session->current_id, "");
    // STOP ends the recording and also logs that it met that state.
    send(0x10, 0x00);
    EXPECT_EQ(word() & 0xff, bits::idle);
    EXPECT_TRUE(host.log_contains("STOP received while the system is in recording state."));
}

TEST_F(state_table, stop_while_only_cued_clears_the_cue_quietly) {
    send(0x20, 0x24, id8("ABC"));
    // Drops what the cue logged, so the check below sees only what STOP adds.
    host.clear_log();
    send(0x10, 0x00);
    // The whole word is compared, without a mask: dropping a cue must leave no error bit behind
    // either.
    EXPECT_EQ(word(), bits::idle);
    EXPECT_EQ(session->cued_id, "");
    EXPECT_FALSE(host.log_contains("STOP received"));
}

TEST_F(state_table, cue_failures_become_status_texts) {
    // Eight spaces trim to nothing, which counts as an illegal value and not as an ID that was not
    // found.
    send(0x20, 0x24, id8(""));
    EXPECT_EQ(status(), "PLAY CUE id is empty");
    EXPECT_TRUE(word() & bits::illegal_value);
    // PLAY CUE appends the cause of the failed lookup after the colon; CUE WITH DATA below ends
    // its text without one.
    send(0x20, 0x24, id8("NOPE"));
    EXPECT_EQ(status(), "Cannot PLAY CUE element id(NOPE) since it is not found. Please check the element "
                        "collection under the handler setting: Could not find generic element for: NOPE");
    EXPECT_TRUE(word() & bits::id_not_found);
    EXPECT_EQ(word() & 0xff, bits::idle);
    send(0x20, 0x25, id8("NOPE") + bytes({0, 0, 0x10, 0, 0, 5, 0, 0}));
    EXPECT_EQ(status(), "Cannot PLAY CUEDATA element id(NOPE) since it is not found. Please check the element "
                        "collection under the handler setting.");
    // Fewer than 8 data bytes: refused like an empty ID.
    session->clear_error_bits();
    send(0x20, 0x25, bytes({0x41, 0x42, 0x43, 0x20, 0x20}));
    EXPECT_EQ(status(), "CUE WITH DATA requires 8 bytes of start and duration timecode");
    // An exact comparison: the short data must not also count as an unknown ID. It works only
    // because the bits of the earlier failures were cleared first.
    EXPECT_EQ(word() & bits::errors, bits::illegal_value);
    EXPECT_EQ(session->cued_id, "");
}

TEST_F(state_table, cue_with_data_hands_the_timecodes_to_the_element) {
    // After the ID come four bytes of start and four of duration, lowest unit first: frames,
    // seconds, minutes, hours. So 00 00 10 00 reads 00:10:00:00, and 00 05 00 00 reads
    // 00:00:05:00.
    send(0x20, 0x25, id8("ABC") + bytes({0, 0, 0x10, 0, 0, 5, 0, 0}));
    settle();
    EXPECT_EQ(seen("ABC"), "{command=read,with_tc_only=,vdcp_constant_delay=,plexo_timecode=00 10 00 00,"
                           "ext_vdcp_cue_with_data_start=00:10:00:00,ext_vdcp_cue_with_data_duration=00:00:05:00}");
    EXPECT_EQ(word() & 0xff, bits::cued);
    // A later cue without data still carries them.
    send(0x20, 0x24, id8("GHI"));
    settle();
    EXPECT_NE(seen("GHI").find("ext_vdcp_cue_with_data_start=00:10:00:00"), std::string::npos);
    // Each half byte is printed as a number of its own, so a half that is no decimal digit makes
    // the field longer: 1f gives 1 and 15, hence "115" in the frames.
    EXPECT_EQ(vdcp::bcd_bytes_to_text(bytes({0x1f, 0x00, 0x59, 0x23})), "23:59:00:115");
}

TEST_F(state_table, record_init_cues_without_running) {
    send(0x20, 0x23, id8("ABC") + bytes({1, 2, 3, 4}));
    EXPECT_EQ(word() & 0xff, bits::cued);
    EXPECT_EQ(session->cued_id, "ABC");
    // Two timecode bytes after the ID are too few, which is reported in the log.
    send(0x20, 0x23, id8("ABC") + bytes({1, 2}));
    EXPECT_TRUE(host.log_contains("RECORD INIT requires at least id_length + 5 bytes to include the timecode."));
    // Clears whatever the refused command set, so that the zero below speaks for the next command
    // alone.
    session->clear_error_bits();
    // In the variable form one length byte, three of ID and four of timecode make 8, which just
    // meets id_length + 5.
    send(0xa0, 0x23, bytes({3, 'A', 'B', 'C', 1, 2, 3, 4}));
    EXPECT_EQ(word() & bits::errors, 0u);
    settle();
    // The element never ran: RECORD INIT sets the cued state and the ID without the "read" that
    // PLAY CUE causes.
    EXPECT_EQ(seen("ABC"), "");
}

TEST_F(state_table, parse_id_in_both_forms) {
    struct row {
        int c1;
        std::string data, id;
    };
    // The fixed form takes at most eight bytes and then trims white space at both ends, while a
    // zero byte inside the ID stays; that row needs an explicit length, as a plain literal would
    // end at the zero. The variable form trusts its length byte only as far as data follows: 5
    // before two bytes gives "AB". A length of 80 hex counts as 128, not as a negative number.
    row const rows[] = {
        {0x20, "ABCDEFGHIJ", "ABCDEFGH"},
        {0x20, bytes({0x20, 0x20, 0x41, 0x42, 0x20, 0x20, 0x20, 0x20}), "AB"},
        {0x20, "\t\r\n AB", "AB"},
        {0x20, "        ", ""},
        {0x20, "", ""},
        {0x20, std::string("A\0B", 3), std::string("A\0B", 3)},
        {0xa0, bytes({3, 0x41, 0x42, 0x43, 0x44}), "ABC"},
        {0xa0, bytes({5, 0x41, 0x42}), "AB"},
        {0xa0, bytes({0x80, 0x41, 0x42}), "AB"},
        {0xa0, "", ""},
        {0xa0, bytes({0}), ""},
    };
    for (auto const& r : rows) {
        // Several rows share an ID, so a line left from an earlier row could satisfy the check.
        host.clear_log();
        send(r.c1, 0x24, r.data);
        // The ID is read from the log because most of these name no element. The closing quote in
        // the searched text makes sure that nothing follows the ID.
        EXPECT_TRUE(host.log_contains("PLAY CUE received with id '" + r.id + "'")) << r.id;
    }
}

TEST_F(state_table, port_and_cue_state_keep_their_invariant) {
    // Setting the port state replaces the port bits, so the order counts: cued then playing leaves
    // playing alone, while playing then cued keeps both. Jog carries the idle bit with it.
    session->set_cue_state(bits::cued);
    session->set_port_state(bits::playing);
    EXPECT_EQ(word(), bits::playing);
    session->set_cue_state(bits::cued);
    EXPECT_EQ(word(), bits::playing | bits::cued);
    session->set_port_state(bits::jog);
    EXPECT_EQ(word(), bits::jog | bits::idle);
    EXPECT_EQ(session->format_id("AB"), "AB      ");
    session->set_variable_length_ids(true);
    // The variable form puts the length in front of the ID and does not pad it.
    EXPECT_EQ(session->format_id("AB"), bytes({2, 'A', 'B'}));
}

TEST_F(state_table, variable_length_flag_follows_cmd1) {
    send(0xa0, 0x24, bytes({3, 'A', 'B', 'C'}));
    EXPECT_TRUE(session->variable_length_ids());
    EXPECT_EQ(session->cued_id, "ABC");
    // Bit 80 of CMD-1 alone selects the ID form, and it is set anew by each of these commands. The
    // low half of CMD-1 does not change which command runs: 2f 24 cues like 20 24, and 1f 00 stops
    // like 10 00.
    send(0x2f, 0x24, id8("DEF"));
    EXPECT_FALSE(session->variable_length_ids());
    EXPECT_EQ(session->cued_id, "DEF");
    send(0x1f, 0x00);
    EXPECT_EQ(session->cued_id, "");
}

TEST_F(state_table, delete_id_of_a_missing_element) {
    // Deleting an unknown ID is still acknowledged; the failure shows in the status text and the
    // error bit.
    EXPECT_EQ(send(0x20, 0x26, id8("NOPE")), vdcp::ack_reply);
    EXPECT_EQ(status(), "No id 'NOPE' available. Deletion not performed.");
    EXPECT_TRUE(word() & bits::id_not_found);
    EXPECT_EQ(send(0x20, 0x26, id8("GHI")), vdcp::ack_reply);
    EXPECT_FALSE(host.exists("/s/p/elements/GHI"));
}

// A large element of the ID at the top and a small one in a group.
std::string big_and_grouped() {
    // The 200 children give the release enough steps to be split. The second BIG shows that groups
    // are searched too, and JKL that its neighbour in the group stays.
    std::string big = "<varprobe name=\"BIG\">";
    for (int i = 0; i < 200; ++i) big += "<entry name=\"c" + std::to_string(i) + "\"/>";
    return big + "</varprobe><group name=\"g\"><varprobe name=\"BIG\"/><varprobe name=\"JKL\"/></group>";
}

// Release pieces as small as they go, put back after the test.
struct small_release_pieces : testing::Test {
    // The settings are global, and their callback refers to locals of the test. Resetting them
    // here covers a test that leaves early, which would otherwise hand the next one a dangling
    // callback.
    ~small_release_pieces() override { tu::release_pieces = {}; }
};

// DELETE ID removes every element of the ID (in groups too), answers at
// once and lets a large one go a piece at a time. Between two pieces
// another session deletes an ID and a client adds an element of the
// deleted ID: what they did stays. Answers and tree are those of the
// removal in one piece, with the same changes after it.
TEST_F(small_release_pieces, delete_id_lets_a_large_element_go_in_pieces_between_other_changes) {
    struct outcome {
        std::string reply, tree;
        int pieces = 0;
    };
    auto const run = [](bool in_pieces) {
        session_host h(session_document("", "", big_and_grouped()));
        outcome o;
        std::shared_ptr<vdcp::vdcp_session> other;
        // Holding on to the removed node lets the test watch its children disappear.
        tollary::trevo::node held;
        h.host.with_document([&](tollary::trevo::node const& root) {
            other = std::make_shared<vdcp::vdcp_session>(h.host.engine(), tu::get_entry(root, "/config/vdcp"),
                                                         h.host.logger());
            held = tu::get_entry(root, "/s/p/elements/BIG");
            return 0;
        });
        // Under the lock, on the engine thread.
        auto const others_change = [&] {
            EXPECT_TRUE(other->delete_id("DEF"));
            // Built on the document directly, as the caller already has the lock. Inserting before
            // an empty node appends at the end.
            tollary::trevo::node const again = h.host.document()->create_element("varprobe");
            again->set_attribute("name", "BIG");
            tu::get_entry(h.host.document().as_node(), "/s/p/elements")->insert_before(again, tollary::trevo::node());
        };
        // With 0 no element is small enough to go at once; 100000 is far above the size of BIG, so
        // the other run never splits it.
        tu::release_pieces.at_once = in_pieces ? 0 : 100000;
        // Looking at the clock after each step, with no time allowed, makes the pieces as short as
        // they can be.
        tu::release_pieces.steps_per_look = 1;
        tu::release_pieces.piece_time = std::chrono::microseconds(0);
        tu::release_pieces.between = [&] {
            // Counts each pause but makes the change in the first one only.
            if (o.pieces++ == 0) others_change();
        };
        o.reply = h.send(0x20, 0x26, id8("BIG"));
        // The comparison run has no pauses, so it makes the same change after the removal; only
        // then can the two trees be equal.
        if (!in_pieces) h.host.with_document([&](tollary::trevo::node const&) { return others_change(), 0; });
        // Let go of whole, a node the test holds keeps its children.
        if (in_pieces)
            EXPECT_TRUE(h.host.settle_until([&] {
                // The reply comes before the release is finished, so the test waits until the last
                // child has left the held node.
                return h.host.with_document([&](tollary::trevo::node const&) { return held->number_of_children() == 0; });
            }));
        h.host.settle();
        // The callback captures locals of this run and has to go before they do.
        tu::release_pieces = {};
        o.tree = h.host.xml("/s/p/elements");
        // The node and the second session are let go under the document lock, since both belong to
        // the document's side.
        h.host.with_document([&](tollary::trevo::node const&) {
            held.reset();
            other.reset();
            return 0;
        });
        return o;
    };
    outcome const whole = run(false);
    outcome const pieces = run(true);
    // No pause at all shows that the comparison run really went in one piece.
    EXPECT_EQ(whole.pieces, 0);
    EXPECT_GT(pieces.pieces, 1) << "let go of in pieces";
    EXPECT_EQ(whole.reply, vdcp::ack_reply);
    EXPECT_EQ(pieces.reply, whole.reply);
    EXPECT_EQ(pieces.tree, whole.tree);
    EXPECT_EQ(whole.tree.find("DEF"), std::string::npos) << whole.tree;
    EXPECT_EQ(whole.tree.find("<varprobe name=\"BIG\""), whole.tree.rfind("<varprobe name=\"BIG\""))
        << "the group's BIG removed too, the one added later left: " << whole.tree;
    EXPECT_NE(whole.tree.find("JKL"), std::string::npos);
}

// Find pieces as small as they go, put back after the test.
struct small_find_pieces : testing::Test {
    // As above, the callback points at locals of the test, so it must not outlive it even when the
    // test ends early.
    ~small_find_pieces() override { tollary::plugin::find_pieces = {}; }
};

// The collection's index of IDs is read in pieces from the session's
// start. Between two pieces an element early in the collection leaves, one
// late in it is renamed and one comes: DELETE ID of each then answers and
// removes as after an index read at once, with the same changes after it.
TEST_F(small_find_pieces, delete_id_after_the_index_read_in_pieces_between_changes) {
    struct outcome {
        std::vector<std::string> replies, statuses;
        std::string tree;
        int pieces = 0;
    };
    std::string elements;
    // Enough elements for the reading to need many pieces when each has no time to spend.
    for (int i = 0; i < 3000; ++i) elements += "<varprobe name=\"E" + std::to_string(i) + "\"/>";
    auto const run = [&](bool in_pieces) {
        outcome o;
        auto const change = [](plugin_test_host& host) {
            tollary::trevo::node const root = host.document().as_node();
            // E5 lies where the index has probably been read already and E2990 where it has not,
            // so the change meets both sides of the reading.
            tollary::trevo::node const gone = tu::get_entry(root, "/s/p/elements/E5");
            tollary::trevo::node(gone->parent())->remove_child(gone);
            tu::get_entry(root, "/s/p/elements/E2990")->set_attribute("name", "REN");
            tollary::trevo::node const came = host.document()->create_element("varprobe");
            came->set_attribute("name", "NEW");
            tu::get_entry(root, "/s/p/elements")->insert_before(came, tollary::trevo::node());
        };
        plugin_test_host* changing = nullptr;
        // Zero time ends a piece as early as possible; an hour is never used up, so the index is
        // read in one go.
        tollary::plugin::find_pieces.piece_time = in_pieces ? std::chrono::microseconds(0) : std::chrono::hours(1);
        tollary::plugin::find_pieces.between = [&] {
            // The session starts reading while it is being built, before the test has a host to
            // change.
            if (!changing) return; // after the first piece, within the session's making
            if (o.pieces++ == 0) change(*changing);
        };
        // The settings above must be in place before this line, because building the session
        // already reads the first piece.
        session_host h(session_document("", "", elements));
        changing = &h.host;
        // Lets the rest of the index be read, so the deletions below meet a complete one.
        h.host.settle();
        if (!in_pieces) h.host.with_document([&](tollary::trevo::node const&) { return change(h.host), 0; });
        // E5 has been removed and E2990 is only an old name, so both are refused; REN and NEW are
        // found only if the index followed the changes.
        for (char const* id : {"E5", "E6", "E2990", "REN", "NEW", "E2999", "ABC"}) {
            o.replies.push_back(h.send(0x20, 0x26, id8(id)));
            o.statuses.push_back(h.status());
        }
        o.tree = h.host.xml("/s/p/elements");
        tollary::plugin::find_pieces = {};
        return o;
    };
    outcome const whole = run(false);
    outcome const pieces = run(true);
    EXPECT_EQ(whole.pieces, 0);
    EXPECT_GT(pieces.pieces, 10) << "read in pieces";
    EXPECT_EQ(pieces.replies, whole.replies);
    EXPECT_EQ(pieces.statuses, whole.statuses);
    EXPECT_EQ(pieces.tree, whole.tree);
    // The quotes keep "E6" from matching names such as E60.
    for (char const* id : {"E6", "REN", "NEW", "E2999", "ABC"})
        EXPECT_EQ(whole.tree.find(std::string("\"") + id + "\""), std::string::npos) << id;
    EXPECT_NE(whole.tree.find("\"E7\""), std::string::npos);
    EXPECT_EQ(whole.statuses[2], "No id 'E2990' available. Deletion not performed.");
}

// Commands sent at once on a new session: one that looks an ID up waits
// until the index is read (a lookup before would read the rest of it in
// its one hold), one that does not answers at once. Between two pieces
// an element early in the collection leaves, one late in it is renamed
// and one comes: the commands answer, run and remove as with the index
// read at once after those changes.
TEST_F(small_find_pieces, commands_of_a_new_session_wait_for_the_index_and_see_the_changes_between_its_pieces) {
    struct outcome {
        std::vector<std::string> replies, statuses;
        std::string tree, seen;
        std::uint32_t word = 0;
        int pieces = 0;
        // Starts at -1 so that a value never recorded cannot pass for the expected 0.
        int pieces_before_lookup = -1;
    };
    std::string elements;
    for (int i = 0; i < 3000; ++i)
        elements += "<varprobe name=\"E" + std::to_string(i) + "\" vars=\"command\"/>";
    auto const run = [&](bool in_pieces) {
        outcome o;
        auto const change = [](tollary::trevo::node const& root) {
            tollary::trevo::node const gone = tu::get_entry(root, "/s/p/elements/E5");
            tollary::trevo::node(gone->parent())->remove_child(gone);
            tu::get_entry(root, "/s/p/elements/E2990")->set_attribute("name", "REN");
            tollary::trevo::node const came = root->get_document()->create_element("varprobe");
            came->set_attribute("name", "NEW");
            came->set_attribute("vars", "command");
            tu::get_entry(root, "/s/p/elements")->insert_before(came, tollary::trevo::node());
        };
        plugin_test_host* changing = nullptr;
        // Set before the session is made, as its construction already begins the index.
        tollary::plugin::find_pieces.piece_time = in_pieces ? std::chrono::microseconds(0) : std::chrono::hours(1);
        tollary::plugin::find_pieces.between = [&] {
            if (!changing) return; // after the first piece, within the session's making
            if (o.pieces++ == 0) change(changing->document().as_node());
        };
        session_host h(session_document("", "", elements));
        changing = &h.host;
        if (!in_pieces) h.host.with_document([&](tollary::trevo::node const& root) { return change(root), 0; });
        // Port status (its first group): no lookup, answered before any piece.
        o.replies.push_back(h.send(0x30, 0x05, std::string(1, '\x01')));
        // Taken right after the first reply: still 0 if port status did not wait for the index.
        o.pieces_before_lookup = o.pieces;
        struct command {
            int c1, c2;
            std::string id;
        };
        // The order matters: NEW is cued and then played, E5 is cued after it was removed, and the
        // last question about E6 follows its deletion.
        for (command const& c : {command{0x30, 0x16, "E5"}, command{0x30, 0x16, "E2990"}, command{0x30, 0x16, "REN"},
                                 command{0x20, 0x24, "NEW"}, command{0x10, 0x01, ""}, command{0x20, 0x26, "E6"},
                                 command{0x20, 0x26, "E2999"}, command{0x20, 0x24, "E5"}, command{0x30, 0x16, "E6"}}) {
            // PLAY takes no ID, so it gets empty data and not the eight spaces that id8 would make
            // of an empty text.
            o.replies.push_back(h.send(c.c1, c.c2, c.id.empty() ? "" : id8(c.id)));
            o.statuses.push_back(h.status());
        }
        h.host.settle();
        o.word = h.word();
        o.seen = h.seen("NEW");
        o.tree = h.host.xml("/s/p/elements");
        tollary::plugin::find_pieces = {};
        return o;
    };
    outcome const whole = run(false);
    outcome const pieces = run(true);
    EXPECT_EQ(whole.pieces, 0);
    EXPECT_EQ(pieces.pieces_before_lookup, 0);
    // A lookup before the last piece would have read the rest at once.
    EXPECT_GT(pieces.pieces, 10) << "read in pieces";
    EXPECT_EQ(pieces.replies, whole.replies);
    EXPECT_EQ(pieces.statuses, whole.statuses);
    EXPECT_EQ(pieces.word, whole.word);
    EXPECT_EQ(pieces.seen, whole.seen);
    EXPECT_EQ(pieces.tree, whole.tree);
    std::string const found = vdcp::make_vdcp_frame(0x30, 0x96, std::string("\x01\0\0", 3));
    std::string const missing = vdcp::make_vdcp_frame(0x30, 0x96, std::string(3, '\0'));
    // Port status plus nine commands make ten replies. The indexes below rely on that, so a wrong
    // count ends the test here. Statuses start one command later: replies[i + 1] goes with
    // statuses[i].
    ASSERT_EQ(whole.replies.size(), 10u);
    EXPECT_EQ(whole.replies[1], missing);
    EXPECT_EQ(whole.replies[2], missing);
    EXPECT_EQ(whole.replies[3], found);
    EXPECT_EQ(whole.replies[9], missing);
    // NEW came between two pieces, yet it was found, cued and taken; its vars attribute limits the
    // record to the command.
    EXPECT_EQ(whole.seen, "{command=read}{command=take}");
    EXPECT_EQ(whole.statuses[6], "good");
    EXPECT_EQ(whole.tree.find("\"E2999\""), std::string::npos);
}

// A command that looks an ID up and throws when the index of IDs is read
// (from the loop, after the last piece) answers NAK, and the frames that
// waited behind it are answered in their order.
TEST_F(small_find_pieces, a_waiting_command_that_throws_answers_nak_and_those_behind_it_answer) {
    struct looking_up : table_command {
        using table_command::table_command;
        // This answer is what makes the session hold the command back until the index is complete.
        bool looks_up_ids() const override { return true; }
    };
    std::string elements;
    for (int i = 0; i < 3000; ++i) elements += "<varprobe name=\"E" + std::to_string(i) + "\"/>";
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        tollary::plugin::find_pieces.piece_time = std::chrono::microseconds(0);
        int pieces = 0;
        tollary::plugin::find_pieces.between = [&] { ++pieces; };
        session_host h(session_document("", "", elements));
        auto failing = std::make_shared<looking_up>([&](std::string const&, moment const&) -> std::string {
            c.raise();
            return vdcp::ack_reply;
        });
        // The ordinary table has no command under 60 01, so this key displaces none.
        failing->add_key(0x60, 0x01);
        h.session->register_command(failing);
        session_wire wire{h.host.logger(), h.session, [&] { h.engine_turn(); }};
        std::string const found = vdcp::make_vdcp_frame(0x30, 0x96, std::string("\x01\0\0", 3));
        std::string const throwing = vdcp::make_vdcp_frame(0x60, 0x01, "");
        // All three frames arrive in one exchange. The found reply between the two NAKs shows that
        // a throw neither stops the queue nor changes its order.
        EXPECT_EQ(hex(wire.exchange(throwing + vdcp::make_vdcp_frame(0x30, 0x16, id8("E5")) + throwing)),
                  hex(vdcp::nak_failed_command + found + vdcp::nak_failed_command));
        EXPECT_GT(pieces, 10) << "read in pieces";
        std::string const line = "VDCP command [CMD1=60 , CMD2=01 ] failed: " + c.text + ". Returning NAK.\n";
        // One line for each of the two throwing frames.
        EXPECT_EQ(h.host.log_count(line), 2u) << h.host.log();
        // The callback counts into a local of this pass, so it is dropped before the pass ends.
        tollary::plugin::find_pieces = {};
    }
}

TEST_F(state_table, settings_defaults_are_written_only_where_asked) {
    // One default is written into the settings as "no"; the absent cueing duration is not filled
    // in.
    EXPECT_EQ(host.text("/config/vdcp/force_extended_mode_for_status_command"), "no");
    EXPECT_FALSE(host.exists("/config/vdcp/cueing_duration_seconds"));
    EXPECT_FALSE(session->constant_delay());
}

struct no_collection : state_table {
    // An empty vdcp entry and no elements, so the session starts without a collection.
    no_collection() : state_table("<entry><config><vdcp/></config></entry>") {}
};

TEST_F(no_collection, every_command_still_answers) {
    EXPECT_TRUE(host.log_contains("Could not set up the element collection.\n"));
    EXPECT_EQ(send(0x20, 0x24, id8("ABC")), vdcp::ack_reply);
    // Without a collection there is nothing to look the ID up in, and the cue is kept all the
    // same.
    EXPECT_EQ(session->cued_id, "ABC");
    // The lookups answer as if no element existed: zeros in a frame of the usual length, not a
    // NAK.
    EXPECT_EQ(send(0x30, 0x16, id8("ABC")), vdcp::make_vdcp_frame(0x30, 0x96, std::string(3, '\0')));
    EXPECT_EQ(send(0x30, 0x11), vdcp::make_vdcp_frame(0x30, 0x91, std::string(2, '\0')));
    EXPECT_TRUE(host.log_contains("No valid element collection set up.\n"));
}

} // namespace
