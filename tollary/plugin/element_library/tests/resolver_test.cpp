// Element id resolvers and command maps.

#include <gtest/gtest.h>

#include "element_library/command_map.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/errors.hpp"
#include "test_support.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

// The document holds a named target, a short guid and three refs, so each resolver meets a plain
// element, a fallback and a dead end.
TEST(id_resolvers, attribute_subpath_and_eight_chars) {
    test_document d(R"(<entry><show name="s"><group name="g"><element name="a" guid="0123456789"/></group>
        <element name="five" guid="12345"/><ref>/s/g/a</ref><ref name="named">/s/g/a</ref><ref>/nowhere</ref></show></entry>)");
    auto const name = make_name_attribute_id_resolver();
    EXPECT_NE(name, make_name_attribute_id_resolver()) << "a new one on every call";
    attribute_id_resolver const guid("guid");
    // This resolver wraps another one and cuts its result: the guid "0123456789" becomes
    // "01234567", while "12345" is shorter than eight characters and comes back whole.
    eight_chars_id_resolver const cut(std::make_shared<attribute_id_resolver>("guid"));
    subpath_id_resolver const below(d.at("/s"));

    EXPECT_EQ(name->get_id(d.at("/s/g/a")), "a");
    EXPECT_EQ(guid.get_id(d.at("/s/g/a")), "0123456789");
    EXPECT_EQ(cut.get_id(d.at("/s/g/a")), "01234567");
    EXPECT_EQ(cut.get_id(d.at("/s/five")), "12345");
    // The base itself has the empty subpath. An element below it gets its path without the base
    // and the slash after it, so /s/g/a under /s gives "g/a".
    EXPECT_EQ(below.get_id(d.at("/s")), "");
    EXPECT_EQ(below.get_id(d.at("/s/g/a")), "g/a");

    // Two of the three refs have no name, so they are gathered by walking the siblings. Document
    // order fixes the indexes: unnamed, named, dangling.
    std::vector<trevo::node> refs;
    for (trevo::node c = d.at("/s")->first_child(); c; c = c->next_sibling())
        if (c->name() == "ref") refs.push_back(c);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(guid.get_id(refs[0]), "0123456789") << "an unset attribute of a ref is the target's";
    // The ref's own name wins over the target's name "a"; the target is asked only for what the
    // ref leaves unset.
    EXPECT_EQ(name->get_id(refs[1]), "named");
    EXPECT_EQ(guid.get_id(refs[2]), "") << "a ref that leads nowhere";
}

TEST(id_resolvers, subpath_outside_the_base) {
    test_document d(R"(<entry><show name="s"/><element name="out"/></entry>)");
    // The exception is caught by hand because its whole text is checked, down to the final
    // newline. ADD_FAILURE covers the case where nothing is thrown.
    try {
        subpath_id_resolver(d.at("/s")).get_id(d.at("/out"));
        ADD_FAILURE();
    } catch (element_collection_error const& e) {
        EXPECT_STREQ(e.what(), "Trevo Structure Error: Trying to resolve id of element \"out\" which is not under "
                               "the base element \"/s\".\n");
    }
    EXPECT_THROW(subpath_id_resolver(trevo::node()).get_id(d.at("/out")), element_collection_error)
        << "an empty base holds nothing";
}

TEST(command_maps, actions_to_commands) {
    qor_action_command_map m;
    EXPECT_EQ(m.get_commands("take"), std::vector<std::string>{"take"}) << "an unknown action is its own command";
    // The list given for "noop" has no effect: the lookup stays empty even after {"take"} was set.
    m.set_commands("noop", {"take"});
    EXPECT_TRUE(m.get_commands("noop").empty()) << "noop stays empty";
    m.set_commands("cue", {"read", "cue"});
    m.set_commands("cue", {"prepare", "cue"});
    EXPECT_EQ(m.get_commands("cue"), (std::vector<std::string>{"prepare", "cue"})) << "the second list replaces";
    // An empty list is a real entry. Without it "out" would be unknown and would map to {"out"}.
    m.set_commands("out", {});
    EXPECT_TRUE(m.get_commands("out").empty());
}

TEST(collection_builder, starts_with_the_logger_only) {
    auto const logger = std::make_shared<kerrow::line_logger>("x");
    element_collection_builder const b(logger);
    EXPECT_EQ(b.logger, logger);
    EXPECT_FALSE(b.commands);
    EXPECT_FALSE(b.filter);
    EXPECT_FALSE(b.id_resolver);
    EXPECT_FALSE(b.traversal_decider);
}

} // namespace
} // namespace tollary::plugin
