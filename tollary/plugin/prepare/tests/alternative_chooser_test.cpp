#include "prepare/alternative_chooser.hpp"

#include <gtest/gtest.h>

using namespace tollary::plugin::prepare;

TEST(choose_candidate, table) {
    candidate_list const two_fit{"", {{{{"concept", "a"}, {"variant", "1"}}, "/a1"},
                                      {{{"concept", "a"}, {"variant", "2"}}, "/a2"},
                                      {{{"concept", "b"}, {"variant", "1"}}, "/b1"}}};
    struct row {
        char const* what;
        candidate_list list;
        alternative_map choices, defaults;
        std::set<std::string> names;
        std::string expected;
    } rows[] = {
        {"layer alternative known nowhere: empty",
         {"layer", {{{{"layer", "front"}}, "/f"}}}, {}, {}, {}, ""},
        {"layer alternative from the defaults", {"layer", {{{{"layer", "front"}}, "/f"}}}, {}, {{"layer", "front"}}, {}, "/f"},
        {"required name known nowhere: empty", {"", {{{}, "/x"}}}, {}, {}, {"concept"}, ""},
        {"every candidate contradicts: the name comes from the defaults",
         {"", {{{{"concept", "a"}}, "/a"}, {{{"concept", "b"}}, "/b"}}}, {{"concept", "z"}}, {{"concept", "b"}}, {}, "/b"},
        {"contradiction and no default: empty",
         {"", {{{{"concept", "a"}}, "/a"}}}, {{"concept", "z"}}, {}, {}, ""},
        {"concept decides before variant", two_fit, {}, {{"concept", "b"}, {"variant", "2"}}, {}, "/b1"},
        {"concept leaves two, variant decides", two_fit, {}, {{"concept", "a"}, {"variant", "2"}}, {}, "/a2"},
        {"the layer alternative comes before variant",
         {"layer", {{{{"layer", "f"}, {"variant", "1"}}, "/f1"}, {{{"layer", "b"}, {"variant", "2"}}, "/b2"},
                    {{{"layer", "b"}, {"variant", "1"}}, "/b1"}}},
         {}, {{"layer", "b"}, {"variant", "1"}}, {}, "/b1"},
        {"a default that leaves nothing is taken back",
         two_fit, {{"concept", "a"}}, {{"variant", "9"}, {"zone", "x"}}, {}, "/a1"},
        {"ties go to the first in list order",
         {"", {{{{"x", "1"}, {"y", "1"}}, "/first"}, {{{"x", "1"}, {"z", "1"}}, "/second"}}}, {{"x", "1"}}, {}, {},
         "/first"},
        {"the exact match of current wins over one equal to the incoming choices",
         {"", {{{{"concept", "a"}}, "/a"}, {{{"concept", "a"}, {"k", "1"}}, "/ak"}, {{{"concept", "a"}, {"k", "1"}, {"m", "2"}}, "/akm"}}},
         {{"concept", "a"}, {"k", "1"}}, {{"m", "2"}}, {}, "/akm"},
        {"equal to the incoming choices beats more agreements",
         {"", {{{{"concept", "a"}}, "/a"}, {{{"concept", "a"}, {"k", "1"}}, "/ak"}, {{{"concept", "a"}, {"k", "1"}, {"m", "2"}}, "/akm"}}},
         {{"concept", "a"}, {"k", "1"}}, {{"m", "2"}, {"q", "1"}}, {}, "/ak"},
        {"a default that leaves exactly one decides",
         {"", {{{{"concept", "a"}, {"k", "1"}, {"m", "3"}}, "/akm"}, {{{"concept", "a"}, {"k", "1"}}, "/ak"},
               {{{"concept", "a"}, {"k", "1"}, {"m", "4"}}, "/akm4"}}},
         {{"concept", "a"}, {"k", "1"}}, {{"m", "9"}}, {}, "/ak"},
        {"no candidates: empty", {"", {}}, {{"concept", "a"}}, {}, {}, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        auto chosen = choose_candidate(r.list, {r.choices, {}}, {r.defaults, {}}, r.names);
        EXPECT_EQ(chosen.path, r.expected);
        if (r.expected.empty()) EXPECT_TRUE(chosen.values.empty());
    }
}

TEST(choose_candidate, helpers) {
    auto cmp = compare_alternatives({{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"a", "1"}, {"b", "9"}, {"d", "4"}});
    EXPECT_EQ(cmp.agreements, 1u);
    EXPECT_EQ(cmp.conflicts, (std::set<std::string>{"b"}));
    candidate_list list{"layer", {}};
    EXPECT_EQ(alternative_priority(list, {"zeta", "variant", "alpha", "layer", "concept"}),
              (std::vector<std::string>{"concept", "layer", "variant", "alpha", "zeta"}));
    EXPECT_EQ(alternative_priority(candidate_list{}, {"b", "a"}), (std::vector<std::string>{"a", "b"}));
}

TEST(alternative_chooser, options_in_order_and_duplicates_kept) {
    alternative_chooser chooser("");
    chooser.add_option({{{"concept", "a"}}, "/same"});
    chooser.add_option({{{"concept", "b"}}, "/same"});
    EXPECT_EQ(chooser.options().candidates.size(), 2u);
    EXPECT_EQ(chooser.choose({{"concept", "b"}}, {}, {}).values.at("concept"), "b");
}

TEST(template_alternative, table) {
    using variants = std::vector<template_variant>;
    variants const ab{{{{"concept", "A"}}, "/a"}, {{{"concept", "B"}}, "/b"}};
    struct row {
        char const* what;
        std::string name;
        variants list;
        alternative_map e, f;
        std::set<std::string> required;
        std::string expected;
    } rows[] = {
        {"name known nowhere", "layer", ab, {{"concept", "A"}}, {}, {}, ""},
        {"required key only in F", "", ab, {{"concept", "A"}}, {{"zone", "1"}}, {"zone"}, "/a"},
        {"required key nowhere", "", ab, {{"concept", "A"}}, {}, {"zone"}, ""},
        {"E picks the first", "", ab, {{"concept", "A"}}, {}, {}, "/a"},
        {"conflict taken from F", "", ab, {{"concept", "C"}}, {{"concept", "B"}}, {}, "/b"},
        {"narrowing by variant", "",
         {{{{"concept", "A"}, {"variant", "1"}}, "/a1"}, {{{"concept", "A"}, {"variant", "2"}}, "/a2"}},
         {{"concept", "A"}}, {{"variant", "2"}}, {}, "/a2"},
        {"concept before the name before variant", "layer",
         {{{{"concept", "A"}, {"layer", "f"}, {"variant", "1"}}, "/af1"},
          {{{"concept", "B"}, {"layer", "f"}, {"variant", "2"}}, "/bf2"},
          {{{"concept", "B"}, {"layer", "b"}, {"variant", "1"}}, "/bb1"}},
         {}, {{"concept", "B"}, {"layer", "b"}, {"variant", "2"}}, {}, "/bb1"},
        {"a key leaving nothing is taken back", "", ab, {}, {{"concept", "Z"}}, {}, "/a"},
        {"ties to the first", "", {{{{"x", "1"}}, "/x"}, {{{"y", "1"}}, "/y"}}, {}, {}, {}, "/x"},
        {"no conditions: the exact match of an empty S", "", {{{{"x", "1"}}, "/x"}, {{}, "/none"}}, {}, {}, {}, "/none"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        template_alternative alt(r.name);
        for (auto const& v : r.list) alt.add_variant(v);
        auto chosen = alt.choose(r.e, r.f, r.required);
        EXPECT_EQ(chosen.value, r.expected);
        if (r.expected.empty()) EXPECT_TRUE(chosen.conditions.empty());
    }
    EXPECT_EQ(template_alternative("layer").narrowing_order({"b", "variant", "layer", "a", "concept"}),
              (std::vector<std::string>{"concept", "layer", "variant", "a", "b"}));
}
