// The section iterator in a real engine: heads come once in front of the
// first element, set-as-next jumps into the elements.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

using names_t = std::vector<std::string>;

// Two heads and three elements, so a full walk gives H1 H2 E1 E2 E3. The jump cases count
// positions in that order: 3 taken means that E1 was the last node handed out.
std::string const full_section = R"(<section name="s">
      <sequence name="section_heads"><x name="H1"/><x name="H2"/></sequence>
      <sequence name="section_elements"><x name="E1"/><x name="E2"/><x name="E3"/></sequence>
    </section>)";

// `host` stays null until start() or the test itself fills it, and with_iterator() uses it
// unchecked, so starting the host comes first.
class section : public ::testing::Test {
protected:
    // The XML lands at /show/s, the path with_iterator() looks up, only if the section is named
    // "s"; `<entry>` is the root and no step of that path. Further sections may stand beside it.
    void start(std::string const& section_xml) {
        host = std::make_unique<plugin_test_host>("<entry><show>" + section_xml + "</show></entry>",
                                                  std::vector<std::string>{"section", "sequence"});
        host->start();
    }

    // Runs f(iterator of /show/s, its item, the show) under the document lock.
    void with_iterator(std::function<void(node_iterator const&, item const&, trevo::node const&)> const& f) {
        host->with_document([&](trevo::node root) {
            trevo::node s = trevo::treeutil::get_entry(root, "/show/s");
            item context = host->engine().create_context(s);
            node_iterator it = host->engine().find_iterator_for(s, context);
            // ASSERT leaves only the lambda: without an iterator f is not called, yet the test
            // body goes on after with_iterator() with the failure recorded.
            ASSERT_FALSE(it.is_null());
            f(it, context, s->parent());
        });
    }

    // A filter from a `use_child_if` definition, kept below /show.
    static node_filter filter(trevo::node const& show, std::string const& definition) {
        // node_filter is given the element around `use_child_if`, hence the holder, made in the
        // document of the show it is inserted into.
        trevo::node holder =
            trevo::treeutil::xml_to_element(show->get_document(), "<holder>" + definition + "</holder>");
        show->insert_before(holder, trevo::node::null);
        return node_filter(holder);
    }

    // The type of the third argument picks the overload: an int cannot bind to `node_filter&`, so
    // `names(it, context, 6)` comes here and walks with a default filter and a limit of 6.
    static names_t names(node_iterator const& it, item const& context, int limit = 10) {
        node_filter all;
        return names(it, context, all, limit);
    }
    // Fetches until the iterator gives null or `limit` nodes are out; without the limit an endless
    // iterator would hang the test. A limit of 0 fetches nothing, which lets a jump case act on a
    // fresh iterator.
    static names_t names(node_iterator const& it, item const& context, node_filter& f, int limit = 10) {
        names_t out;
        while (limit-- > 0) {
            trevo::node n = it.get_next(context, f);
            if (!n) break;
            out.push_back(n->get_entry_name());
        }
        return out;
    }

    std::unique_ptr<plugin_test_host> host;
};

TEST_F(section, hands_out_the_heads_then_every_element_then_nothing) {
    start(full_section);
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const&) {
        EXPECT_FALSE(it.endless());
        EXPECT_EQ(names(it, context), (names_t{"H1", "H2", "E1", "E2", "E3"}));
        // The end lasts: further fetches give nothing until reset(), which brings back the heads
        // along with the elements.
        EXPECT_EQ(names(it, context), names_t{});
        it.reset();
        EXPECT_EQ(names(it, context), (names_t{"H1", "H2", "E1", "E2", "E3"}));
        std::vector<trevo::node> monitored;
        it.get_monitor_nodes(monitored);
        ASSERT_EQ(monitored.size(), 2u);
        EXPECT_EQ(monitored[0]->get_entry_name(), "section_heads");
        EXPECT_EQ(monitored[1]->get_entry_name(), "section_elements");
    });
}

// One set-as-next on full_section: take some nodes, jump, then compare the result and the rest of
// the walk. With 3 taken and a jump to E3, H1 H2 E1 are out, E2 is skipped and only E3 follows.
struct jump_case {
    // Becomes part of the gtest test name, so it must be unique in its table and made of letters,
    // digits and underscores.
    char const* name;
    int taken_before;     // nodes handed out before the jump
    char const* path;
    san_result result;
    names_t after;        // what follows the jump
};

class section_jump : public section, public ::testing::WithParamInterface<jump_case> {};

TEST_P(section_jump, follows_set_as_next) {
    jump_case const& c = GetParam();
    start(full_section);
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const&) {
        (void)names(it, context, c.taken_before);
        // The jump falls between two walks of one iterator, so what follows depends on whether the
        // first walk left the heads unplayed, queued or done.
        EXPECT_EQ(it.set_as_next(c.path), c.result);
        EXPECT_EQ(names(it, context), c.after);
    });
}

// The first three rows aim at E3 from different phases: heads unplayed, heads done, and H1 out
// with H2 still queued. In the last the result is san_ignored and the walk goes on with H2 E3.
// Head paths and refused paths must leave the position alone: after H1 H2 E1 come E2 E3.
INSTANTIATE_TEST_SUITE_P(
    cases, section_jump,
    ::testing::Values(
        jump_case{"before_anything_heads_then_target", 0, "section_elements/E3", san_set, {"H1", "H2", "E3"}},
        jump_case{"after_an_element_target_without_heads", 3, "section_elements/E3", san_set, {"E3"}},
        jump_case{"while_heads_queued_heads_then_target", 1, "section_elements/E3", san_ignored, {"H2", "E3"}},
        jump_case{"into_a_head_changes_nothing", 0, "section_heads/H2", san_ignored,
                  {"H1", "H2", "E1", "E2", "E3"}},
        jump_case{"into_a_head_later_changes_nothing", 3, "section_heads", san_ignored, {"E2", "E3"}},
        jump_case{"unknown_head_is_refused", 3, "other/E1", san_failed, {"E2", "E3"}},
        jump_case{"unknown_element_is_refused", 3, "section_elements/E9", san_failed, {"E2", "E3"}},
        jump_case{"empty_path_starts_again_with_heads", 4, "", san_set, {"H1", "H2", "E1", "E2", "E3"}}),
    [](auto const& info) { return std::string(info.param.name); });

// A walk refused by the filter must not use up the heads: the unfiltered walk after it still
// starts with H1.
TEST_F(section, a_rejected_section_gives_nothing_and_stays_fresh) {
    start(full_section);
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& show) {
        node_filter never = filter(show, "<use_child_if><never/></use_child_if>");
        EXPECT_EQ(names(it, context, never), names_t{});
        EXPECT_EQ(names(it, context), (names_t{"H1", "H2", "E1", "E2", "E3"}));
    });
}

// Only the elements' entry carries `closed`, so the section itself passes the filter and the
// refusal comes at the first element fetch. That fetch uses up the heads' only turn, so the next
// walk starts with E1 and not H1.
TEST_F(section, heads_are_never_played_when_the_first_element_fetch_gives_nothing) {
    start(R"(<section name="s">
      <sequence name="section_heads"><x name="H1"/><x name="H2"/></sequence>
      <sequence name="section_elements" closed="1"><x name="E1"/><x name="E2"/></sequence>
    </section>)");
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& show) {
        // Refuses the elements' entry, so the first fetch of an element fails.
        node_filter open_only =
            filter(show, "<use_child_if><not><has_attribute><name>closed</name></has_attribute></not></use_child_if>");
        EXPECT_EQ(names(it, context, open_only), names_t{});
        EXPECT_EQ(names(it, context), (names_t{"E1", "E2"}));
    });
}

// Section s has no heads and simply plays its elements. Section t has heads only and gives
// nothing, since heads come out only in front of a fetched element.
TEST_F(section, a_missing_child_entry_is_logged_and_the_other_one_decides) {
    start(R"(<section name="s"><sequence name="section_elements"><x name="E1"/><x name="E2"/></sequence></section>
             <section name="t"><sequence name="section_heads"><x name="H1"/></sequence></section>)");
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& show) {
        EXPECT_EQ(names(it, context), (names_t{"E1", "E2"}));
        item other = host->engine().create_context(trevo::treeutil::get_entry(show, "t"));
        node_iterator heads_only = host->engine().find_iterator_for(trevo::treeutil::get_entry(show, "t"), other);
        EXPECT_EQ(names(heads_only, other), names_t{});
        EXPECT_FALSE(heads_only.endless());
        EXPECT_EQ(heads_only.set_as_next("section_elements/E1"), san_failed);
    });
    // Since s lacks only the heads and t only the elements, each message belongs to one of the two
    // sections.
    EXPECT_TRUE(host->log_contains("Can not find 'section_heads' child under 'section' node.\n"));
    EXPECT_TRUE(host->log_contains("Can not find 'section_elements' child under 'section' node.\n"));
}

// One pairing of tags for the two child entries; `first_nodes` holds up to six nodes, fewer when
// the walk ends by itself.
struct endless_case {
    char const* name;
    char const* heads_tag;
    char const* elements_tag;
    bool endless;
    names_t first_nodes;
};

class section_endless : public section, public ::testing::WithParamInterface<endless_case> {};

// "timealign" walks its children round and round.
TEST_P(section_endless, follows_the_sub_iterators) {
    endless_case const& c = GetParam();
    // start() does not load "timealign", so the host is built here. Each tag is pasted into an
    // opening and a closing tag and must therefore be a bare element name.
    host = std::make_unique<plugin_test_host>(
        std::string("<entry><show><section name=\"s\"><") + c.heads_tag +
            R"( name="section_heads"><x name="H1"/><x name="H2"/></)" +
            c.heads_tag + "><" + c.elements_tag + R"( name="section_elements"><x name="E1"/><x name="E2"/></)" +
            c.elements_tag + "></section></show></entry>",
        std::vector<std::string>{"section", "sequence", "timealign"});
    host->start();
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const&) {
        EXPECT_EQ(it.endless(), c.endless);
        // Six fetches cover two heads and two rounds of two elements, enough to tell a repeating
        // walk from one that ends after E2.
        EXPECT_EQ(names(it, context, 6), c.first_nodes);
    });
}

// Endless heads must give a single round, or the elements would never be reached. endless() is
// expected true in just one row, with endless elements behind plain heads.
INSTANTIATE_TEST_SUITE_P(
    cases, section_endless,
    ::testing::Values(
        endless_case{"plain_parts", "sequence", "sequence", false, {"H1", "H2", "E1", "E2"}},
        endless_case{"endless_elements", "sequence", "timealign", true, {"H1", "H2", "E1", "E2", "E1", "E2"}},
        endless_case{"endless_heads_are_played_one_round", "timealign", "sequence", false, {"H1", "H2", "E1", "E2"}},
        endless_case{"both_endless", "timealign", "timealign", false, {"H1", "H2", "E1", "E2", "E1", "E2"}}),
    [](auto const& info) { return std::string(info.param.name); });

// Loading the plug-in into an empty document must create no scheduler entry of its name and print
// nothing on standard error.
TEST(section_plugin, registers_only_an_iterator) {
    plugin_test_host host("<entry/>", {"section"});
    host.start();
    EXPECT_FALSE(host.exists("/scheduler/section"));
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
