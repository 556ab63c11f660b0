// The session protocol over a real connection: what a client sends, then
// ends its side; what the server answers until it ends the connection.

#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using namespace stomp_test;

struct exchange {
    char const* name;
    std::string input;
    std::string expected;
    // Also expected in the log; empty: nothing checked.
    std::string log_line = "";
    std::uint64_t max_queue_size = 64;
};

void PrintTo(exchange const& c, std::ostream* os) {
    *os << c.name;
}

std::string const connected_12 = "CONNECTED\nversion:1.2\n\n\0"s;
std::string const unsupported = "ERROR\nmessage:Supported protocol versions are 1.1 1.2\n\n\0"s;
std::string const parse_failed = "ERROR\nmessage:Failed to parse frame\n\n\0"s;

std::string receipt(std::string const& id) {
    return "RECEIPT\nreceipt-id:" + id + "\n\n\0"s;
}

std::string error(std::string const& message) {
    return "ERROR\nmessage:" + message + "\n\n\0"s;
}

std::string connect(std::string const& versions) {
    return "CONNECT\naccept-version:" + versions + "\nhost:h\n\n\0"s;
}

std::string subscribe(std::string const& id, std::string const& destination, std::string const& extra = "") {
    return "SUBSCRIBE\nid:" + id + "\ndestination:" + destination + "\n" + extra + "\n\0"s;
}

std::string const body_over_budget(2049, 'b');

exchange const exchanges[] = {
    // Version negotiation
    {"highest_common_version", connect("1.0,1.1,1.2"), connected_12},
    {"only_1_1", connect("1.1"), "CONNECTED\nversion:1.1\n\n\0"s},
    {"blanks_around_the_comma", connect("1.1 , 1.2"), connected_12},
    {"unsorted_list", connect("1.2,1.1"), connected_12},
    {"only_1_0", connect("1.0"), unsupported, "Supported protocol versions are 1.1 1.2.\n"},
    {"unreadable_versions", connect("x"), error("Invalid accept-version 'x'"), "Invalid accept-version 'x'.\n"},
    {"no_accept_version", "CONNECT\nhost:h\n\n\0"s, unsupported},
    {"stomp_command_like_connect", "STOMP\naccept-version:1.2\n\n\0"s, connected_12},
    {"every_connect_answered", connect("1.2") + connect("1.1"), connected_12 + "CONNECTED\nversion:1.1\n\n\0"s},
    {"cr_lf_line_ends", "CONNECT\r\naccept-version:1.2\r\n\r\n\0"s, connected_12},
    // No heart-beating is offered; line ends between frames are heart-beats.
    {"heart_beat_header_not_answered", "CONNECT\naccept-version:1.2\nheart-beat:10000,10000\n\n\0"s, connected_12},
    {"heart_beats_between_frames", connect("1.2") + "\n\n\r\n" + "SEND\nreceipt:h\n\n\0\n"s,
     connected_12 + receipt("h")},

    // Subscriptions
    {"subscribe_before_connect_with_receipt", subscribe("0", "/a", "receipt:r1\n"), receipt("r1")},
    {"subscription_id_in_use", subscribe("0", "/a") + subscribe("0", "/b", "receipt:r2\n"),
     "ERROR\nmessage:Existing subscription with id 0\nreceipt-id:r2\n\n\0"s, "Existing subscription with id 0.\n"},
    {"subscribe_without_id", "SUBSCRIBE\ndestination:/a\n\n\0"s, error("SUBSCRIBE frame missing id header")},
    {"subscribe_without_destination", "SUBSCRIBE\nid:1\n\n\0"s, error("SUBSCRIBE frame missing destination header")},
    {"unsubscribe_without_id", "UNSUBSCRIBE\nreceipt:u\n\n\0"s,
     "ERROR\nmessage:UNSUBSCRIBE frame missing id header\nreceipt-id:u\n\n\0"s},
    {"unsubscribe_unknown_id", "UNSUBSCRIBE\nid:zz\n\n\0"s, error("No subscription with id zz"),
     "No subscription with id zz.\n"},
    {"unsubscribe_then_again", subscribe("a", "/a") + "UNSUBSCRIBE\nid:a\nreceipt:u\n\n\0UNSUBSCRIBE\nid:a\n\n\0"s,
     receipt("u") + error("No subscription with id a")},
    {"error_text_escaped_on_the_wire", subscribe("a\\cb", "/a") + subscribe("a\\cb", "/a"),
     error("Existing subscription with id a\\cb")},

    // Disconnect and other commands
    {"disconnect_with_receipt", subscribe("0", "/a") + "DISCONNECT\nreceipt:d1\n\n\0"s, receipt("d1")},
    {"disconnect_without_receipt", "DISCONNECT\n\n\0"s, "", "Client disconnected without asking for receipt.\n"},
    {"send_with_receipt", "SEND\ndestination:/a\nreceipt:s\n\nbody\0"s, receipt("s")},
    {"send_without_receipt", "SEND\ndestination:/a\n\nbody\0"s, ""},
    {"ack_and_transactions_only_receipts",
     "BEGIN\ntransaction:t\nreceipt:1\n\n\0ACK\nid:x\n\n\0NACK\nid:y\nreceipt:2\n\n\0COMMIT\ntransaction:t\n\n\0"s,
     receipt("1") + receipt("2")},

    // Input that is no frame
    {"unknown_command", "FOO\n\n\0"s, parse_failed, "Error reading STOMP frame.\n"},
    {"server_command_from_a_client", "MESSAGE\n\n\0"s, parse_failed},
    // A client that leaves before its first frame made no mistake.
    {"nothing_sent", "", "", "Connection closed before any frame\n"},
    {"line_end_before_the_first_command", "\nSEND\n\n\0"s, parse_failed},
    {"garbage_after_a_good_frame", "SEND\nreceipt:g\n\n\0garbage"s, receipt("g"), "Parser end\n"},
    {"frame_cut_by_the_end", "SEND\nreceipt:g\n\n\0SEND\nreceipt:h\n\nno end"s, receipt("g")},
    {"body_over_budget", "SEND\nreceipt:b\n\n" + body_over_budget + "\0"s, parse_failed},
    {"header_over_budget", "SEND\nreceipt:b\nx:" + body_over_budget + "\n\n\0"s, parse_failed},
    {"over_budget_after_a_good_frame", "SEND\nreceipt:g\n\n\0SEND\n\n"s + body_over_budget + "\0"s, receipt("g")},
    {"second_raw_colon", "SEND\nreceipt:a:b\n\n\0"s, parse_failed},

    // Escapes: what the client meant comes back as it meant it.
    {"unknown_escape_kept", "SEND\nreceipt:a\\qb\n\n\0"s, receipt("a\\\\qb")},
    {"known_escapes_round_trip", "SEND\nreceipt:x\\c\\n\\\\n\\r\n\n\0"s, receipt("x\\c\\n\\\\n\\r")},

    // content-length
    {"content_length_body_with_nul", "SEND\ncontent-length:5\nreceipt:c\n\nab\0cd\0"s, receipt("c")},
    {"content_length_not_a_number", "SEND\ncontent-length:abc\nreceipt:c\n\nxyz\0"s, receipt("c")},
    {"content_length_too_short", "SEND\ncontent-length:1\nreceipt:c\n\nab\0"s, parse_failed},
    {"content_length_longer_than_sent", "SEND\ncontent-length:10\nreceipt:c\n\nab\0"s, parse_failed},
    {"content_length_over_budget", "SEND\ncontent-length:99999999999\nreceipt:c\n\nab\0"s, parse_failed},
    {"content_length_beyond_64_bits", "SEND\ncontent-length:99999999999999999999999\nreceipt:c\n\nab\0"s,
     receipt("c")},

    // The queue bound applies to replies too.
    {"no_room_for_any_reply", connect("1.2"), "", "Exception: Exceeded queue max size\n", 0},
};

class session_protocol : public server_fixture, public testing::WithParamInterface<exchange> {};

TEST_P(session_protocol, answers_as_expected) {
    auto const& c = GetParam();
    start_server(c.max_queue_size);
    raw_client client(port);
    client.send(c.input);
    client.shutdown_send();
    bool ended = false;
    EXPECT_EQ(client.read_to_end(&ended), c.expected) << log->text();
    EXPECT_TRUE(ended) << "the server must end the connection";
    if (!c.log_line.empty()) {
        EXPECT_TRUE(log->wait_for(c.log_line)) << log->text();
    }
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
}

INSTANTIATE_TEST_SUITE_P(cases, session_protocol, testing::ValuesIn(exchanges),
                         [](testing::TestParamInfo<exchange> const& info) { return info.param.name; });

} // namespace
