// The allocation table on its own: (channels, entries with their
// attributes, cursor) -> the channels and positions dealt, the conflict
// repair on given positions, and the level-95 prints.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "lanepicker/allocation_table.hpp"
#include "locked_xml_document.hpp"

namespace tollary::plugin {
namespace {

// Stands for a channel that is not in the channel list, and for the cursor of a case that has no
// cursor.
constexpr channel_position none = no_position;

// One row of the parameterised test. The same index runs through entries, cursor and both expected
// lists, and a position is a channel's index in `channels`: with A, B, C, D, channel C is 2 and Z
// is none. The test compares whole vectors, so a row's expected lists need one value for each
// entry. The repair flag stands last with a default, so a row for the full deal can leave it out.
struct table_case {
    char const* name;
    std::vector<std::string> channels;
    // The attributes of each item, as XML attribute text.
    std::vector<std::string> entries;
    // Index of the entry the deal starts from, not of a channel. An index past the last entry
    // counts as no cursor.
    channel_position cursor;
    std::vector<std::string> expected_channels;
    std::vector<channel_position> expected_positions;
    // Only the repair pass, on the items' own channels.
    bool repair_only = false;
};

// Brings a table to the point where the test itself calls allocate() or resolve_conflicts().
// Members are destroyed in reverse order, so the table goes first, while the document its entries
// were made from and its logger still exist; a new order of the members would change that.
struct table_fixture {
    explicit table_fixture(table_case const& c) : doc(playlist(c.entries)) {
        // The target is set before the table gets the logger, so nothing logged while the table is
        // filled can be missed.
        logger->set_log_target(target);
        table = std::make_unique<allocation_table>(c.channels, "channel", logger);
        for (std::size_t i = 0; i < c.entries.size(); ++i) table->add_entry(doc.at("/pl/e" + std::to_string(i)));
        table->set_cursor(c.cursor);
    }
    // Names item i "e" plus its index, which is how the constructor finds it again. The outer
    // entry is the document's root and takes no part in paths, hence /pl/e0. The attribute text
    // goes in unescaped, so a row has to supply well-formed XML.
    static std::string playlist(std::vector<std::string> const& entries) {
        std::string xml = "<entry><pl>";
        for (std::size_t i = 0; i < entries.size(); ++i)
            xml += "<element name=\"e" + std::to_string(i) + "\" " + entries[i] + "/>";
        return xml + "</pl></entry>";
    }
    std::vector<std::string> channels() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < table->size(); ++i) out.push_back(table->entry(i).assigned_channel);
        return out;
    }
    std::vector<channel_position> positions() const {
        std::vector<channel_position> out;
        for (std::size_t i = 0; i < table->size(); ++i) out.push_back(table->entry(i).position);
        return out;
    }

    trevo_test::test_document doc;
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    // Level 100 lets the level-95 tables through; tests of quiet output lower it.
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("lanepicker", 100);
    std::unique_ptr<allocation_table> table;
};

class table_cases : public ::testing::TestWithParam<table_case> {};

TEST_P(table_cases, deal_channels) {
    auto const& c = GetParam();
    table_fixture f(c);
    // A repair-only row skips the deal, so the repair starts from the positions that the entries
    // got from their own channels when they were added.
    if (c.repair_only)
        f.table->resolve_conflicts();
    else
        f.table->allocate();
    // Both are compared because a name alone can't show that a channel outside the list has no
    // position.
    EXPECT_EQ(f.channels(), c.expected_channels);
    EXPECT_EQ(f.positions(), c.expected_positions);
}

// A fixed channel in the list sets the count for the others. With C (2) fixed on entry 0 and the
// cursor on entry 1, the count starts at 3 and gives D, A, B. With A (0) playing on entry 1 of two
// channels, entry 0 is one step back: 0 - 1 modulo 2 is 1, so B. A fixed channel outside the list
// uses up no position, so A, Z, B, C is 0, none, 1, 2. Two channels leave no third one to move to,
// and fixed entries never move, so A, B, B stays.
INSTANTIATE_TEST_SUITE_P(
    cases, table_cases,
    ::testing::Values(
        // Start at the cursor's own channel B; forwards B, A, B, backwards A, B.
        table_case{"two_channels_cursor_on_entry_2",
                   {"A", "B"},
                   {"channel='A'", "channel='A'", "channel='B'", "channel='A'", "channel='A'"},
                   2,
                   {"B", "A", "B", "A", "B"},
                   {1, 0, 1, 0, 1}},
        table_case{"fixed_neighbour_before_the_cursor",
                   {"A", "B", "C", "D"},
                   {"channel='A' channel_override='C'", "channel='A'", "channel='A'", "channel='A'"},
                   1,
                   {"C", "D", "A", "B"},
                   {2, 3, 0, 1}},
        // Counting from the cursor reaches the fixed B exactly at entry 3.
        table_case{"fixed_entry_three_after_the_cursor",
                   {"A", "B", "C", "D"},
                   {"channel='A'", "channel='A'", "channel='A'", "channel='A' channel_preferred='B'", "channel='A'"},
                   0,
                   {"C", "D", "A", "B", "C"},
                   {2, 3, 0, 1, 2}},
        table_case{"fixed_channel_not_in_the_list",
                   {"A", "B", "C"},
                   {"channel='A'", "channel='A' channel_override='Z'", "channel='A'", "channel='A'"},
                   0,
                   {"A", "Z", "B", "C"},
                   {0, none, 1, 2}},
        table_case{"cued_with_star_is_dealt",
                   {"A", "B"},
                   {"channel='*' item_status='cued'", "channel='*'"},
                   0,
                   {"A", "B"},
                   {0, 1}},
        table_case{"playing_keeps_its_channel_against_an_override",
                   {"A", "B"},
                   {"channel='A'", "channel='A' item_status='playing' channel_override='B'", "channel='A'"},
                   0,
                   {"B", "A", "B"},
                   {1, 0, 1}},
        table_case{"override_wins_over_preference",
                   {"A", "B", "C"},
                   {"channel='A' channel_override='C' channel_preferred='B'"},
                   0,
                   {"C"},
                   {2}},
        table_case{"playing_with_an_empty_channel_is_fixed_on_it",
                   {"A", "B"},
                   {"item_status='playing'", "channel='A'"},
                   0,
                   {"", "A"},
                   {none, 0}},
        table_case{"one_channel",
                   {"A"},
                   {"channel='B'", "channel='B' channel_override='Q'", "channel='B'", "channel='B'"},
                   0,
                   {"A", "Q", "A", "A"},
                   {0, none, 0, 0}},
        table_case{"two_channels_no_repair",
                   {"A", "B"},
                   {"channel='A'", "channel='A' channel_override='B'", "channel='A' channel_override='B'"},
                   0,
                   {"A", "B", "B"},
                   {0, 1, 1}},
        // Dealt A, B then fixed B: the middle one moves to C.
        table_case{"dealt_into_a_fixed_neighbour",
                   {"A", "B", "C"},
                   {"channel='A' channel_override='A'", "channel='A'", "channel='A' channel_override='B'"},
                   0,
                   {"A", "C", "B"},
                   {0, 2, 1}},
        // Backwards from the fixed B the middle one gets A beside the fixed A.
        table_case{"backward_pass_into_a_fixed_neighbour",
                   {"A", "B", "C"},
                   {"channel='A' channel_override='A'", "channel='A'", "channel='A' channel_override='B'"},
                   2,
                   {"A", "C", "B"},
                   {0, 2, 1}},
        table_case{"no_cursor_starts_at_entry_0",
                   {"A", "B", "C"},
                   {"channel='B'", "channel='B'", "channel='B'"},
                   none,
                   {"B", "C", "A"},
                   {1, 2, 0}},
        table_case{"no_entries", {"A", "B"}, {}, none, {}, {}},
        table_case{"repair_a_fixed_then_a_then_b",
                   {"A", "B", "C"},
                   {"channel='A' channel_override='A'", "channel='A'", "channel='B'"},
                   0,
                   {"A", "C", "B"},
                   {0, 2, 1},
                   true},
        table_case{"repair_b_then_b_fixed_changes_nothing",
                   {"A", "B", "C"},
                   {"channel='B'", "channel='B' channel_override='B'"},
                   0,
                   {"B", "B"},
                   {1, 1},
                   true},
        table_case{"repair_a_b_b_fixed",
                   {"A", "B", "C"},
                   {"channel='A'", "channel='B'", "channel='B' channel_override='B'"},
                   0,
                   {"A", "C", "B"},
                   {0, 2, 1},
                   true},
        table_case{"repair_two_fixed_keep_their_channel",
                   {"A", "B", "C"},
                   {"channel='A'", "channel='B' channel_override='B'", "channel='B' channel_override='B'"},
                   0,
                   {"A", "B", "B"},
                   {0, 1, 1},
                   true},
        table_case{"repair_the_last_entry",
                   {"A", "B", "C"},
                   {"channel='C'", "channel='C'"},
                   0,
                   {"C", "A"},
                   {2, 0},
                   true}),
    [](auto const& info) { return std::string(info.param.name); });

// No deal is run here: the entries are checked as add_entry leaves them. The expected lists stay
// empty because this test doesn't compare them.
TEST(allocation_table, entries_record_fixed_channels) {
    table_fixture f(table_case{"", {"A", "B"},
                               {"channel='B' item_status='cued'", "channel='*' item_status='playing'",
                                "channel='A' channel_preferred='Q'", "channel='A' item_status='done'"},
                               0, {}, {}});
    auto const& cued = f.table->entry(0);
    // A cued item is fixed on the channel it has now, here B, which is index 1 of A, B.
    EXPECT_TRUE(cued.fixed);
    EXPECT_EQ(cued.fixed_channel, "B");
    EXPECT_EQ(cued.fixed_position, 1u);
    EXPECT_EQ(cued.channel_attribute, "channel");
    // A star is no channel to hold on to, so even a playing item with it stays free to be dealt.
    EXPECT_FALSE(f.table->entry(1).fixed);
    EXPECT_EQ(f.table->entry(1).fixed_position, none);
    // A preference fixes the entry although Q is not in the list; the name is kept and only the
    // position is none.
    EXPECT_TRUE(f.table->entry(2).fixed);
    EXPECT_EQ(f.table->entry(2).fixed_channel, "Q");
    EXPECT_EQ(f.table->entry(2).fixed_position, none);
    // The status "done" fixes nothing, unlike cued and playing. The position is already that of
    // the item's own channel A before any deal.
    EXPECT_FALSE(f.table->entry(3).fixed);
    EXPECT_EQ(f.table->entry(3).position, 0u);
}

// Searches for whole printed lines, tabs included, so a change of the print format has to be made
// here too.
TEST(allocation_table, prints_the_three_tables_at_level_95) {
    table_fixture f(table_case{"", {"A", "B"}, {"channel='A'", "channel='A' channel_override='Z'"}, 1, {}, {}});
    f.table->allocate();
    std::string const rule(54, '=');
    std::string const text = f.target->text();
    for (char const* title : {"START", "After allocation", "After conflict resolution"})
        EXPECT_NE(text.find(std::string("\n") + title + "\n" + rule + "\n"), std::string::npos) << title;
    // The columns are channel, position, fixed, fixed channel in brackets, fixed position and
    // path. The large number is no_position printed as the highest 64-bit unsigned value. This row
    // can only come from a table printed before the deal, since entry 0 is on B afterwards.
    EXPECT_NE(text.find("     A\t0\tfalse\t[]\t18446744073709551615\t/pl/e0\n"), std::string::npos) << text;
    // The arrow marks the cursor entry and is as wide as the five blanks before the other rows.
    EXPECT_NE(text.find(" --> Z\t18446744073709551615\ttrue\t[Z]\t18446744073709551615\t/pl/e1\n"),
              std::string::npos)
        << text;
    // The cursor entry is fixed on Z (none): the start position is 0, the
    // backward pass deals B to entry 0.
    EXPECT_NE(text.find("     B\t1\tfalse\t[]\t18446744073709551615\t/pl/e0\n"), std::string::npos) << text;
    // Every line of the tables is on the "args" sub-logger.
    for (auto const& m : f.target->messages()) EXPECT_NE(m.labels.find("args"), std::string::npos) << m.labels;
}

TEST(allocation_table, quiet_below_level_95_and_for_no_entries) {
    table_fixture f(table_case{"", {"A", "B"}, {"channel='A'"}, 0, {}, {}});
    // Level 90 shuts out the level-95 tables, and a valid cursor gives no other message.
    f.logger->set_accepted_level(90);
    f.table->allocate();
    EXPECT_EQ(f.target->text(), "");

    // The logger stays at level 100 here, so the silence comes from the empty table: neither the
    // tables nor the message about a missing cursor is written.
    table_fixture empty(table_case{"", {"A", "B"}, {}, none, {}, {}});
    empty.table->allocate();
    EXPECT_EQ(empty.target->text(), "");
}

TEST(allocation_table, a_missing_cursor_is_reported) {
    table_fixture f(table_case{"", {"A", "B"}, {"channel='A'", "channel='A'"}, none, {}, {}});
    // At level 30 the tables are shut out, so the whole text can be compared with the one message.
    f.logger->set_accepted_level(30);
    f.table->allocate();
    EXPECT_EQ(f.target->text(), "Cursor not pointing at valid entry\n");
    // A cursor past the entries is no cursor either.
    table_fixture past(table_case{"", {"A", "B"}, {"channel='A'"}, 5, {}, {}});
    // This logger still accepts level 100, so the tables are in the text as well and the message
    // has to be searched for.
    past.table->allocate();
    EXPECT_NE(past.target->text().find("Cursor not pointing at valid entry\n"), std::string::npos);
}

} // namespace
} // namespace tollary::plugin
