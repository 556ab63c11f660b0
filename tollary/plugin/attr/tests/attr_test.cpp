// The attr filter: an attribute of an entry, or of the nearest ancestor.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The walk upwards depends on where the attributes sit: `slot` has neither `layer` nor `colour`,
// `page` has a `layer` but an empty `colour`, and only `show` has a `colour` with a value.
std::string const attr_document = R"(<entry>
    <show channel="A" colour="blue">
      <entry name="page" colour="" layer="3">
        <entry name="slot"/>
      </entry>
    </show>
    <clips><entry name="c1" duration="12" empty=""/></clips>
  </entry>)";

// One run of the filter: `element` is the XML of a single `attr` element, and `expected` is the
// text it flattens to.
struct attr_case {
    char const* what;
    std::string attr_path; // empty: the variable is not set
    std::string element;
    std::string expected;
};

TEST(attr_filter, reads_the_entry_at_attr_path_or_walks_up) {
    plugin_test_host host(attr_document, {"attr"});
    host.start();
    std::vector<attr_case> const cases = {
        {"attr_path names an entry", "/clips/c1", "<attr>duration</attr>", "12"},
        {"relative to the attr element", "../../../../../clips/c1", "<attr>duration</attr>", "12"},
        {"an attribute the entry lacks is empty, default or not", "/clips/c1", R"(<attr default="d">layer</attr>)", ""},
        {"a missing entry gives the default", "/clips/none", R"(<attr default="d">duration</attr>)", "d"},
        {"a missing entry without default gives nothing", "/clips/none", "<attr>duration</attr>", ""},
        {"without attr_path the nearest ancestor", "", "<attr>layer</attr>", "3"},
        {"an empty attribute on the way does not stop the walk", "", "<attr>colour</attr>", "blue"},
        {"nothing found up to the root", "", R"(<attr default="d">nothing</attr>)", ""},
        {"the name is the attr element's own entry name", "", "<attr>name</attr>", "attr"},
        {"or its name attribute", "", R"(<attr name="mine">name</attr>)", "mine"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The `attr` element sits in a new entry below `slot`, so its ancestors are that entry,
        // `slot`, `page`, `show` and the root. That is why the relative case needs five `..` steps
        // to reach the root before going down to `clips`. Another level here would break that
        // path.
        trevo::node holder = host.insert("/show/page/slot", "<entry>" + c.element + "</entry>");
        std::string const text = host.with_document([&](trevo::node) {
            // The item stands for the holder and not for the `attr` element. Flattening its
            // children is what calls the filter, which then sees the variable set on this parent
            // item.
            item i(host.engine(), holder, host.at(host.now()));
            if (!c.attr_path.empty()) i.set_variable("attr_path", c.attr_path);
            return i.flatten_children();
        });
        EXPECT_EQ(text, c.expected);
    }
}

} // namespace
} // namespace tollary::schedule::testing
