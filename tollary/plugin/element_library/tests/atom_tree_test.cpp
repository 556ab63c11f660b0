#include "element_library/atom_tree.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::atom_tree;
using tollary::plugin::testing::test_document;
namespace timecode = tollary::timecode;
namespace trevo = tollary::trevo;

namespace {

char const* const ATOM = "http://www.w3.org/2005/Atom";
char const* const EXT = "http://www.morvane.com/schema/atom-ext";

std::string const ITEMS = R"(<entry><payload name="p" xmlns:a="http://www.w3.org/2005/Atom")"
                          R"( xmlns:e="http://www.morvane.com/schema/atom-ext")"
                          R"( xmlns:o="http://www.morvane.com/schema/morvane-atom-ext">)"
                          R"(<a:entry><a:title>First</a:title><e:quenbydbid>11</e:quenbydbid><e:start>00:00:01:00</e:start>)"
                          R"(<e:duration>12</e:duration></a:entry>)"
                          R"(<a:entry><a:title>No id</a:title><e:quenbydbid></e:quenbydbid></a:entry>)"
                          R"(<a:entry><a:title>Old</a:title><o:quenbydbid>22</o:quenbydbid><o:duration>8</o:duration></a:entry>)"
                          R"(<a:entry><e:quenbydbid>33</e:quenbydbid><e:duration>soon</e:duration></a:entry>)"
                          R"(<a:entry><o:quenbydbid>old</o:quenbydbid><e:quenbydbid>44</e:quenbydbid></a:entry>)"
                          R"(<x:entry/><entry/></payload>)"
                          R"(<plain name="q"><entry/></plain>)"
                          R"(<other name="r" xmlns="urn:other"><entry/></other>)"
                          R"(<target name="t"/></entry>)";

} // namespace

TEST(atom_tree, prefixes_resolve_only_when_declared) {
    test_document d(ITEMS);
    auto p = d.at("/p");
    ASSERT_TRUE(p);
    // Five prefixed ones and the unprefixed one (no default namespace in
    // scope); the undeclared prefix x is not found.
    EXPECT_EQ(find_children_named(p, "entry", ATOM).size(), 6u);
    EXPECT_TRUE(find_children_named(p, "entry", "urn:nothing").size() == 1u) << "only the unprefixed one";
    EXPECT_TRUE(has_atom_entry(p));
    EXPECT_TRUE(has_atom_entry(d.at("/q"))) << "unprefixed, no default namespace in scope";
    EXPECT_FALSE(has_atom_entry(d.at("/r"))) << "the default namespace is another one";
    EXPECT_FALSE(has_atom_entry(d.at("/t")));
    auto first = find_first_child_named(p, "entry", ATOM);
    EXPECT_EQ(trevo::treeutil::simple_flatten(find_first_child_named(first, "title", ATOM)), "First");
    EXPECT_FALSE(find_first_child_named(first, "title", EXT));
}

TEST(atom_tree, older_extension_namespace_only_as_fallback) {
    test_document d(ITEMS);
    auto entries = find_children_named(d.at("/p"), "entry", ATOM);
    EXPECT_EQ(trevo::treeutil::simple_flatten(find_atom_ext_child(entries[2], "quenbydbid")), "22");
    EXPECT_EQ(trevo::treeutil::simple_flatten(find_atom_ext_child(entries[4], "quenbydbid")), "44");
    EXPECT_FALSE(find_atom_ext_child(entries[0], "nothing"));
}

TEST(atom_tree, entry_references_with_a_cap) {
    test_document d(ITEMS);
    append_entry_references(d.at("/p"), d.at("/t"), "B", timecode::make_duration("10", 25));
    auto refs = d.at("/t")->children();
    ASSERT_EQ(refs.size(), 4u); // empty or missing ids are skipped
    struct row {
        char const* id;
        char const* description;
        char const* timecode;
        char const* take;
    } const rows[] = {
        {"11", "First", "00:00:01:00", "10.000"},
        {"22", "Old", "", "8.000"},
        {"33", "", "", "soon"},
        {"44", "", "", ""}, // no duration: refused, copied
    };
    for (std::size_t i = 0; i < 4; ++i) {
        trevo::node ref(refs[i]);
        EXPECT_EQ(ref->name(), "ref");
        EXPECT_EQ(trevo::treeutil::simple_flatten(ref), std::string("/external/quenbydb/elements/") + rows[i].id);
        EXPECT_EQ(ref->get_attribute("description"), rows[i].description);
        EXPECT_EQ(ref->get_attribute("channel"), "B");
        EXPECT_EQ(ref->get_attribute("timecode"), rows[i].timecode);
        EXPECT_EQ(ref->get_attribute("take_duration"), rows[i].take) << rows[i].id;
    }
}

TEST(atom_tree, entry_references_without_a_cap_copy_the_duration) {
    test_document d(ITEMS);
    append_entry_references(d.at("/p"), d.at("/t"), "", std::nullopt);
    auto refs = d.at("/t")->children();
    ASSERT_EQ(refs.size(), 4u);
    EXPECT_EQ(refs[0]->get_attribute("take_duration"), "12");
    EXPECT_EQ(refs[2]->get_attribute("take_duration"), "soon");
    EXPECT_FALSE(entry_reference(d.at("/t")));
}

TEST(atom_tree, duration_seconds_text) {
    struct row {
        timecode::duration d;
        char const* text;
    } const rows[] = {
        {timecode::duration(1, 25), "0.040"},
        {timecode::duration(1500000001, 1e9), "1.501"},
        {timecode::duration(19996, 10000), "2.000"},
        {timecode::duration(0, 25), "0.000"},
        {timecode::duration(90000, 25), "3600.000"},
        {timecode::duration(-1, 25), "-0.040"},
    };
    for (auto const& r : rows) EXPECT_EQ(duration_seconds_text(r.d), r.text);
}

TEST(atom_tree, an_outside_database_id_names_one_entry) {
    test_document d(R"(<entry><payload name="p" xmlns:a="http://www.w3.org/2005/Atom")"
                    R"( xmlns:e="http://www.morvane.com/schema/atom-ext">)"
                    R"(<a:entry><e:quenbydbid>a/../../b</e:quenbydbid></a:entry>)"
                    R"(<a:entry><e:quenbydbid>..</e:quenbydbid></a:entry>)"
                    R"(<a:entry><e:quenbydbid>.</e:quenbydbid></a:entry></payload></entry>)");
    auto const entries = find_children_named(d.at("/p"), "entry", ATOM);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(trevo::treeutil::simple_flatten(entry_reference(entries[0])),
              "/external/quenbydb/elements/a_SLASH_.._SLASH_.._SLASH_b");
    EXPECT_FALSE(entry_reference(entries[1]));
    EXPECT_FALSE(entry_reference(entries[2]));
}
