// The var plug-in: item variables in flattened text, and a do-nothing actor.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

struct var_case {
    char const* what;
    std::map<std::string, std::string> variables;
    std::string content;
    std::string expected;
};

TEST(var_filter, gives_the_variable_else_the_default) {
    plugin_test_host host("<entry><show/></entry>", {"var"});
    host.start();
    std::vector<var_case> const cases = {
        {"a set variable", {{"title", "News"}}, "<var>title</var>", "News"},
        {"a set variable wins over the default", {{"title", "News"}}, R"(<var default="none">title</var>)", "News"},
        {"an unset variable gives the default", {}, R"(<var default="none">title</var>)", "none"},
        {"an empty variable gives the default", {{"title", ""}}, R"(<var default="none">title</var>)", "none"},
        {"without a default the empty text", {}, "<var>title</var>", ""},
        {"an empty name gives the default", {{"title", "News"}}, R"(<var default="d"/>)", "d"},
        {"the name is flattened first",
         {{"which", "title"}, {"title", "News"}},
         "[<var><var>which</var></var>]",
         "[News]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        trevo::node holder = host.insert("/show", "<entry>" + c.content + "</entry>");
        std::string const text = host.with_document([&](trevo::node) {
            item i(host.engine(), holder, host.at(host.now()));
            for (auto const& [name, value] : c.variables) i.set_variable(name, value);
            return i.flatten_children();
        });
        EXPECT_EQ(text, c.expected);
    }
}

TEST(var_filter, finds_variables_of_enclosing_items) {
    plugin_test_host host(
        "<entry><show><entry name=\"outer\"><entry name=\"inner\"><var>v</var></entry></entry></show></entry>",
        {"var"});
    host.start();
    std::string const text = host.with_document([&](trevo::node root) {
        item outer(host.engine(), trevo::treeutil::get_entry(root, "/show/outer"), host.at(0));
        outer.set_variable("v", "from outside");
        item inner(outer, trevo::treeutil::get_entry(root, "/show/outer/inner"));
        return inner.flatten_children();
    });
    EXPECT_EQ(text, "from outside");
}

TEST(var_actor, exists_from_start_up_and_scheduling_it_does_nothing) {
    plugin_test_host host(R"(<entry><logic><entry name="init"><var name="v">x</var></entry></logic></entry>)", {"var"});
    host.start();
    host.with_document([&](trevo::node) {
        EXPECT_TRUE(host.engine().impl().actor_type_exists("var"));
        EXPECT_TRUE(host.engine().impl().filter_type_exists("var"));
    });
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/logic/init/v", "status"), "");
    EXPECT_EQ(host.attribute("/scheduler/var", "status"), "");
    EXPECT_EQ(host.text("/logic/init/v"), "x");
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
