// The handlerfind filter: a handler role to the path of its entry.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Each test case flattens one element against this fixed document and compares the resulting text.
// Only cg1 and cg2 have entries under /scheduler, so any other name resolves to no path. The
// studio profile redirects cg1: with gfx=cg1 and profile=/profiles/studio, the filter reads
// /profiles/studio/handlers/cg1, gets cg2 and returns /scheduler/cg2.
std::string const profiles_document = R"(<entry>
    <scheduler>
      <handler name="cg1" type="render"/>
      <handler name="cg2" type="render"/>
    </scheduler>
    <profiles>
      <entry name="studio"><entry name="handlers">
        <entry name="cg1">cg2</entry>
        <entry name="cg3"></entry>
      </entry></entry>
    </profiles>
    <show/>
  </entry>)";

struct handlerfind_case {
    char const* what;
    // Set on the item before flattening; leaving gfx out is how a case makes the handler name
    // empty.
    std::map<std::string, std::string> variables;
    std::string element;
    std::string expected;
};

TEST(handlerfind_filter, resolves_the_variable_the_profile_and_the_entry) {
    plugin_test_host host(profiles_document, {"handlerfind"});
    host.start();
    // An empty name and an unknown name end differently: cg9 is a name without an entry and gives
    // empty text whatever ignore_missing says, while an unset gfx gives the marker unless the
    // attribute is exactly "yes".
    std::vector<handlerfind_case> const cases = {
        {"a handler with an entry", {{"gfx", "cg1"}}, "<handlerfind>gfx</handlerfind>", "/scheduler/cg1"},
        {"the profile maps it to another handler",
         {{"gfx", "cg1"}, {"profile", "/profiles/studio"}},
         "<handlerfind>gfx</handlerfind>",
         "/scheduler/cg2"},
        {"an empty mapping leaves the name",
         {{"gfx", "cg2"}, {"profile", "/profiles/studio"}},
         "<handlerfind>gfx</handlerfind>",
         "/scheduler/cg2"},
        {"a profile without a mapping for it",
         {{"gfx", "cg2"}, {"profile", "/profiles/none"}},
         "<handlerfind>gfx</handlerfind>",
         "/scheduler/cg2"},
        {"a name without an entry gives nothing", {{"gfx", "cg9"}}, "<handlerfind>gfx</handlerfind>", ""},
        {"also when ignore_missing is not set",
         {{"gfx", "cg9"}},
         R"(<handlerfind ignore_missing="no">gfx</handlerfind>)",
         ""},
        {"an unset variable is reported", {}, "<handlerfind>gfx</handlerfind>", "[invalid-handler:gfx]"},
        {"unless ignore_missing is yes", {}, R"(<handlerfind ignore_missing="yes">gfx</handlerfind>)", ""},
        {"any other value still reports",
         {},
         R"(<handlerfind ignore_missing="true">gfx</handlerfind>)",
         "[invalid-handler:gfx]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The wrapping entry makes the tested element a child, so that flattening the item's
        // children runs the filter on it.
        trevo::node holder = host.insert("/show", "<entry>" + c.element + "</entry>");
        std::string const text = host.with_document([&](trevo::node) {
            item i(host.engine(), holder, host.at(host.now()));
            // The filter looks up gfx and profile while it flattens, so they must be set first.
            for (auto const& [name, value] : c.variables) i.set_variable(name, value);
            return i.flatten_children();
        });
        EXPECT_EQ(text, c.expected);
    }
}

} // namespace
} // namespace tollary::schedule::testing
