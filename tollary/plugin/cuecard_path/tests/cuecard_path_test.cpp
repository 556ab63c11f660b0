// The cuecard_path filter: the path of an item's playlist entry, or of the
// nearest earlier entry made from one of a list of templates.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "child_changes.hpp"
#include "element_library/template_identifier.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/testing/reference_chain.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

// Walking back from e4 meets e3 (c), r (b, by way of lib_b), v, e2 (b) and e1 (a). Since e4 is
// itself made from /t/a, a search for "a" that ends at e1 shows that the entry is left out of its
// own search, and the longer path of e1 shows that only the last part of a template path counts.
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

// Each test gets a host of its own with this playlist loaded, so marks and holders from one test
// do not reach another.
struct cuecard_path_test : ::testing::Test {
    plugin_test_host host{playlist, {"cuecard_path"}};

    void SetUp() override { host.start(); }

    // The filter, flattened below an item of the entry (marked as playlist
    // entry when `marked`).
    std::string flatten(std::string const& entry, std::string const& attribute, bool marked = true) {
        // The filter sits inside a holder entry under /scratch, outside the playlist, so that
        // adding it leaves the siblings being searched as they are. An empty list leaves the
        // attribute out altogether, which leads the filter to the branch that returns the entry's
        // own path.
        trevo::node const holder =
            host.insert("/scratch", attribute.empty() ? "<entry><cuecard_path/></entry>"
                                                      : "<entry><cuecard_path previous_sibling_with_template_id=\"" +
                                                            attribute + "\"/></entry>");
        return host.with_document([&](trevo::node root) {
            trevo::node const e = trevo::treeutil::get_entry(root, entry);
            // This component is what the filter searches for from its own item. Without it there
            // is no playlist entry, and the filter returns empty text whatever its attribute says.
            if (marked) e->set_component("cuecard", std::make_shared<kerrow::body_shell<int>>(0));
            item const parent(host.engine(), e, host.at(host.now()));
            // The holder's item gets the entry's item as its parent. That link is how a filter
            // stored under /scratch comes to find the playlist entry.
            item const below(parent, holder);
            std::string text = below.flatten_children();
            // The text is computed before the mark goes. Removing the mark keeps a later call with
            // `marked` false on the same entry from finding an old one.
            e->remove_component("cuecard");
            return text;
        });
    }
};

// Looking back over references that each name the next: each link is
// followed once for the look, not once more for every reference after it
// (a look that never ended at this size).
TEST(cuecard_path_references, looks_back_over_a_chain_named_by_each_of_its_links) {
    // Following every reference to its end separately would take 1 + 2 + ... + 20000 steps, about
    // 200 million. Following each link once takes 20000, so a return to the slow way shows as a
    // test that hardly ends.
    int const links = 20000;
    std::string const refs = reference_chain(links, "r", "/pl/elements/", "/library/lib_x");
    plugin_test_host host{R"(<entry>
      <library><element name="lib_x"><entry name="master_template">/t/x</entry></element></library>
      <playlist name="pl"><elements><element name="first"><entry name="master_template">/t/b</entry></element>)" +
                              refs + R"(<element name="last"/></elements></playlist><scratch/></entry>)",
                          {"cuecard_path"}};
    host.start();
    trevo::node const holder =
        host.insert("/scratch", "<entry><cuecard_path previous_sibling_with_template_id=\"b\"/></entry>");
    // The first look starts with no identifiers kept on the parent, the second finds those of the
    // first. Both have to give the same path.
    for (int look = 0; look < 2; ++look) {
        SCOPED_TRACE(look);
        std::string const found = host.with_document([&](trevo::node root) {
            trevo::node const e = trevo::treeutil::get_entry(root, "/pl/elements/last");
            e->set_component("cuecard", std::make_shared<kerrow::body_shell<int>>(0));
            item const parent(host.engine(), e, host.at(host.now()));
            std::string text = item(parent, holder).flatten_children();
            e->remove_component("cuecard");
            return text;
        });
        // "first" is the farthest sibling from "last" and the one made from /t/b, so the look has
        // to pass the whole chain to reach it.
        EXPECT_EQ(found, "/pl/elements/first");
    }
}

TEST_F(cuecard_path_test, gives_the_entry_or_its_nearest_matching_previous_sibling) {
    std::string const e4 = "/pl/elements/e4";
    // Empty pieces of a list are dropped, so "c,,  a" reads as c and a. The list ", ," is not
    // empty text, so it does not give the entry's own path; it splits into no identifiers at all,
    // and nothing can match.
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
    // Every case adds another holder under /scratch, which changes no sibling of e4, so the cases
    // do not depend on their order.
    for (auto const& c : cases) EXPECT_EQ(flatten(e4, c.attribute), c.result) << c.attribute;
    // A later sibling is never returned.
    EXPECT_EQ(flatten("/pl/elements/e2", "c"), "");
}

// Both ways through the filter need the mark: the entry's own path with an empty list, and the
// search with a list.
TEST_F(cuecard_path_test, without_a_playlist_entry_gives_nothing) {
    EXPECT_EQ(flatten("/pl/elements/e4", "", false), "");
    EXPECT_EQ(flatten("/pl/elements/e4", "a", false), "");
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

// A playlist whose entries use graphic templates, directly and through
// references to the library and to each other.
char const* const changing_playlist = R"(<entry>
  <library>
    <element name="lib_b"><entry name="master_template">/t/b</entry></element>
    <element name="lib_c"><entry name="master_template">/t/c</entry></element>
  </library>
  <playlist name="pl"><elements>
    <element name="e0"><entry name="master_template">/t/a</entry></element>
    <element name="e1"><entry name="master_template">/t/b</entry></element>
    <ref name="r0">/library/lib_b</ref>
    <element name="e2"><entry name="master_template">/t/c</entry></element>
    <video name="v"/>
    <element name="e3"><entry name="master_template">/t/a</entry></element>
    <ref name="r1">/pl/elements/e0</ref>
    <element name="e4"><entry name="master_template">/t/d</entry></element>
    <element name="c1" instance="comp"><entry name="master_template">/t/k</entry></element>
    <element name="e5"><entry name="master_template">/t/b</entry></element>
  </elements></playlist>
  <scratch/>
</entry>)";

// At namespace scope, so that the lambdas of the steps below can use it with an empty capture
// list.
std::string const elements = "/pl/elements";

// Checks that identifiers kept between looks do not outlive the tree they were read from.
// `flatten` asks the filter, which may answer from what it kept; `fresh_look` works out the same
// answer from the nodes alone; `expect_fresh` compares the two for the whole playlist. `flatten`
// and `fresh_look` take no lock themselves, so they are called inside `with_document`, as `at` and
// `expect_fresh` do. A test edits the tree and then looks again, each under its own hold of the
// lock.
struct cuecard_path_changes : ::testing::Test {
    plugin_test_host host{changing_playlist, {"cuecard_path"}};
    // One holder for each list, built at its first use and reused for the many looks that follow.
    // The holders are not inserted into the tree, so looking does not alter the document around
    // the playlist.
    std::map<std::string, trevo::node> holders;

    void SetUp() override { host.start(); }

    // The filter flattened for the entry (under the lock).
    std::string flatten(trevo::node const& e, std::string const& attribute) {
        // A list not seen before gets a null node here, and the reference lets the next lines fill
        // it in place.
        auto& holder = holders[attribute];
        if (!holder)
            holder = tu::xml_to_element(host.document(), "<entry><cuecard_path previous_sibling_with_template_id=\"" +
                                                             attribute + "\"/></entry>");
        e->set_component("cuecard", std::make_shared<kerrow::body_shell<int>>(0));
        item const parent(host.engine(), e, host.at(host.now()));
        item const below(parent, holder);
        std::string text = below.flatten_children();
        e->remove_component("cuecard");
        return text;
    }
    // What a look at every earlier sibling, each element built anew, gives.
    std::string fresh_look(trevo::node const& e, std::string const& attribute) {
        std::vector<std::string> ids;
        std::string piece;
        // The added comma ends the last piece, so that one place stores them all: "a c" becomes "a
        // c," and gives a and c.
        for (char c : attribute + ",") {
            if (c != ',' && c != ' ') {
                piece += c;
                continue;
            }
            if (!piece.empty()) ids.push_back(piece);
            piece.clear();
        }
        for (trevo::node s = e->previous_sibling(); s; s = s->previous_sibling()) {
            if (s->type() != trevo::node_types::element_node) continue;
            // Calls the identifier function directly, past the identifiers kept on the parent,
            // which is what makes this answer independent of earlier looks.
            std::string const id = plugin::graphic_template_identifier(s, host.logger());
            for (auto const& wanted : ids)
                if (id == wanted) return tu::path(s);
        }
        return {};
    }
    // Every entry's answer for each list, beside the fresh look's.
    void expect_fresh(std::string const& after) {
        host.with_document([&](trevo::node root) {
            trevo::node const p = tu::get_entry(root, elements);
            for (trevo::node e = p->first_child(); e; e = e->next_sibling()) {
                if (e->type() != trevo::node_types::element_node) continue;
                // At the start the playlist has ten element entries, so this makes 70 comparisons.
                // No entry is made from q at first, so that list sends the look past every earlier
                // sibling instead of stopping at a match. For the first entry both sides are
                // empty.
                for (std::string const attribute : {"a", "b", "c", "d", "q", "a c", "d,b"})
                    EXPECT_EQ(flatten(e, attribute), fresh_look(e, attribute))
                        << after << ": " << tu::path(e) << " " << attribute;
            }
            return 0;
        });
    }
    void edit(std::function<void(trevo::node const& root)> const& f) {
        host.with_document([&](trevo::node root) {
            f(root);
            return 0;
        });
    }
    std::string at(std::string const& entry, std::string const& attribute) {
        return host.with_document([&](trevo::node root) { return flatten(tu::get_entry(root, entry), attribute); });
    }
};

// Each kind of change that can make a kept identifier wrong is tried in turn: in a sibling itself,
// in what a reference leads to, in the reference, and in which siblings there are and where.
TEST_F(cuecard_path_changes, answers_follow_what_the_siblings_and_their_references_become) {
    std::string const e5 = elements + "/e5";
    // Looked at first, so that what is kept is what a change must undo.
    EXPECT_EQ(at(e5, "a"), elements + "/r1");
    // Going back from e5, c1 (k), e4 (d), r1 (a, from e0), e3 (a), v and e2 (c) do not match b, so
    // r0 is the nearest, through lib_b, ahead of e1.
    EXPECT_EQ(at(e5, "b"), elements + "/r0");
    EXPECT_EQ(at(e5, "d"), elements + "/e4");
    // `change` is applied first, then e5 is asked for `attribute`; `result` is the path expected,
    // empty when no earlier sibling matches.
    struct step {
        char const* what;
        std::function<void(trevo::node const&)> change;
        char const* attribute;
        std::string result;
    };
    // The steps build on each other and their order matters. For example, r1 can answer for d in
    // the third step only because the first took d away from e4, and b finds nothing once e1 is
    // gone because lib_b became z in the second.
    std::vector<step> const steps{
        {"e4 retemplated",
         [](auto const& root) { tu::set_simple_text(tu::get_entry(root, elements + "/e4/master_template"), "/t/q"); },
         "d", ""},
        {"the library element r0 leads to retemplated",
         [](auto const& root) { tu::set_simple_text(tu::get_entry(root, "/library/lib_b/master_template"), "/t/z"); },
         "b", elements + "/e1"},
        {"r1 led to e0, which is retemplated",
         [](auto const& root) { tu::set_simple_text(tu::get_entry(root, elements + "/e0/master_template"), "/t/d"); },
         "d", elements + "/r1"},
        {"r1 now leads to lib_c",
         [](auto const& root) { tu::set_simple_text(tu::get_entry(root, elements + "/r1"), "/library/lib_c"); }, "c",
         elements + "/r1"},
        {"a new entry before e5",
         [](auto const& root) {
             root->get_document();
             trevo::node const e = tu::get_entry(root, elements + "/e5");
             e->parent()->insert_before(
                 tu::xml_to_element(root->get_document(),
                                    "<element name=\"n\"><entry name=\"master_template\">/t/c</entry></element>"),
                 trevo::node(e));
         },
         "c", elements + "/n"},
        {"e3 moved before e5",
         [](auto const& root) {
             trevo::node const e = tu::get_entry(root, elements + "/e5");
             e->parent()->insert_before(tu::get_entry(root, elements + "/e3"), trevo::node(e));
         },
         "a", elements + "/e3"},
        {"e3 renamed", [](auto const& root) { tu::get_entry(root, elements + "/e3")->set_attribute("name", "x3"); },
         "a", elements + "/x3"},
        {"x3 removed",
         [](auto const& root) {
             trevo::node const x = tu::get_entry(root, elements + "/x3");
             x->parent()->remove_child(x);
         },
         "a", ""},
        {"r1 now leads to e1",
         [](auto const& root) { tu::set_simple_text(tu::get_entry(root, elements + "/r1"), elements + "/e1"); }, "b",
         elements + "/r1"},
        {"e1 removed: r1 leads nowhere",
         [](auto const& root) {
             trevo::node const x = tu::get_entry(root, elements + "/e1");
             x->parent()->remove_child(x);
         },
         "b", ""},
        {"e4 moved out, retemplated there and moved back",
         [](auto const& root) {
             // The template changes while e4 stands under another parent, where a watch on the
             // playlist's children alone would not see it. Answering to y after the return shows
             // that the identifier from before the move was not taken up again.
             trevo::node const e = tu::get_entry(root, elements + "/e4");
             tu::get_entry(root, "/scratch")->insert_before(e, trevo::node());
             tu::set_simple_text(tu::get_entry(e, "master_template"), "/t/y");
             tu::get_entry(root, elements)->insert_before(e, tu::get_entry(root, elements + "/e5"));
         },
         "y", elements + "/e4"},
        {"the library leaves: r0 leads nowhere",
         [](auto const& root) {
             // r0 itself is not touched; only its target goes. It was the one sibling answering to
             // z, so the answer becomes empty.
             trevo::node const l = tu::get_entry(root, "/library/lib_b");
             l->parent()->remove_child(l);
         },
         "z", ""},
    };
    for (auto const& s : steps) {
        // The expected path is checked on the first look after the change. The full comparison
        // then also looks from every other entry, so the next step again has kept identifiers to
        // make wrong.
        edit(s.change);
        EXPECT_EQ(at(e5, s.attribute), s.result) << s.what;
        expect_fresh(s.what);
    }
}

TEST_F(cuecard_path_changes, a_look_stamps_what_a_look_at_every_sibling_stamps) {
    // Building a video element gives it an identity when it has none.
    std::string const e5 = elements + "/e5";
    // Nothing matches q, so the look goes all the way back and passes v on its way.
    EXPECT_EQ(at(e5, "q"), "");
    EXPECT_FALSE(host.attribute(elements + "/v", "guid").empty());
    // One that lost it gets one again at the next look.
    edit([](auto const& root) { tu::get_entry(root, elements + "/v")->set_attribute("guid", ""); });
    // The siblings' templates are as they were, so kept identifiers would be enough for the
    // answer. The look still has to deal with v, or its guid would stay empty.
    EXPECT_EQ(at(e5, "q"), "");
    EXPECT_FALSE(host.attribute(elements + "/v", "guid").empty());
}

TEST_F(cuecard_path_changes, a_member_that_its_handler_makes_composite_is_no_graphic) {
    std::string const e5 = elements + "/e5";
    EXPECT_EQ(at(e5, "k"), elements + "/c1");
    // c1 names "comp" as its instance, so its being a graphic depends on a node outside the
    // playlist. Adding that handler has to change the answer although no sibling and no reference
    // was edited.
    host.insert("/scheduler", R"(<entry name="comp" type="composite"/>)");
    EXPECT_EQ(at(e5, "k"), "");
    // The way back matters too: an empty identifier kept from the composite state must give way to
    // k again.
    edit([](auto const& root) { tu::get_entry(root, "/scheduler/comp")->set_attribute("type", "plain"); });
    EXPECT_EQ(at(e5, "k"), elements + "/c1");
    edit([](auto const& root) { tu::get_entry(root, "/scheduler/comp")->set_attribute("type", "composite"); });
    EXPECT_EQ(at(e5, "k"), "");
    expect_fresh("composite");
}

TEST_F(cuecard_path_changes, a_run_of_changes_gives_what_a_fresh_look_gives) {
    // A fixed seed gives the same run of changes each time with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(20270101);
    // Gives 0 to n - 1. `n` must be at least 1, since n - 1 would wrap round for 0; this is why
    // the cases below leave early on an empty list.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    char const* const templates[] = {"/t/a", "/t/b", "/t/c", "/t/d", "/t/q"};
    int made = 0;
    // Fills what is kept before the first change, so that round 0 already has something to make
    // wrong.
    expect_fresh("at first");
    for (int round = 0; round < 60; ++round) {
        std::string what;
        edit([&](trevo::node const& root) {
            trevo::node const p = tu::get_entry(root, elements);
            // Collected anew in every round, because earlier rounds may have added, moved or
            // removed entries. Each node in `graphics` and `refs` is also in `children`.
            std::vector<trevo::node> children, graphics, refs;
            for (trevo::node c = p->first_child(); c; c = c->next_sibling()) {
                if (c->type() != trevo::node_types::element_node) continue;
                children.push_back(c);
                if (c->name() == "element") graphics.push_back(c);
                if (c->name() == "ref") refs.push_back(c);
            }
            std::size_t const kind = pick(8);
            switch (kind) {
            case 0:
                if (graphics.empty()) break;
                what = "retemplated " + tu::path(graphics[pick(graphics.size())]);
                tu::set_simple_text(tu::get_entry(graphics[pick(graphics.size())], "master_template"),
                                    templates[pick(5)]);
                break;
            case 1:
                what = "library retemplated";
                // A rename in case 7 can leave no lib_b, and the lookup then gives a null node;
                // the round passes without this change.
                if (trevo::node l = tu::get_entry(root, pick(2) ? "/library/lib_b" : "/library/lib_c"))
                    tu::set_simple_text(tu::get_entry(l, "master_template"), templates[pick(5)]);
                break;
            case 2: {
                if (refs.empty()) break;
                // One time in three the target is lib_c, otherwise some entry of the playlist.
                // That entry may be the chosen reference itself or one that leads back to it, so
                // rings of references can arise, and both looks have to end and agree on them.
                // `children` is not empty here because `refs` is not.
                std::string const to = pick(3) == 0 ? "/library/lib_c" : tu::path(children[pick(children.size())]);
                what = "a reference now to " + to;
                tu::set_simple_text(refs[pick(refs.size())], to);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
                // Kinds 3 to 6 become 0 to 3 for the helper. The callback builds the new child it
                // may ask for: a reference to lib_b one time in three, otherwise an element with
                // one of the five templates.
                what = trevo::testing::change_a_child(
                    p, children, kind - 3, pick,
                    [&](std::string const& name) {
                        return tu::xml_to_element(root->get_document(),
                                                  pick(3) == 0 ? "<ref name=\"" + name + "\">/library/lib_b</ref>"
                                                               : "<element name=\"" + name +
                                                                     "\"><entry name=\"master_template\">" +
                                                                     templates[pick(5)] + "</entry></element>");
                    },
                    made);
                break;
            case 7:
                what = "a library element renamed";
                // The first child may be the text between the tags, so the loop goes on to the
                // first element and renames that one alone. As lib_x it is out of reach for
                // references to /library/lib_b, and a later round can bring it back.
                if (trevo::node l = tu::get_entry(root, "/library")->first_child())
                    for (; l; l = l->next_sibling())
                        if (l->type() == trevo::node_types::element_node) {
                            l->set_attribute("name", pick(2) ? "lib_b" : "lib_x");
                            break;
                        }
                break;
            }
        });
        expect_fresh("round " + std::to_string(round) + " " + what);
        // The expectations do not end the test by themselves. Stopping here keeps the first
        // failing round from being buried under the same mismatches in the rounds after it.
        if (HasFailure()) break;
    }
}

} // namespace
} // namespace tollary::schedule::testing
