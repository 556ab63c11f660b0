/*
 * Checks how reply lines are cut into fields, how a clip name becomes a single entry name, and how
 * the resolver relies on that encoding to look clips up in a list. The resolver works on a small
 * test document, without a server.
 */
#include <gtest/gtest.h>

#include "locked_xml_document.hpp"
#include "mvcp/reply_fields.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::mvcp;
namespace tu = tollary::trevo::treeutil;

TEST(mvcp_reply_fields, lines_split_into_fields) {
    // Blanks separate fields, a tab does not. A quote closes a field only before a blank or the
    // line's end, so "in"ner" x gives in"ner and x, and an unclosed quote stays in the text. A
    // lone Latin-1 byte E9 becomes C3 A9 in UTF-8, while C3 A9 is kept.
    struct { std::string line; std::vector<std::string> fields; } const cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"  lead trail  ", {"lead", "trail"}},
        {"tab\tinside x", {"tab\tinside", "x"}},
        {"\"with blank\" next", {"with blank", "next"}},
        {"\"\" empty", {"", "empty"}},
        {"\"in\"ner\" x", {"in\"ner", "x"}},
        {"\"open quote x", {"\"open", "quote", "x"}},
        {"\"end\"", {"end"}},
        {"", {}},
        {"\xE9t\xE9 \"caf\xE9\"", {"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"}},
        {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
    };
    for (auto const& c : cases) EXPECT_EQ(split_fields(c.line), c.fields) << c.line;
}

TEST(mvcp_reply_fields, clip_names_become_one_entry_name) {
    EXPECT_EQ(encode_clip_name("news/intro#2"), "news%2Fintro%232");
    // The percent sign is encoded too, so a name that already holds %2F cannot be mistaken for an
    // encoded slash.
    EXPECT_EQ(encode_clip_name("50%"), "50%25");
    EXPECT_EQ(encode_clip_name("plain name"), "plain name");
    // A name that is a path step is encoded whole; dots elsewhere stay.
    EXPECT_EQ(encode_clip_name("."), "%2E");
    EXPECT_EQ(encode_clip_name(".."), "%2E%2E");
    EXPECT_EQ(encode_clip_name("..."), "...");
    EXPECT_EQ(encode_clip_name("a..b"), "a..b");
    EXPECT_EQ(encode_clip_name(""), "");
}

TEST(mvcp_clip_resolver, the_list_is_found_by_its_setting_and_cached) {
    trevo_test::test_document doc(
        "<entry><entry name='scheduler'><entry name='mvcp1'/><entry name='mvcp2'>"
        "<entry name='cliplist_path'>/external/mvcp/clips</entry></entry></entry></entry>");
    mvcp_clip_resolver first(doc.at("/scheduler/mvcp1"));
    // The document gave mvcp1 no such setting; building the resolver added it, with a path below
    // its own entry.
    EXPECT_EQ(tu::simple_flatten(doc.at("/scheduler/mvcp1/cliplist_path")), "/scheduler/mvcp1/clips");
    // Asking for the existing list does not create it; clip_list does, and the node is then the
    // same for both.
    EXPECT_FALSE(first.existing_clip_list());
    auto const list = first.clip_list();
    EXPECT_EQ(tu::path(list), "/scheduler/mvcp1/clips");
    EXPECT_EQ(list->get_attribute("backing"), "transient");
    EXPECT_EQ(first.existing_clip_list(), list);

    mvcp_clip_resolver second(doc.at("/scheduler/mvcp2"));
    EXPECT_EQ(tu::path(second.clip_list()), "/external/mvcp/clips");

    auto clip = doc.doc->create_element("video");
    clip->set_attribute("name", encode_clip_name("a/b"));
    list->insert_before(clip, tollary::trevo::node::null);
    // The lookup encodes the name itself, so "a/b" finds the entry named a%2Fb.
    EXPECT_EQ(first.find_clip("a/b"), clip);
    EXPECT_FALSE(first.find_clip("a"));
    // Names are never paths.
    EXPECT_FALSE(first.find_clip(".."));
    EXPECT_FALSE(first.find_clip("."));
    EXPECT_FALSE(first.find_clip(""));
}
