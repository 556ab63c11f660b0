/*
 * Checks the parts that HTTP messages are made of, without a network: the header container, the
 * splitting of start lines and header lines, the receiver's default for cancellation and the
 * request factories. Header lines go one by one into the same container, because a folded line
 * continues the field that came before it. Malformed lines are expected to throw http_error.
 */
#include "kerrow/protocols/http/http_error.hpp"
#include "kerrow/protocols/http/message_parsing.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "kerrow/protocols/rfc822_headers.hpp"

#include <gtest/gtest.h>

namespace {

using kerrow::protocols::rfc822_headers;

TEST(rfc822_headers, name_order_case_insensitive_lookup_and_repeats) {
    rfc822_headers h;
    h.insert("X-b", "2");
    h.insert("Set-Cookie", "a=1");
    h.insert("content-type", "text/plain");
    h.insert("set-cookie", "b=2");
    std::vector<std::string> names;
    // Iteration goes by name without regard to case, not by insertion. Fields of equal name keep
    // their order of insertion and their own spelling.
    for (auto const& f : h) names.push_back(f.name + "=" + f.value);
    EXPECT_EQ(names, (std::vector<std::string>{"content-type=text/plain", "Set-Cookie=a=1", "set-cookie=b=2", "X-b=2"}));
    EXPECT_EQ(h["Content-Type"], "text/plain");
    EXPECT_EQ(h["missing"], "");
    EXPECT_EQ(h.find("missing"), h.end());
    EXPECT_EQ(h.count("SET-COOKIE"), 2u);

    // append_value joins to an existing field, so 2 and 3 become "2, 3", and inserts the field if
    // there is none. set replaces all fields of that name: two cookies become one.
    h.append_value("x-B", "3");
    EXPECT_EQ(h["X-b"], "2, 3");
    h.append_value("New", "v");
    EXPECT_EQ(h["new"], "v");
    h.set("set-cookie", "c=3");
    EXPECT_EQ(h.count("Set-Cookie"), 1u);
    EXPECT_EQ(h["Set-Cookie"], "c=3");
    EXPECT_EQ(h.erase("new"), 1u);
    EXPECT_EQ(h.size(), 3u);
}

TEST(parse_start_line, splits_three_parts) {
    struct c {
        char const* line;
        char const* v;
        char const* code;
        char const* reason;
    };
    // Only the first two spaces split, so the third part keeps its own, as in "b HTTP/1.1". That
    // part may be missing; the first two may not.
    for (c const& t : {c{"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1", "404", "Not Found"},
                       c{"HTTP/2 200 \r\n", "HTTP/2", "200", ""}, c{"HTTP/1.0 204", "HTTP/1.0", "204", ""},
                       c{"GET /a b HTTP/1.1", "GET", "/a", "b HTTP/1.1"}}) {
        kerrow::buffer_range v, code, reason;
        kerrow::http::parse_start_line(std::string_view(t.line), v, code, reason);
        EXPECT_EQ(v, t.v) << t.line;
        EXPECT_EQ(code, t.code) << t.line;
        EXPECT_EQ(reason, t.reason) << t.line;
    }
    for (char const* bad : {"", "HTTP/1.1", " 200 OK", "HTTP/1.1 ", "\r\n"}) {
        kerrow::buffer_range v, code, reason;
        EXPECT_THROW(kerrow::http::parse_start_line(std::string_view(bad), v, code, reason), kerrow::http::http_error)
            << bad;
    }
}

TEST(process_the_header_line, trims_values_and_joins_folded_lines) {
    rfc822_headers h;
    kerrow::http::process_the_header_line(std::string_view("Content-Type:  text/html \r\n"), h);
    kerrow::http::process_the_header_line(std::string_view("X-Long: part one\r\n"), h);
    // Leading white space marks a continuation, which is joined to the previous value with a
    // single space.
    kerrow::http::process_the_header_line(std::string_view("   part two\r\n"), h);
    kerrow::http::process_the_header_line(std::string_view("Empty:\r\n"), h);
    EXPECT_EQ(h["content-type"], "text/html");
    EXPECT_EQ(h["x-long"], "part one part two");
    EXPECT_EQ(h.count("empty"), 1u);
    EXPECT_EQ(h["empty"], "");
    // Needs an empty container: the folded line is an error only when there is no field to
    // continue.
    rfc822_headers fresh;
    for (char const* bad : {"no colon here", ": no name", "  folded first"})
        EXPECT_THROW(kerrow::http::process_the_header_line(std::string_view(bad), fresh), kerrow::http::http_error)
            << bad;
}

struct recording_receiver : kerrow::protocols::http::http_receiver_interface {
    std::string errors;
    void on_response(kerrow::protocols::http::response const&) override {}
    void on_error(std::string const& text) override { errors += text; }
};

TEST(http_receiver_interface, cancellation_defaults_to_error) {
    recording_receiver r;
    // The receiver does not override on_cancelled, so the interface's own version runs and hands
    // the text to on_error.
    static_cast<kerrow::protocols::http::http_receiver_interface&>(r).on_cancelled("gone");
    EXPECT_EQ(r.errors, "gone");
}

TEST(request, factories_set_method_and_body) {
    auto u = kerrow::net::uri::parse("http://h/x");
    EXPECT_EQ(kerrow::protocols::http::request::GET(u).method, "GET");
    auto p = kerrow::protocols::http::request::POST(u, {{"Content-Type", "text/plain"}}, "b");
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.body, "b");
    EXPECT_EQ(p.headers["content-type"], "text/plain");
    // The underscore belongs to the C++ name alone; the method text is plain DELETE.
    EXPECT_EQ(kerrow::protocols::http::request::DELETE_(u).method, "DELETE");
    EXPECT_EQ(kerrow::protocols::http::request::PUT(u, {}, "x").method, "PUT");
}

} // namespace
