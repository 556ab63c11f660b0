/*
 * Pins down two URI types and the percent-encoding functions by their text forms. The lower-case
 * uri is split by a table of texts and rendered back, while the upper-case URI is checked by its
 * components, by appending paths and by setting a query. The pct tests compare the library with a
 * small encoder written here and then decode the result again. No state is shared between the
 * tests, so their order does not matter.
 */
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <gtest/gtest.h>

namespace {

using kerrow::net::uri;

// One text and the parts it must split into. The path keeps the query with it, and port 0 means
// that the text names no port.
struct uri_case {
    char const* text;
    char const* scheme;
    char const* host;
    char const* path;
    int port;
};

class uri_parse : public testing::TestWithParam<uri_case> {};

TEST_P(uri_parse, splits_and_renders_back) {
    auto const& c = GetParam();
    uri u = uri::parse(c.text);
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.port, c.port);
    // The round trip also shows that port 0 adds no ":0" and that an empty scheme adds no "://".
    EXPECT_EQ(u.string(), c.text);
}

// The less obvious rows: a query may follow the host without a slash, the colons inside [::1] do
// not start a port, user:pw@ stays part of the host so that only the colon after h counts, and a
// "://" inside a query makes no scheme.
INSTANTIATE_TEST_SUITE_P(
    cases, uri_parse,
    testing::Values(uri_case{"http://example.com:8080/a/b?x=1&y=2", "http", "example.com", "/a/b?x=1&y=2", 8080},
                    uri_case{"https://example.com", "https", "example.com", "", 0},
                    uri_case{"http://h?q=1", "http", "h", "?q=1", 0},
                    uri_case{"http://[::1]:81/x", "http", "[::1]", "/x", 81},
                    uri_case{"http://[::1]/x", "http", "[::1]", "/x", 0},
                    uri_case{"http://user:pw@h:99/", "http", "user:pw@h", "/", 99},
                    uri_case{"/just/a/path?u=http://x", "", "", "/just/a/path?u=http://x", 0},
                    uri_case{"", "", "", "", 0}));

TEST(uri, ports_that_are_no_numbers_throw_with_the_whole_text) {
    // In turn: a letter, nothing after the colon, a sign, one more than the 16-bit maximum 65535,
    // and a digit followed by a letter, which a parser that stops at the first non-digit would
    // take for port 8.
    for (char const* text : {"http://h:x/", "http://h:/", "http://h:-1/", "http://h:65536/", "http://h:8o/"}) {
        try {
            uri::parse(text);
            // Reached only when parse did not throw; without it an accepted text would pass
            // unnoticed.
            ADD_FAILURE() << text;
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid port number from ") + text + ".");
        }
    }
}

TEST(uri, text_form_leaves_out_empty_scheme_and_zero_port) {
    // Without a scheme the "://" goes too, and what is left starts with the host.
    EXPECT_EQ(uri("", "host", "/p", 0).string(), "host/p");
    EXPECT_EQ(kerrow::net::uri_to_string(uri("http", "h", "/p", 8)), "http://h:8/p");
    EXPECT_TRUE(uri().empty());
    EXPECT_EQ(uri().string(), "");
}

TEST(URI, generic_components) {
    kerrow::net::URI u("http://u@host:81/a%2Fb/c?x=1&y#frag");
    EXPECT_TRUE(u.has_scheme());
    EXPECT_TRUE(u.has_authority());
    EXPECT_EQ(u.get_scheme(), "http");
    EXPECT_EQ(u.get_authority(), "u@host:81");
    // Unlike uri above, whose host keeps user:pw@, this type leaves the user part out of the host.
    // The port is text here, not a number.
    EXPECT_EQ(u.get_host(), "host");
    EXPECT_EQ(u.get_port(), "81");
    // The path comes back still encoded; once decoded, the %2F could not be told from a separator.
    EXPECT_EQ(u.get_path(), "/a%2Fb/c");
    EXPECT_EQ(u.get_query(), "x=1&y");
    EXPECT_EQ(u.get_fragment(), "frag");
    EXPECT_EQ(u.string(), "http://u@host:81/a%2Fb/c?x=1&y#frag");

    kerrow::net::URI rel("/only/path");
    EXPECT_FALSE(rel.has_scheme());
    EXPECT_FALSE(rel.has_authority());
    EXPECT_FALSE(rel.has_query());
    EXPECT_EQ(rel.get_path(), "/only/path");

    kerrow::net::URI none;
    EXPECT_EQ(none.string(), "");
    EXPECT_TRUE(none.empty());
}

TEST(URI, path_append_puts_one_slash_between) {
    kerrow::net::URI base("http://h/api");
    // The four joins meet with no slash, with one, with two, and with a base that has no path at
    // all.
    EXPECT_EQ((base / "x").string(), "http://h/api/x");
    EXPECT_EQ((base / "/x").string(), "http://h/api/x");
    EXPECT_EQ((kerrow::net::URI("http://h/api/") / "/x").string(), "http://h/api/x");
    EXPECT_EQ((kerrow::net::URI("http://h") / "x").string(), "http://h/x");
    kerrow::net::URI q("http://h/p");
    q.query("a=1");
    EXPECT_TRUE(q.has_query());
    EXPECT_EQ(q.string(), "http://h/p?a=1");
    // The new segment goes to the end of the path, in front of the query, not to the end of the
    // whole text.
    EXPECT_EQ((q / "more").string(), "http://h/p/more?a=1");
}

TEST(URI, query_map_decodes_names_and_values) {
    // Splitting at "&" gives six pieces; the empty one between "&&" is dropped, which leaves five.
    // "+" decodes to a space just as %20 does, a name without "=" gets an empty value, and %zz is
    // no valid escape and stays as it is.
    auto m = kerrow::net::get_query_map("a=1&b=x%20y+z&flag&a=2&&c=%zz");
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m.find("a")->second, "1");
    EXPECT_EQ(m.count("a"), 2u);
    EXPECT_EQ(m.find("b")->second, "x y z");
    EXPECT_EQ(m.find("flag")->second, "");
    EXPECT_EQ(m.find("c")->second, "%zz");
}

TEST(pct, encode_and_decode_are_inverse) {
    std::string all;
    // Covers the zero byte and the bytes above 127, which are negative where char is signed.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    auto encoded = kerrow::pct_encode(all);
    EXPECT_EQ(encoded.find('/'), std::string::npos);
    EXPECT_EQ(kerrow::pct_decode(encoded), all);
    EXPECT_EQ(kerrow::pct_encode("a/b%c d"), "a%2Fb%25c%20d");
    // A second argument replaces the usual set: only the characters listed in it are encoded, so
    // the space and the slash stay.
    EXPECT_EQ(kerrow::pct_encode("50% off/now", "%"), "50%25 off/now");
    // Hex digits count in either case: 41, 4a and 4A give A, J and J. "%g1" and the lone "%" at
    // the end are not complete escapes and pass through unchanged.
    EXPECT_EQ(kerrow::pct_decode("%41%4a%4A%g1%"), "AJJ%g1%");
}

// Every byte, alone and among others, comes out as itself or as %XX
// (upper-case digits), and nothing else is written.
TEST(pct, every_byte_is_kept_or_written_as_three_characters) {
    auto reference = [](std::string_view text, auto kept) {
        std::string out;
        char const* const digits = "0123456789ABCDEF";
        for (char ch : text) {
            // Unsigned, so that the shift and the mask give indexes from 0 to 15: 0xE9 takes
            // digits 14 and 9 and becomes %E9. A negative char would index outside the table.
            auto c = static_cast<unsigned char>(ch);
            if (kept(c)) {
                out += ch;
            } else {
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
        return out;
    };
    auto unreserved = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    // "%" is not in this list, so a path that is already encoded gets encoded a second time.
    auto in_path = [&](unsigned char c) {
        return unreserved(c) || std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    };
    auto not_special = [](unsigned char c) { return c != '%' && c != ' '; };
    std::string all;
    for (int c = 0; c < 256; ++c) {
        std::string const one(1, static_cast<char>(c));
        // Puts the byte between two kept letters, then twice in a row at the end of the text.
        std::string const among = "a" + one + "b" + one + one;
        all += one;
        for (std::string const& text : {one, among}) {
            SCOPED_TRACE(c);
            EXPECT_EQ(kerrow::pct_encode(text), reference(text, unreserved));
            EXPECT_EQ(kerrow::pct_encode_path(text), reference(text, in_path));
            EXPECT_EQ(kerrow::pct_encode(text, "% "), reference(text, not_special));
        }
    }
    EXPECT_EQ(kerrow::pct_encode(all), reference(all, unreserved));
    EXPECT_EQ(kerrow::pct_encode(""), "");
    EXPECT_EQ(kerrow::pct_encode_path(""), "");
}

// Outside ids as one entry name: no "/", no "." or ".." name, and the same
// id back after unescaping.
// A tree path as a URI path: segments encoded, the slashes kept, and
// decoding gives the path back for every byte.
TEST(pct, paths_keep_their_separators) {
    // The "%" of the input becomes %25, so decoding gives back the literal "%2F" and not a new
    // slash.
    EXPECT_EQ(kerrow::pct_encode_path("/storage/my team/x%2Fy"), "/storage/my%20team/x%252Fy");
    EXPECT_EQ(kerrow::pct_encode_path("/a:b@c/d;e=f,g+h/caf\xc3\xa9?#[]"), "/a:b@c/d;e=f,g+h/caf%C3%A9%3F%23%5B%5D");
    std::string all;
    // Leaves out the zero byte, whose path encoding the test above covers.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string const encoded = kerrow::pct_encode_path(all);
    // "%" is missing from this list because every escape starts with it.
    EXPECT_EQ(encoded.find_first_of(" \"<>?#[]\\^`{|}"), std::string::npos) << encoded;
    EXPECT_EQ(kerrow::pct_decode(encoded), all);
}

// Dots are escaped only when they make up the whole name "." or "..", so "..." stays and "../.."
// needs only its slash changed. "%" is escaped although the caller lists just "/"; otherwise the
// id "%2F" would unescape to a slash.
TEST(pct, url_escape_gives_one_entry_name) {
    struct row {
        char const* id;
        char const* name;
    } const rows[] = {
        {"RO1", "RO1"},         {"a/b", "a%2Fb"},       {"../..", "..%2F.."}, {".", "%2E"},
        {"..", "%2E%2E"},       {"...", "..."},          {"50%", "50%25"},     {"%2F", "%252F"},
        {"a&b c", "a&b c"},     {"", ""},
    };
    for (auto const& r : rows) {
        std::string const name = kerrow::url_escape(r.id, "/");
        EXPECT_EQ(name, r.name) << r.id;
        EXPECT_EQ(name.find('/'), std::string::npos) << r.id;
        EXPECT_EQ(kerrow::url_unescape(name), r.id) << r.id;
    }
}

} // namespace
