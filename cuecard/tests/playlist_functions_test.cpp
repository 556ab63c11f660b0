// The playlist-entry functions as they answer while no entry carries an
// entry object or an attached environment.

#include <gtest/gtest.h>

#include <string>

#include "cuecard/cuecard.hpp"
#include "cuecard/playlist_functions.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::cuecard {
namespace {

using schedule::item;
using schedule::testing::plugin_test_host;
using trevo::treeutil::get_entry;

// The environment main holds the name a twice, an empty b and a c, and points to second through
// its fallback_environment attribute. The second environment repeats a with another value, adds d
// and has no fallback, so the chain ends there.
std::string const document = R"(<entry><env>
      <entry name="main" fallback_environment="/env/second"><entry name="a">1</entry><entry name="b"/>
        <entry name="a">2</entry><entry name="c">3</entry></entry>
      <entry name="second"><entry name="a">9</entry><entry name="d">4</entry></entry>
    </env><show><entry name="el"/></show></entry>)";

TEST(cuecard_placeholder, no_node_carries_an_entry_object) {
    plugin_test_host host(document);
    host.start();
    host.with_document([](trevo::node root) { EXPECT_EQ(get_cuecard(get_entry(root, "/show/el")), nullptr); });
}

TEST(extract_cuecard_env_to_context, without_an_environment_changes_nothing) {
    plugin_test_host host(document);
    host.start();
    host.with_document([&](trevo::node root) {
        // The new context has no cuecard_env_path, which is what makes the call below a no-op.
        item i = host.engine().create_context(get_entry(root, "/show/el"));
        extract_cuecard_env_to_context(get_entry(root, "/show/el"), i);
        // Looking a variable up leaves an empty value behind; nothing else is set.
        for (auto const& [name, value] : i.all_variables()) EXPECT_EQ(value, "") << name;
    });
}

TEST(extract_cuecard_env_to_context, copies_unset_variables_and_moves_to_the_fallback) {
    plugin_test_host host(document);
    host.start();
    host.with_document([&](trevo::node root) {
        trevo::node const el = get_entry(root, "/show/el");
        item i = host.engine().create_context(el);
        i.set_variable("cuecard_env_path", "/env/main");
        // Set before the extraction so that c is already taken when the environment offers 3 for
        // it.
        i.set_variable("c", "mine");
        extract_cuecard_env_to_context(el, i);
        // The first a in main sets 1; the second, with 2, then finds the variable set and is
        // skipped. The same rule lets "mine" survive for c.
        EXPECT_EQ(i.variable("a"), "1");
        EXPECT_EQ(i.variable("b"), "");
        EXPECT_EQ(i.variable("c"), "mine");
        // After copying, the path is replaced by the fallback of main, so that the next extraction
        // reads second.
        EXPECT_EQ(i.variable("cuecard_env_path"), "/env/second");

        // A nested run goes one step further along the chain.
        item nested(i, el);
        extract_cuecard_env_to_context(el, nested);
        // The nested context already sees a as 1 through the context it was built on, so the 9 in
        // second does not replace it. Only d is new and is copied.
        EXPECT_EQ(nested.variable("a"), "1");
        EXPECT_EQ(nested.variable("d"), "4");
        // An environment without a fallback leaves the path as it is, so a further run would read
        // second again.
        EXPECT_EQ(nested.variable("cuecard_env_path"), "/env/second");
    });
}

TEST(extract_cuecard_env_to_context, a_missing_environment_throws) {
    plugin_test_host host(document);
    host.start();
    host.with_document([&](trevo::node root) {
        trevo::node const el = get_entry(root, "/show/el");
        item i = host.engine().create_context(el);
        i.set_variable("cuecard_env_path", "/env/gone");
        // Caught by hand because the message is checked too; FAIL() covers the case where nothing
        // is thrown.
        try {
            extract_cuecard_env_to_context(el, i);
            FAIL() << "no exception";
        } catch (environment_not_found const& e) {
            EXPECT_STREQ(e.what(), "Cannot find environment node at : /env/gone");
        }
        // A failed lookup leaves the variable untouched, so the caller can still see which path
        // was wrong.
        EXPECT_EQ(i.variable("cuecard_env_path"), "/env/gone");
    });
}

} // namespace
} // namespace tollary::cuecard
