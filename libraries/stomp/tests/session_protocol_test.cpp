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
    // Also expected in the log, "{peer}" standing for the client's address
    // as the server sees it; empty: nothing checked.
    std::string log_line = "";
    std::uint64_t max_queue_size = 64;
};

void PrintTo(exchange const& c, std::ostream* os) {
    *os << c.name;
}

std::string const connected_12 = "CONNECTED\nversion:1.2\n\n\0"s;
std::string const unsupported = "ERROR\nmessage:Supported protocol versions are 1.1 1.2\n\n\0"s;
// The answer to a frame that cannot be read, and the line it logs.
std::string parse_failed(std::string const& reason) {
    return "ERROR\nmessage:Failed to parse frame\\c " + reason + "\n\n\0"s;
}

std::string parse_failed_line(std::string const& reason) {
    return "Error reading STOMP frame from {peer}: " + reason + ".\n";
}

std::string receipt(std::string const& id) {
    return "RECEIPT\nreceipt-id:" + id + "\n\n\0"s;
}

std::string error(std::string const& message) {
    return "ERROR\nmessage:" + message + "\n\n\0"s;
}

// The answer to a frame that cannot be read whose receipt header was read.
std::string parse_failed_receipt(std::string const& id, std::string const& reason) {
    return "ERROR\nmessage:Failed to parse frame\\c " + reason + "\nreceipt-id:" + id + "\n\n\0"s;
}

std::string const unknown_command = "unknown command";
std::string const bad_header_line = "bad header line";
std::string const over_budget = "frame over the budget of 2048 octets";
std::string const no_nul = "no NUL where the body ends";
std::string const ended = "the input ended within the frame";
std::string const bad_escape = "undefined escape in a header";
std::string const bad_length = "content-length is not a number";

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
    // Nothing the client sent after a refused frame is handled.
    {"frames_after_an_error", subscribe("0", "/a") + subscribe("0", "/b") + "SEND\nreceipt:late\n\n\0"s,
     error("Existing subscription with id 0")},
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

    // Input that is no frame: the reason in the ERROR and in the one line.
    {"unknown_command", "FOO\n\n\0"s, parse_failed(unknown_command), parse_failed_line(unknown_command)},
    {"server_command_from_a_client", "MESSAGE\n\n\0"s, parse_failed(unknown_command)},
    // A client that leaves before its first frame made no mistake.
    {"nothing_sent", "", "", "Connection closed before any frame\n"},
    {"line_end_before_the_first_command", "\nSEND\n\n\0"s, parse_failed(unknown_command)},
    {"garbage_after_a_good_frame", "SEND\nreceipt:g\n\n\0garbage"s, receipt("g") + parse_failed(unknown_command),
     parse_failed_line(unknown_command)},
    {"frame_cut_by_the_end", "SEND\nreceipt:g\n\n\0SEND\nreceipt:h\n\nno end"s,
     receipt("g") + parse_failed_receipt("h", ended), parse_failed_line(ended)},
    {"line_ends_after_the_last_frame", "SEND\nreceipt:g\n\n\0\n\r\n"s, receipt("g"), "Parser end\n"},
    {"body_over_budget", "SEND\nreceipt:b\n\n" + body_over_budget + "\0"s, parse_failed_receipt("b", over_budget),
     parse_failed_line(over_budget)},
    {"header_over_budget", "SEND\nreceipt:b\nx:" + body_over_budget + "\n\n\0"s,
     parse_failed_receipt("b", over_budget)},
    {"over_budget_after_a_good_frame", "SEND\nreceipt:g\n\n\0SEND\n\n"s + body_over_budget + "\0"s,
     receipt("g") + parse_failed(over_budget)},
    // A frame that cannot be read after good ones is answered as the first
    // would be, its receipt where the header came before the fault.
    {"bad_second_frame", connect("1.2") + "SEND\nreceipt:r\nno colon\n\n\0"s,
     connected_12 + parse_failed_receipt("r", bad_header_line), parse_failed_line(bad_header_line)},
    {"receipt_after_the_fault_unread", connect("1.2") + "SEND\nno colon\nreceipt:r\n\n\0"s,
     connected_12 + parse_failed(bad_header_line)},
    {"bad_command_after_a_good_frame", connect("1.2") + "FOO\nreceipt:r\n\n\0"s,
     connected_12 + parse_failed(unknown_command)},
    {"nothing_read_after_a_bad_frame", "FOO\n\n\0SEND\nreceipt:s\n\n\0"s, parse_failed(unknown_command)},
    // The first raw colon ends the name; the others are the value's.
    {"second_raw_colon", "SEND\nreceipt:a:b\n\n\0"s, receipt("a\\cb")},
    {"raw_colons_after_connect", connect("1.2") + subscribe("0", "/a", "baseurl:http://x/\nreceipt:r:1\n"),
     connected_12 + receipt("r\\c1")},
    {"raw_colons_in_connect", "CONNECT\naccept-version:1.2\nhost:broker:61613\npasscode:a:b\n\n\0"s, connected_12},
    {"raw_colon_in_the_receipt_of_a_bad_frame", "SEND\nreceipt:a:b\ncontent-length:1\n\nxy\0"s,
     parse_failed_receipt("a\\cb", no_nul), parse_failed_line(no_nul)},

    // Escapes: what the client meant comes back as it meant it; one STOMP
    // does not define is a fatal error (but in CONNECT, which is not
    // escaped).
    {"known_escapes_round_trip", "SEND\nreceipt:x\\c\\n\\\\n\\r\n\n\0"s, receipt("x\\c\\n\\\\n\\r")},
    {"undefined_escape", "SEND\nreceipt:a\\qb\n\n\0"s, parse_failed_receipt("a\\\\qb", bad_escape),
     parse_failed_line(bad_escape)},
    {"tab_escape", "SEND\nreceipt:r\nx:a\\tb\n\n\0"s, parse_failed_receipt("r", bad_escape)},
    {"undefined_escape_in_a_name", "SUBSCRIBE\nid:1\ndestination:/a\nreceipt:r\n\\x:v\n\n\0"s,
     parse_failed_receipt("r", bad_escape)},
    {"backslash_at_the_end", "SEND\nreceipt:r\nx:a\\\n\n\0"s, parse_failed_receipt("r", bad_escape)},
    {"backslashes_in_connect", "CONNECT\naccept-version:1.2\nlogin:dom\\user\npasscode:\\t\n\n\0"s, connected_12},

    // content-length
    {"content_length_body_with_nul", "SEND\ncontent-length:5\nreceipt:c\n\nab\0cd\0"s, receipt("c")},
    {"content_length_not_a_number", "SEND\ncontent-length:abc\nreceipt:c\n\nxyz\0"s,
     parse_failed_receipt("c", bad_length), parse_failed_line(bad_length)},
    {"content_length_digits_then_text", "SEND\ncontent-length:2x\nreceipt:c\n\nab\0"s,
     parse_failed_receipt("c", bad_length)},
    {"content_length_too_short", "SEND\ncontent-length:1\nreceipt:c\n\nab\0"s, parse_failed_receipt("c", no_nul)},
    {"content_length_longer_than_sent", "SEND\ncontent-length:10\nreceipt:c\n\nab\0"s,
     parse_failed_receipt("c", ended)},
    {"content_length_over_budget", "SEND\ncontent-length:99999999999\nreceipt:c\n\nab\0"s,
     parse_failed_receipt("c", ended)},
    {"content_length_beyond_64_bits", "SEND\ncontent-length:99999999999999999999999\nreceipt:c\n\nab\0"s,
     parse_failed_receipt("c", bad_length)},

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
        std::string line = c.log_line;
        if (auto at = line.find("{peer}"); at != std::string::npos)
            line.replace(at, 6, "::ffff:127.0.0.1:" + std::to_string(client.local_port()));
        EXPECT_TRUE(log->wait_for(line)) << line << " in\n" << log->text();
    }
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
    // A refusal is one line: the frame it answers, not a failed write behind it.
    bool const refused = c.expected.find("ERROR\n") != std::string::npos;
    EXPECT_EQ(log->count_at_most(20), refused || c.max_queue_size == 0 ? 1u : 0u) << log->text();
}

INSTANTIATE_TEST_SUITE_P(cases, session_protocol, testing::ValuesIn(exchanges),
                         [](testing::TestParamInfo<exchange> const& info) { return info.param.name; });


// What a SUBSCRIBE's header reads as, sent raw (as STOMP 1.0 peers send a
// colon) or escaped.
struct header_form {
    char const* name;
    std::string line;
};

void PrintTo(header_form const& c, std::ostream* os) {
    *os << c.name;
}

class subscription_header : public server_fixture, public testing::WithParamInterface<header_form> {};

TEST_P(subscription_header, reads_the_same_value) {
    start_server();
    raw_client client(port);
    client.send(connect("1.2") + subscribe("s", "/state", GetParam().line + "receipt:r\n"));
    EXPECT_EQ(client.read_frames(2), connected_12 + receipt("r")) << log->text();
    auto const session = recorder.session(0);
    auto const value = on_loop([&] {
        auto const& subscriptions = session->get_subscriptions();
        if (subscriptions.size() != 1)
            return std::to_string(subscriptions.size()) + " subscriptions";
        auto const& headers = subscriptions.begin()->headers;
        auto found = headers.find("baseurl");
        return found == headers.end() ? std::string("no baseurl") : found->second;
    });
    EXPECT_EQ(value, "http://x/");
}

INSTANTIATE_TEST_SUITE_P(forms, subscription_header,
                         testing::Values(header_form{"raw", "baseurl:http://x/\n"},
                                         header_form{"escaped", "baseurl:http\\c//x/\n"}),
                         [](testing::TestParamInfo<header_form> const& info) { return info.param.name; });

using session_after_an_error = server_fixture;

// The frame that gets an ERROR and whatever follows it reach no handler.
TEST_F(session_after_an_error, handles_nothing_more) {
    start_server();
    raw_client client(port);
    client.send(subscribe("0", "/a") + subscribe("0", "/b") + "SEND\nreceipt:late\n\n\0"s);
    client.shutdown_send();
    bool ended = false;
    EXPECT_EQ(client.read_to_end(&ended), error("Existing subscription with id 0"));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
    auto const frames = recorder.frames(0);
    ASSERT_EQ(frames.size(), 1u) << log->text();
    EXPECT_EQ(frames[0].get_header("destination"), "/a");
}

} // namespace
