// The VDCP session over a playlist: replies byte for byte over the
// simulated line, the status word, and element runs seen by the probe.

#include <gtest/gtest.h>

#include "session_support.hpp"

namespace {

using namespace vdcp_test;
namespace bits = vdcp::status_bits;

// Takes ints so the tables below can hold plain hex literals; the casts narrow them to the bytes
// the frame needs.
std::string frame(int c1, int c2, std::string const& data = "") {
    return vdcp::make_vdcp_frame(static_cast<unsigned char>(c1), static_cast<unsigned char>(c2), data);
}

// Fixed-form IDs fill exactly eight bytes: "ABC" gains five spaces, and a longer text would be
// cut.
std::string id8(std::string id) {
    id.resize(8, ' ');
    return id;
}

struct session_table : testing::Test, session_host {
    // The base session_host is built before this member, so its logger and session exist when the
    // wire takes them. The callback gives the engine its turn, which a reply over the line depends
    // on.
    session_wire wire{host.logger(), session, [this] { engine_turn(); }};
    std::string over_wire(int c1, int c2, std::string const& data = "") { return hex(wire.exchange(frame(c1, c2, data))); }
};

TEST_F(session_table, replies_byte_for_byte) {
    struct row {
        int c1, c2;
        std::string data, reply;
    };
    // Reply layout, traced on the first row: 02 starts the frame, 03 counts the bytes 30 85 00,
    // and 4b brings their sum b5 to 100 hex, zero in the low byte. CMD-2 comes back with 80 added,
    // so 05 answers as 85. A bare 04 or 05 is an ACK or NAK without a frame.
    row const rows[] = {
        {0x30, 0x05, "", "02 03 30 85 00 4b"},
        {0x30, 0x05, bytes({0x01}), "02 05 30 85 01 01 00 49"},
        {0x30, 0x10, bytes({0x20}), "02 04 30 90 20 32 ee"},
        {0x30, 0x16, id8("ABC"), "02 05 30 96 01 00 00 39"},
        {0x30, 0x16, id8("XYZ"), "02 05 30 96 00 00 00 3a"},
        {0x30, 0x14, id8("ABC"), "02 06 30 94 00 00 00 0a 32"},
        {0x30, 0x14, id8("DEF"), "02 06 30 94 00 00 0a 00 32"},
        {0x30, 0x07, "", "02 0b 30 87 00 00 00 00 00 00 00 00 00 49"},
        {0x30, 0x08, "", "02 0d 30 88 4d 6f 72 76 61 6e 65 3a 51 4f 52 44"},
        {0x30, 0x01, "", "02 03 30 81 01 4e"},
        {0x30, 0x03, "", "02 02 30 83 4d"},
        {0x30, 0x06, bytes({0x05}), "02 07 30 86 05 00 00 00 00 45"},
        {0x20, 0x2a, id8("ABC"), "04"},
        {0x10, 0x07, "", "04"},
        {0x60, 0x01, "", "05 01"},
    };
    for (auto const& r : rows) EXPECT_EQ(over_wire(r.c1, r.c2, r.data), r.reply) << std::hex << r.c1 << " " << r.c2;
}

TEST_F(session_table, the_table_has_73_commands_under_103_keys) {
    // One command may answer to several keys, so the two totals differ. Registering a command or
    // adding a key changes them.
    EXPECT_EQ(session->command_count(), 73u);
    EXPECT_EQ(session->key_count(), 103u);
}

TEST_F(session_table, an_unknown_key_answers_nak_with_its_status_until_the_next_known_command) {
    EXPECT_EQ(over_wire(0x60, 0x01), "05 01");
    EXPECT_EQ(status(), "No VDCP command [CMD1=60 , CMD2=01 ].  Returning NAK with the \"UNDEFINED ERROR\". \n");
    EXPECT_EQ(over_wire(0x30, 0x05), "02 03 30 85 00 4b");
    EXPECT_EQ(status(), "good");
}

TEST_F(session_table, unimplemented_commands_set_not_supported_and_say_so) {
    EXPECT_EQ(over_wire(0x20, 0x2a, id8("ABC")), "04");
    // The text names both keys of the one command: a0 is 20 with the variable-length bit 80 set.
    EXPECT_EQ(status(), "Received defined but unimplemented command with ids; "
                        "<CMD-1: 20 , CMD-2: 2a ><CMD-1: a0 , CMD-2: 2a >");
    EXPECT_TRUE(word() & bits::not_supported);
    // Reported once in error byte A, then cleared.
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x04})), "02 06 30 85 04 80 00 80 47");
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x04})), "02 06 30 85 04 00 00 80 c7");
}

TEST_F(session_table, error_bits_are_reported_once) {
    EXPECT_EQ(send(0x10, 0x01), vdcp::ack_reply);
    EXPECT_EQ(status(), "Won't play as the system isn't in cued state.");
    EXPECT_EQ(word() & bits::errors, bits::not_cued | bits::not_active);
    // The last error byte is 92: the standing 80 plus 12 for the two bits just set. The reply
    // itself clears those two, so the same question then gives 80.
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x04})), "02 06 30 85 04 00 00 92 b5");
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x04})), "02 06 30 85 04 00 00 80 c7");
    EXPECT_EQ(send(0x20, 0x22, bytes({0x03})), vdcp::ack_reply);
    // Selector 05 joins groups 01 and 04 in one reply: two port bytes, the second being the 03
    // just sent, then three error bytes.
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x05})), "02 08 30 85 05 01 03 00 00 00 42");
}

TEST_F(session_table, long_forms_of_the_groups) {
    // Bit 5 lengthens the error group, bit 6 the change group; neither the other.
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x24})), "02 09 30 85 24 00 00 80 00 00 00 a7");
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x44})), "02 06 30 85 44 00 00 80 87");
    // Group 02 takes two bytes with bit 6 and one without it. Unlike the error bits, its 02 is
    // still there on the second reading.
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x42})), "02 05 30 85 42 02 00 07");
    // The added bit stays until an ID list starts.
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x22})), "02 04 30 85 22 02 27");
    EXPECT_EQ(over_wire(0x30, 0x05, bytes({0x18})), "02 05 30 85 18 02 00 31");
}

TEST_F(session_table, active_id_while_playing_and_in_the_variable_form) {
    send(0x20, 0x24, id8("ABC"));
    send(0x10, 0x01);
    EXPECT_EQ(over_wire(0x30, 0x07), "02 0b 30 87 01 41 42 43 20 20 20 20 20 e2");
    // CMD-1 b0 asks for the variable form: the ID follows its length 03 without padding. The sum
    // of the bytes is 201 hex; only its low byte 01 counts, so the checksum is ff.
    EXPECT_EQ(over_wire(0xb0, 0x07), "02 07 b0 87 01 03 41 42 43 ff");
    EXPECT_EQ(over_wire(0x30, 0x10, bytes({0x02})), "02 05 30 90 02 00 03 3b");
}

TEST_F(session_table, system_status_counts_ids) {
    // Bit 40 widens the ID count from two bytes to four; the same three IDs read 00 03 in the
    // short form.
    EXPECT_EQ(over_wire(0x30, 0x10, bytes({0x42})), "02 07 30 90 42 00 00 00 03 fb");
    EXPECT_EQ(over_wire(0x30, 0x10, bytes({0x1d})), "02 12 30 90 1d 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 23");
}

} // namespace
