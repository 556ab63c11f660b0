// The connection settings helpers shared by the libraries and loaders.

#include <gtest/gtest.h>

#include "dbapi/settings.hpp"

namespace {

using namespace tollary::storeback;

TEST(settings, connect_strings_split_as_far_as_their_parts_go) {
    struct {
        char const* text;
        char const* user;
        char const* password;
        char const* tns;
    } const cases[] = {
        {"scott/tiger@orcl", "scott", "tiger", "orcl"},
        {"scott/tiger", "scott", "P", "T"},      // no "@": only the user
        {"scott@orcl", "U", "P", "T"},           // no "/": nothing
        {"/tiger@orcl", "", "tiger", "orcl"},    // a leading "/": empty user
        {"scott/@orcl", "scott", "", "orcl"},    // nothing between: empty password
        {"a/b/c@d@e", "a", "b/c", "d@e"},        // later "/" to the password, later "@" to the tnsname
        {"u/p@postgresql://h:5/db", "u", "p", "postgresql://h:5/db"},
        {"", "U", "P", "T"},
    };
    for (auto const& c : cases) {
        settings_map s{{"connect_string", c.text}, {"username", "U"}, {"password", "P"}, {"tnsname", "T"}};
        parse_connect_string(s);
        EXPECT_EQ(s["username"], c.user) << c.text;
        EXPECT_EQ(s["password"], c.password) << c.text;
        EXPECT_EQ(s["tnsname"], c.tns) << c.text;
    }
    settings_map none;
    parse_connect_string(none);
    EXPECT_EQ(none, (settings_map{{"connect_string", ""}})) << "an absent entry is added empty";
}

TEST(settings, language_defaults_and_character_set_parts) {
    settings_map s;
    apply_default_nls_lang(s);
    EXPECT_EQ(s["nls_lang"], "AL32UTF8");
    s["nls_lang"] = "GERMAN_GERMANY.WE8ISO8859P1";
    apply_default_nls_lang(s);
    EXPECT_EQ(s["nls_lang"], "GERMAN_GERMANY.WE8ISO8859P1");
    EXPECT_EQ(nls_charset_part("AMERICAN_AMERICA.AL32UTF8"), "AL32UTF8");
    EXPECT_EQ(nls_charset_part("AL32UTF8"), "AL32UTF8");
    EXPECT_EQ(nls_charset_part("a.b.c"), "a.b.c");
    EXPECT_EQ(nls_charset_part("a..c"), "a..c");
    EXPECT_EQ(nls_charset_part("lang."), "");
    EXPECT_EQ(nls_charset_part(""), "");
}

} // namespace
