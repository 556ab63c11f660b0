// Base URIs behind reverse proxies and request URIs under them.

#include "webhall_core/forwarded.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tollary::plugin::webhall;
using kerrow::net::URI;

TEST(forwarded, grammars) {
    EXPECT_EQ(parse_prefix_list("a, b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_prefix_list("\"/app\""), (std::vector<std::string>{"/app"}));
    EXPECT_EQ(parse_prefix_list("\"a\\\"b\""), (std::vector<std::string>{"a\"b"}));
    EXPECT_FALSE(parse_prefix_list("/app"));
    EXPECT_FALSE(parse_prefix_list(""));
    EXPECT_FALSE(parse_prefix_list("a,"));
    EXPECT_FALSE(parse_prefix_list("\"open"));
    using pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_forwarded_list("proto=https;host=x"), (pairs{{"proto", "https"}, {"host", "x"}}));
    EXPECT_EQ(parse_forwarded_list("for=a;;host=x"), (pairs{{"for", "a"}, {"host", "x"}}));
    EXPECT_EQ(parse_forwarded_list("host=x, ,host=y"), (pairs{{"host", "x"}, {"host", "y"}}));
    EXPECT_EQ(parse_forwarded_list("prefix=\"/a/b\""), (pairs{{"prefix", "/a/b"}}));
    EXPECT_FALSE(parse_forwarded_list("host = x"));
    EXPECT_FALSE(parse_forwarded_list("host=x;"  "=y"));
    EXPECT_FALSE(parse_forwarded_list("prefix=/a"));
}

TEST(forwarded, base_uri_cases) {
    URI const server("http://server:8580");
    struct row {
        char const* name;
        base_uri_fields fields;
        std::optional<URI> rewrite;
        char const* expected;
    };
    std::vector<row> const rows = {
        {"no host, origin form", {std::nullopt, "/x", {}, {}, {}, {}}, {}, "http://server:8580/"},
        {"empty host counts as absent", {"", "/x", {}, {}, {}, {}}, {}, "http://server:8580/"},
        {"absolute target", {std::nullopt, "http://abs:1/x", {}, {}, {}, {}}, {}, "http://abs:1/"},
        {"host", {"h:9", "/x", {}, {}, {}, {}}, {}, "http://h:9/"},
        {"x-forwarded proto and host", {"h", "/", "https", "proxy", {}, {}}, {}, "https://proxy/"},
        {"x-forwarded proto that is no scheme", {"h", "/", "http://", {}, {}, {}}, {}, "http://h/"},
        {"empty x-forwarded proto", {"h", "/", "", {}, {}, {}}, {}, "http://h/"},
        {"x-forwarded proto list", {"h", "/", "https, http", {}, {}, {}}, {}, "http://h/"},
        {"forwarded proto that is no scheme", {"h", "/", {}, {}, {}, {"proto=\"a b\""}}, {}, "http://h/"},
        {"scheme characters", {"h", "/", "svn+ssh.1-x", {}, {}, {}}, {}, "svn+ssh.1-x://h/"},
        {"unquoted prefix is refused", {"h", "/", {}, {}, {"/app"}, {}}, {}, "http://h/"},
        {"quoted prefix", {"h", "/", {}, {}, {"\"/app\""}, {}}, {}, "http://h/app/"},
        {"prefix list", {"h", "/", {}, {}, {"a, b"}, {}}, {}, "http://h/a/b/"},
        {"later forwarded host wins", {"h", "/", {}, {}, {}, {"proto=https;host=one", "host=two"}}, {},
         "https://two/"},
        {"forwarded prefix replaces x-forwarded", {"h", "/", {}, {}, {"a"}, {"prefix=b;prefix=c"}}, {},
         "http://h/b/c/"},
        {"other case pair names ignored", {"h", "/", {}, {}, {}, {"Proto=https;HOST=x"}}, {}, "http://h/"},
        {"rewrite wins", {"h", "/", "https", "proxy", {"a"}, {}}, URI("http://fixed:1/base"), "http://fixed:1/base/"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(compute_base_uri(r.fields, server, r.rewrite, nullptr).string(), r.expected) << r.name;
}

TEST(forwarded, request_uri_collapses_slashes) {
    URI const base("http://h/app/");
    EXPECT_EQ(compute_request_uri("//a///b?x=1", URI("http://h/")).string(), "http://h/a/b?x=1");
    EXPECT_EQ(compute_request_uri("/a", base).string(), "http://h/app/a");
    EXPECT_EQ(compute_request_uri("", URI("http://h/")).string(), "http://h/");
}

} // namespace
