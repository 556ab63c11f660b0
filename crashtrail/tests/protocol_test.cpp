/*
 * Pins down the replies of json_protocol as whole strings, with no socket involved. A protocol is
 * built around a callback that turns a thread id into a trace text; handle_request reads the id
 * from the request, calls back, and wraps the outcome in a reply that is compared with one built
 * by ok_reply or error_reply. The parameterized cases cover how the id is read and which error a
 * bad request gets. Separate tests cover escaping, a throwing callback and the terminator.
 */
#include "crashtrail/server/json_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tollary::crashtrail::detail::crashtrail_server;

// The "trace" of a thread is its id, so replies show which id was read.
json_protocol echo_protocol() {
    return json_protocol([](std::uint32_t id) { return "trace of " + std::to_string(id); });
}

// The trace is pasted in as given, so a caller passes it already escaped for JSON. Indent and
// final newline count in the comparison.
std::string ok_reply(std::string const& escaped_trace) {
    return "{\n    \"status\": \"ok\",\n    \"crashtrail\": \"" + escaped_trace + "\"\n}\n";
}

std::string error_reply(std::string const& message) {
    return "{\n    \"status\": \"error\",\n    \"message\": \"" + message + "\"\n}\n";
}

struct request_case {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    char const* name;
    std::string request;
    std::string reply;
};

// Names the case in test listings.
void PrintTo(request_case const& c, std::ostream* out) { *out << c.name; }


class json_protocol_requests : public testing::TestWithParam<request_case> {};

TEST_P(json_protocol_requests, reply_matches_byte_for_byte) {
    auto protocol = echo_protocol();
    EXPECT_EQ(protocol.handle_request(GetParam().request), GetParam().reply);
}

// Two kinds of refusal are kept apart: text that parses as JSON but gives no usable id at its top
// level expects "bad thread id", while text that does not parse expects "json format error". The
// id must fit 32 bits: 4294967295 is the largest such number, and 4294967296 must be refused, not
// wrapped to 0.
INSTANTIATE_TEST_SUITE_P(
    cases, json_protocol_requests,
    testing::Values(
        request_case{"string_id", R"({"thread_id":"812"})", ok_reply("trace of 812")},
        request_case{"number_id", R"({"thread_id":812})", ok_reply("trace of 812")},
        request_case{"spaces_around_json", " { \"thread_id\" : \"7\" } ", ok_reply("trace of 7")},
        request_case{"other_members_ignored", R"({"a":{"thread_id":"1"},"thread_id":"9"})", ok_reply("trace of 9")},
        request_case{"largest_id", R"({"thread_id":"4294967295"})", ok_reply("trace of 4294967295")},
        request_case{"plus_sign", R"({"thread_id":"+12"})", ok_reply("trace of 12")},
        request_case{"minus_one", R"({"thread_id":"-1"})", error_reply("bad thread id")},
        request_case{"too_large", R"({"thread_id":"4294967296"})", error_reply("bad thread id")},
        request_case{"leading_space", R"({"thread_id":" 12"})", error_reply("bad thread id")},
        request_case{"trailing_letter", R"({"thread_id":"12a"})", error_reply("bad thread id")},
        request_case{"empty_text", R"({"thread_id":""})", error_reply("bad thread id")},
        request_case{"sign_only", R"({"thread_id":"+"})", error_reply("bad thread id")},
        request_case{"empty_object", "{}", error_reply("bad thread id")},
        request_case{"object_value", R"({"thread_id":{"x":"1"}})", error_reply("bad thread id")},
        request_case{"boolean_value", R"({"thread_id":true})", error_reply("bad thread id")},
        request_case{"only_nested", R"({"x":{"thread_id":"1"}})", error_reply("bad thread id")},
        request_case{"array", R"(["812"])", error_reply("bad thread id")},
        request_case{"not_json", "thread_id=12", error_reply("json format error")},
        request_case{"empty_request", "", error_reply("json format error")},
        request_case{"cut_json", R"({"thread_id":"8)", error_reply("json format error")},
        request_case{"raw_control_byte", "{\"thread_id\":\"8\x01\"}", error_reply("json format error")}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(json_protocol, trace_is_escaped_like_the_tree_writer) {
    json_protocol protocol([](std::uint32_t) { return std::string("a\nb\tc\"d/e\\f\x1b g\x7f\xc3\xa9\xff"); });
    EXPECT_EQ(protocol.handle_request(R"({"thread_id":"1"})"),
              ok_reply("a\\nb\\tc\\\"d\\/e\\\\f\\u001B g\x7f\xc3\xa9\xff"));
}

// The exception must not leave handle_request; its text becomes the message of the reply.
TEST(json_protocol, failed_listing_becomes_an_error_reply) {
    json_protocol protocol([](std::uint32_t id) -> std::string {
        throw trace_error("no thread " + std::to_string(id) + " here");
    });
    EXPECT_EQ(protocol.handle_request(R"({"thread_id":"5"})"), error_reply("no thread 5 here"));
}

TEST(json_protocol, terminator_is_two_crlf) { EXPECT_EQ(echo_protocol().terminator(), "\r\n\r\n"); }

} // namespace
