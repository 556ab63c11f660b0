// The cuecard_path filter: the path of an item's playlist entry, or of the
// nearest earlier entry made from one of a list of templates.

#include <gtest/gtest.h>

#include <string>

#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

char const* const playlist = R"(<entry>
  <library><element name="lib_b"><entry name="master_template">/t/b</entry></element></library>
  <playlist name="pl"><elements>
    <element name="e1"><entry name="master_template">/t/deep/a</entry></element>
    <element name="e2"><entry name="master_template">/t/b</entry></element>
    <video name="v"/>
    <ref name="r">/library/lib_b</ref>
    <element name="e3"><entry name="master_template">/t/c</entry></element>
    <element name="e4"><entry name="master_template">/t/a</entry></element>
  </elements></playlist>
  <scratch/>
</entry>)";

struct cuecard_path_test : ::testing::Test {
    plugin_test_host host{playlist, {"cuecard_path"}};

    void SetUp() override { host.start(); }

    // The filter, flattened below an item of the entry (marked as playlist
    // entry when `marked`).
    std::string flatten(std::string const& entry, std::string const& attribute, bool marked = true) {
        trevo::node const holder =
            host.insert("/scratch", attribute.empty() ? "<entry><cuecard_path/></entry>"
                                                      : "<entry><cuecard_path previous_sibling_with_template_id=\"" +
                                                            attribute + "\"/></entry>");
        return host.with_document([&](trevo::node root) {
            trevo::node const e = trevo::treeutil::get_entry(root, entry);
            if (marked) e->set_component("cuecard", std::make_shared<kerrow::body_shell<int>>(0));
            item const parent(host.engine(), e, host.at(host.now()));
            item const below(parent, holder);
            std::string text = below.flatten_children();
            e->remove_component("cuecard");
            return text;
        });
    }
};

TEST_F(cuecard_path_test, gives_the_entry_or_its_nearest_matching_previous_sibling) {
    std::string const e4 = "/pl/elements/e4";
    struct {
        char const* attribute;
        char const* result;
    } const cases[] = {
        {"", "/pl/elements/e4"},
        // The nearest first, whatever the order of the list.
        {"b a", "/pl/elements/r"},
        {"a,b", "/pl/elements/r"},
        {"a, b", "/pl/elements/r"},
        {"a", "/pl/elements/e1"},
        {"c", "/pl/elements/e3"},
        {"c,,  a", "/pl/elements/e3"},
        // A template id that is a path matches on its last part only.
        {"deep/a", ""},
        {"x", ""},
        {", ,", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(flatten(e4, c.attribute), c.result) << c.attribute;
    // A later sibling is never returned.
    EXPECT_EQ(flatten("/pl/elements/e2", "c"), "");
}

TEST_F(cuecard_path_test, without_a_playlist_entry_gives_nothing) {
    EXPECT_EQ(flatten("/pl/elements/e4", "", false), "");
    EXPECT_EQ(flatten("/pl/elements/e4", "a", false), "");
}

} // namespace
} // namespace tollary::schedule::testing
