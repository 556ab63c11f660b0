/*
 * Checks how resolve_profile_handler() turns a handler name into the one that the item's profile
 * maps it to. The fixture builds a profile at /show with a small table of handlers, and each case
 * sets the item's variables and gives a name. The given name comes before the item's `plexo`
 * variable, and a name without a usable mapping comes back unchanged.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "sequencer/profile_handler.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

class profile_handler : public engine_fixture {
protected:
    void SetUp() override {
        profile = trevo::treeutil::xml_to_element(
            doc(), "<entry name='show'><entry name='handlers'><entry name='plexo_a'>plexo_7</entry>"
                   "<entry name='blank'></entry></entry></entry>");
        root->insert_before(profile, trevo::node::null);
        e = add(root, "clip");
        i = item(seq, e, at(1));
    }
    trevo::node profile, e;
    item i;
};

struct handler_case {
    char const* name;
    char const* profile;     // the item's `profile`
    char const* variable;    // the item's `plexo`
    char const* handler;     // the given name
    char const* expected;
};

class profile_handler_cases : public profile_handler, public ::testing::WithParamInterface<handler_case> {};

TEST_P(profile_handler_cases, maps_through_the_profile_table) {
    auto const& c = GetParam();
    // An empty string leaves the variable unset, so those cases test an absent variable, not an
    // empty one.
    if (*c.profile) i.set_variable("profile", c.profile);
    if (*c.variable) i.set_variable("plexo", c.variable);
    EXPECT_EQ(resolve_profile_handler(i, "plexo", c.handler), c.expected);
}

// In given_name_mapped the variable says other, but the given plexo_a is what gets looked up, so
// plexo_7 comes out. An empty table entry counts as no mapping: blank stays blank.
INSTANTIATE_TEST_SUITE_P(
    cases, profile_handler_cases,
    ::testing::Values(handler_case{"variable_mapped", "/show", "plexo_a", "", "plexo_7"},
                      handler_case{"given_name_mapped", "/show", "other", "plexo_a", "plexo_7"},
                      handler_case{"unmapped_name_kept", "/show", "plexo_b", "", "plexo_b"},
                      handler_case{"empty_mapping_keeps_name", "/show", "blank", "", "blank"},
                      handler_case{"no_profile_keeps_name", "", "plexo_a", "", "plexo_a"},
                      handler_case{"missing_profile_keeps_name", "/nowhere", "plexo_a", "", "plexo_a"},
                      handler_case{"no_name_gives_empty", "/show", "", "", ""}),
    [](auto const& info) { return info.param.name; });

} // namespace
} // namespace tollary::schedule::testing
