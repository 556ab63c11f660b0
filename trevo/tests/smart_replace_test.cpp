/*
 * Checks that smart_replace turns a destination's attributes and children into those of a source,
 * and that it does so through an exact list of recorded changes. Fixed cases spell that list out.
 * For random lists a plain merge with a full table supplies it, and for smart_replacement, which
 * works in steps, the run at once does. Source children without a match are moved, not copied, so
 * a source is used up by a run: the wanted content is read beforehand, and runs to be compared get
 * a merge_tree each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "treeutil_test_support.hpp"
#include "trevo/smart_replace.hpp"

namespace {

using namespace trevo_test;
using strings = std::vector<std::string>;

// Declared ahead because the two functions call each other: body writes the children through
// shape, and shape adds the body behind the tag.
std::string shape(node const& n);

// Attributes in name order and children in brackets.
std::string body(node const& n) {
    // The node's own tag and entry name are left out, so a destination d and a source s can
    // compare equal. An s with x="1" and the children a and b gives " x=1(a,b)".
    std::string s;
    for (auto const& [k, v] : n->plain_attribute_range()) s += " " + k + "=" + v;
    if (n->first_child()) {
        s += "(";
        for (node_impl* c = n->first_child(); c; c = c->next_sibling()) {
            if (c != n->first_child()) s += ",";
            s += shape(node(c));
        }
        s += ")";
    }
    return s;
}

// The subtree as text: tag, entry name when it differs, then the body;
// texts in quotes.
std::string shape(node const& n) {
    if (n->type() == node_types::text_node) return "'" + n->value() + "'";
    std::string s = n->name();
    // An element y whose entry name is x becomes "y#x".
    if (n->get_entry_name() != n->name()) s += "#" + n->get_entry_name();
    return s + body(n);
}

// A destination in the document (the root's only child) whose events are
// recorded, and a detached source.
struct merge_tree : tree {
    // Declared before record, which is built from it, so that it exists first and is destroyed
    // later.
    std::vector<std::string> events;
    recorder record{events, "doc", true};
    node destination;
    node source;

    merge_tree(std::string const& destination_xml, std::string const& source_xml) {
        destination = parse_xml(doc, destination_xml);
        root->insert_before(destination, node::null);
        source = parse_xml(doc, source_xml);
        // Registered last, so that parsing and inserting the destination leave no events behind.
        doc->add_document_listener(&record);
    }
    // The destructor body runs while record still exists and before the base gives up the
    // document, so the document does not keep a pointer to a recorder that is gone.
    ~merge_tree() { doc->remove_document_listener(&record); }
};

// The events are compared as a whole and in order. "removed d x a" names the parent, the child and
// the sibling that stood before it, or null if there was none.
struct merge_case {
    char const* title;
    char const* destination;
    char const* source;
    strings events;
};

class SmartReplace : public ::testing::TestWithParam<merge_case> {};

TEST_P(SmartReplace, RecordsExactlyTheseChangesAndEndsEqualToTheSource) {
    merge_case const& c = GetParam();
    merge_tree t(c.destination, c.source);
    // Taken before the call, since afterwards the unmatched children are no longer in the source.
    std::string const wanted = body(t.source);
    std::string const entry_name = t.destination->get_entry_name();
    smart_replace(t.destination, t.source);
    EXPECT_EQ(t.events, c.events);
    EXPECT_EQ(body(t.destination), wanted); // the destination keeps its tag and entry name
    EXPECT_EQ(t.destination->get_entry_name(), entry_name);
}

// Children are paired by entry name, and a pair is kept only if type and tag agree too. The y
// named x therefore replaces the element x, and a text displaces the element "_", whose entry name
// it shares. Clearing an attribute shows as a change to an empty value, as with z in "3->". Equal
// attributes and equal texts cause no event.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartReplace,
    ::testing::Values(
        merge_case{"identical", "<d x=\"1\"><a k=\"v\">text</a><b/><c><e/></c></d>",
                   "<s x=\"1\"><a k=\"v\">text</a><b/><c><e/></c></s>", {}},
        merge_case{"rotation_is_one_move", "<d><a/><b/><c/></d>", "<s><c/><a/><b/></s>",
                   {"doc: moved_away d c d c b", "doc: moved d c d c b"}},
        merge_case{"attributes_in_name_order", "<d x=\"1\" y=\"2\" z=\"3\"/>", "<s w=\"0\" x=\"1\" y=\"5\"/>",
                   {"doc: attr d w ->0", "doc: attr d y 2->5", "doc: attr d z 3->"}},
        merge_case{"text_changed_in_place", "<d>old<a/></d>", "<s>new<a/></s>", {"doc: text _ old->new"}},
        merge_case{"other_tag_is_replaced_in_place", "<d><a/><x/><b/></d>", "<s><a/><y name=\"x\"/><b/></s>",
                   {"doc: removed d x a", "doc: inserted d x"}},
        merge_case{"text_where_an_element_was", "<d><a/><_/></d>", "<s><a/>text</s>",
                   {"doc: removed d _ a", "doc: inserted d _"}},
        merge_case{"nested_levels_depth_first", "<d><a><b k=\"1\"/></a><c>x</c></d>",
                   "<s><a><b k=\"2\"/><n/></a><c>y</c></s>",
                   {"doc: attr b k 1->2", "doc: inserted a n", "doc: text _ x->y"}},
        merge_case{"empty_source_clears", "<d x=\"1\"><a/>t<b/></d>", "<s/>",
                   {"doc: attr d x 1->", "doc: removed d a null", "doc: removed d _ null", "doc: removed d b null"}},
        merge_case{"empty_destination_takes_everything", "<d/>", "<s><a/>t<b/></s>",
                   {"doc: inserted d a", "doc: inserted d _", "doc: inserted d b"}},
        // c and e stay (the walk keeps c, the later of a and c); a moves.
        merge_case{"insert_remove_and_move", "<d><a/><b/><c/><e/></d>", "<s><n/><c/><a/><e/></s>",
                   {"doc: removed d b a", "doc: inserted d n", "doc: moved_away d a d a null",
                    "doc: moved d a d a null"}}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(SmartReplaceSelf, SameNodeChangesNothing) {
    merge_tree t("<d x=\"1\"><a>t</a><b/></d>", "<s/>");
    std::string const before = shape(t.destination);
    smart_replace(t.destination, t.destination);
    EXPECT_TRUE(t.events.empty());
    EXPECT_EQ(shape(t.destination), before);
}

// A matched child stays the same node and takes over the attribute, so handles to it remain good.
// The unmatched n is handed over as the very node it was, which leaves only a in the source.
TEST(SmartReplaceSelf, UnmatchedSourceChildrenMoveAndMatchedOnesStay) {
    merge_tree t("<d><a/><b/></d>", "<s><a k=\"1\"/><n/></s>");
    node const a = node(t.destination->first_child());
    node const n = node(t.source->first_child()->next_sibling());
    smart_replace(t.destination, t.source);
    EXPECT_EQ(node(t.destination->first_child()), a); // kept its identity
    EXPECT_EQ(node(a->next_sibling()), n);            // the source's own node
    EXPECT_EQ(shape(t.source), "s(a k=1)");            // what was not moved stays
}

TEST(SmartReplaceSelf, ErrorsOfTheNodeOperationsPropagate) {
    merge_tree t("<d>text</d>", "<s><a/></s>");
    node text(t.destination->first_child());
    EXPECT_THROW(smart_replace(text, t.source), trevo_error); // a text has no children
    // The destination is the root's only child, so taking over the root's children would mean
    // putting d below itself.
    EXPECT_THROW(smart_replace(t.destination, t.root), trevo_error); // an ancestor cannot move below
}

// The merge written out without any shortcut: the full table of counters.
// The library leaves out common prefixes and suffixes and keeps one bit
// per cell; the changes it makes must be the same.
namespace reference {

// Holds the net change for each node. The trace can meet a node once in the wanted list and once
// in the current one; whichever comes first, the second meeting turns the entry into a move.
struct sets {
    std::set<node_impl*> insert, remove, move;
    void ins(node_impl* n) {
        if (remove.erase(n))
            move.insert(n);
        else
            insert.insert(n);
    }
    void rem(node_impl* n) {
        if (insert.erase(n))
            move.insert(n);
        else
            remove.insert(n);
    }
};

// Works in four stages: attributes, pairing of children with recursion into matched elements, the
// table that decides which children stay, and a walk that applies the decision. The order of the
// stages fixes the order of the events, which is what gets compared.
void merge(node const& d, node const& s) {
    // Both lists are copied because set_attribute changes the attributes while they are being gone
    // through.
    std::vector<std::pair<std::string, std::string>> want(s->plain_attribute_range().begin(),
                                                         s->plain_attribute_range().end());
    std::vector<std::pair<std::string, std::string>> have(d->plain_attribute_range().begin(),
                                                         d->plain_attribute_range().end());
    std::size_t i = 0, j = 0;
    while (i < want.size() || j < have.size()) {
        // Relies on both lists being in name order. With w, x, y wanted and x, y, z present, w is
        // set, an equal x is skipped, a differing y is set and z is emptied.
        if (j == have.size() || (i < want.size() && want[i].first < have[j].first)) {
            d->set_attribute(want[i].first, want[i].second);
            ++i;
        } else if (i == want.size() || have[j].first < want[i].first) {
            d->set_attribute(have[j].first, "");
            ++j;
        } else {
            if (want[i].second != have[j].second) d->set_attribute(want[i].first, want[i].second);
            ++i;
            ++j;
        }
    }
    // These handles also keep the source's children alive for the plain pointers in desired.
    std::vector<node> source_children;
    for (node_impl* c = s->first_child(); c; c = c->next_sibling()) source_children.emplace_back(c);
    std::vector<node_impl*> desired;
    for (node const& c : source_children) {
        node x(d->child(c->get_entry_name()));
        if (x && x->type() == c->type() && x->name() == c->name() && c->type() == node_types::element_node) {
            merge(x, c);
            desired.push_back(x.get());
        } else if (x && x->type() == c->type() && x->name() == c->name() && c->type() == node_types::text_node) {
            if (x->value() != c->value()) x->value(c->value());
            desired.push_back(x.get());
        } else {
            // A child with the same entry name but another type or tag has to go before the
            // newcomer can take its place.
            if (x) d->remove_child(x);
            desired.push_back(c.get());
        }
    }
    // Read only now, after the clashing children have been removed, so that the table does not
    // count them.
    std::vector<node_impl*> current;
    for (node_impl* c = d->first_child(); c; c = c->next_sibling()) current.push_back(c);
    sets m;
    std::size_t const rows = current.size(), cols = desired.size();
    if (rows == 0) {
        for (node_impl* x : desired) m.ins(x);
    } else if (cols == 0) {
        for (node_impl* x : current) m.rem(x);
    } else {
        // L[r][c] is the length of the longest common subsequence of current up to r and desired
        // up to c. For a,b,c against c,a,b the last cell is 2: a and b stay, and only c moves.
        std::vector<std::vector<unsigned>> L(rows, std::vector<unsigned>(cols, 0));
        // L(r, c) with cells outside the table counting 0.
        auto at = [&](std::size_t r, std::size_t c, int dr, int dc) -> unsigned {
            // dr and dc are 0 or 1. The test comes before the subtraction because the indices are
            // unsigned and would wrap below 0.
            return (dr && r == 0) || (dc && c == 0) ? 0 : L[r - dr][c - dc];
        };
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c)
                L[r][c] = current[r] == desired[c] ? at(r, c, 1, 1) + 1 : std::max(at(r, c, 1, 0), at(r, c, 0, 1));
        // Goes back from the last cell. Nodes on a match stay; the others are entered as inserted
        // or removed, and once one list is used up, what is left of the other is entered as well.
        std::size_t r = rows - 1, c = cols - 1;
        for (;;) {
            if (current[r] == desired[c]) {
                if (r == 0) {
                    for (std::size_t k = 0; k < c; ++k) m.ins(desired[k]);
                    break;
                }
                if (c == 0) {
                    for (std::size_t k = 0; k < r; ++k) m.rem(current[k]);
                    break;
                }
                --r, --c;
            } else if (r == 0) {
                m.ins(desired[c]);
                // Both lists are down to one differing entry, so the old one has to be entered too
                // before the loop ends.
                if (c == 0) {
                    m.rem(current[0]);
                    break;
                }
                --c;
            } else if (c == 0) {
                m.rem(current[r]);
                --r;
            } else if (L[r][c - 1] >= L[r - 1][c]) {
                // A tie is decided for the insertion. This choice settles which of several equally
                // long sequences is kept, and with it which nodes move, so turning it round would
                // change the events.
                m.ins(desired[c]);
                --c;
            } else {
                m.rem(current[r]);
                --r;
            }
        }
    }
    std::vector<node> const held(current.begin(), current.end()); // removed children stay alive
    node v(d->first_child());
    std::size_t p = 0;
    // v is the next old child and p the next wanted one. For a,b,c,e against n,c,a,e, where a
    // moves: a is passed over, b is removed, n goes before c, c stays, a goes before e, and e
    // stays.
    while (v) {
        if (p == cols) {
            while (v) {
                // The next sibling is fetched first, because v loses its place in the list when it
                // is removed.
                node next(v->next_sibling());
                d->remove_child(v);
                v = next;
            }
            break;
        }
        if (m.remove.count(v.get())) {
            node old = v;
            v = node(v->next_sibling());
            d->remove_child(old);
        } else if (v.get() == desired[p]) {
            v = node(v->next_sibling());
            ++p;
        } else if (m.move.count(desired[p]) || !m.move.count(v.get())) {
            d->insert_before(node(desired[p]), v);
            ++p;
        } else {
            // v is itself due to move, so it is left standing here and fetched when its turn in
            // desired comes.
            v = node(v->next_sibling());
        }
    }
    // The old children ran out first; what is still wanted is appended in order.
    for (; p < cols; ++p) d->insert_before(node(desired[p]), node::null);
}

} // namespace reference

// Random child lists: a pool of names, some children dropped, some new,
// some with another tag, some texts, shuffled in part; one nested level.
std::string random_children(std::uint64_t& state, int depth) {
    // A linear congruential generator whose unsigned overflow is intended to wrap. The upper bits
    // are used because the low ones repeat after short periods. The state belongs to the caller,
    // so a second call continues the sequence and the same seed always gives the same lists.
    auto next = [&](std::size_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    std::vector<std::string> items;
    std::size_t const count = next(12);
    for (std::size_t i = 0; i < count; ++i) {
        // Ten names for up to 11 children make it likely that both lists share names, and the tag
        // u, about one in six, makes some of these pairs clash.
        std::string const name = "n" + std::to_string(next(10));
        std::string const tag = next(6) == 0 ? "u" : "e";
        std::string attrs = next(3) == 0 ? " k=\"" + std::to_string(next(3)) + "\"" : "";
        if (next(8) == 0) {
            items.push_back("t" + std::to_string(next(3)));
            continue;
        }
        std::string inner = depth > 0 && next(3) == 0 ? random_children(state, depth - 1) : "";
        items.push_back("<" + tag + " name=\"" + name + "\"" + attrs + ">" + inner + "</" + tag + ">");
    }
    std::string out;
    for (auto const& item : items) out += item;
    return out;
}

TEST(SmartReplaceAgainstFullTable, SameChangesForRandomLists) {
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        std::uint64_t state = seed * 0x9E3779B97F4A7C15ull;
        std::string const before = "<d a=\"1\">" + random_children(state, 1) + "</d>";
        std::uint64_t source_state = state;
        // The attribute a is "1" for odd seeds and so equal to the destination's; for even seeds
        // it is "0" and causes an event.
        std::string const after =
            "<s a=\"" + std::to_string(seed % 2) + "\">" + random_children(source_state, 1) + "</s>";
        SCOPED_TRACE(before + " <- " + after);
        merge_tree fast(before, after);
        merge_tree full(before, after);
        smart_replace(fast.destination, fast.source);
        reference::merge(full.destination, full.source);
        ASSERT_EQ(fast.events, full.events);
        ASSERT_EQ(shape(fast.destination), shape(full.destination));
    }
}

// Lists sharing most of their children: the case a common prefix and
// suffix make cheap.
TEST(SmartReplaceAgainstFullTable, SameChangesForNearlyEqualLists) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        std::uint64_t state = seed * 0x2545F4914F6CDD1Dull;
        auto next = [&](std::size_t bound) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::size_t>((state >> 33) % bound);
        };
        std::vector<std::string> names;
        for (int i = 0; i < 30; ++i) names.push_back("c" + std::to_string(i));
        std::vector<std::string> changed = names;
        // One to four edits on 30 names leave the list far from empty, so next never gets a bound
        // of 0.
        for (std::size_t k = next(4) + 1; k > 0; --k) {
            switch (next(3)) {
            case 0: changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(next(changed.size()))); break;
            case 1:
                // The bound is one larger than the size so that the end is a possible place too. k
                // differs in each round, so the new names do not clash.
                changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(next(changed.size() + 1)),
                               "x" + std::to_string(k));
                break;
            default: std::swap(changed[next(changed.size())], changed[next(changed.size())]); break;
            }
        }
        auto xml = [](char const* tag, std::vector<std::string> const& list) {
            std::string s = std::string("<") + tag + ">";
            for (auto const& n : list) s += "<e name=\"" + n + "\"/>";
            return s + "</" + tag + ">";
        };
        merge_tree fast(xml("d", names), xml("s", changed));
        merge_tree full(xml("d", names), xml("s", changed));
        smart_replace(fast.destination, fast.source);
        reference::merge(full.destination, full.source);
        ASSERT_EQ(fast.events, full.events) << "seed " << seed;
    }
}

// The replacement in parts as small as they come (a deadline already
// passed), `between` called with the number of parts done before each
// further one; the number of parts.
int replace_in_parts(smart_replacement& r, std::function<void(int)> const& between = {}) {
    // The step that finishes is counted as well, so between sees 1 up to one less than the result.
    int parts = 1;
    // A default time_point is the clock's epoch. The loop ends only because a step gets some work
    // done even when its deadline is over.
    while (!r.step(std::chrono::steady_clock::time_point())) {
        if (between) between(parts);
        ++parts;
    }
    return parts;
}

// Destinations and sources of many children, some in common and moved,
// some only on one side: the case whose order table comes in rows.
std::string wide_list(char const* tag, int from, int to, int step, char const* extra) {
    std::string s = std::string("<") + tag + " a=\"" + extra + "\">";
    // The end is left out in both directions: from 59 to 9 by -2 gives c59, c57 and so on down to
    // c11, 25 elements.
    for (int i = from; step > 0 ? i < to : i > to; i += step)
        s += "<e name=\"c" + std::to_string(i) + "\" k=\"" + extra + "\"/>";
    return s + "t<" + extra + "/></" + tag + ">";
}

TEST(SmartReplaceInParts, SameChangesAsAtOnce) {
    // The wide pairs cover common children in reverse order, no common elements at all, an empty
    // source and an empty destination. Different extra values also change k on every matched
    // element.
    std::vector<std::pair<std::string, std::string>> pairs{
        {wide_list("d", 0, 60, 1, "x"), wide_list("s", 59, 9, -2, "y")},
        {wide_list("d", 0, 60, 1, "x"), wide_list("s", 100, 160, 1, "y")},
        {wide_list("d", 0, 60, 1, "x"), "<s/>"},
        {"<d/>", wide_list("s", 0, 60, 1, "y")},
    };
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        std::uint64_t state = seed * 0x9E3779B97F4A7C15ull;
        std::string const before = "<d a=\"1\">" + random_children(state, 1) + "</d>";
        pairs.emplace_back(before, "<s a=\"" + std::to_string(seed % 2) + "\">" + random_children(state, 1) + "</s>");
    }
    for (auto const& [before, after] : pairs) {
        SCOPED_TRACE(before + " <- " + after);
        merge_tree once(before, after);
        merge_tree parts(before, after);
        smart_replace(once.destination, once.source);
        smart_replacement r(parts.destination, parts.source);
        replace_in_parts(r);
        EXPECT_FALSE(r.interrupted());
        ASSERT_EQ(parts.events, once.events);
        ASSERT_EQ(shape(parts.destination), shape(once.destination));
        // The sources are compared too, since the work in parts must leave behind the same nodes.
        ASSERT_EQ(shape(parts.source), shape(once.source));
    }
}

// Whatever another change between two parts did to the destination or to
// its list of children, and whenever it came, the destination ends with
// the source's content (the rest done at once from what is found).
TEST(SmartReplaceInParts, AChangeBetweenPartsStillEndsWithTheSource) {
    // The destination has c0 to c39, the source c39, c36 and so on down to c6. So c36 is in both,
    // while c1 and c34 are only in the destination.
    std::string const before = wide_list("d", 0, 40, 1, "x"), after = wide_list("s", 39, 4, -3, "y");
    auto child = [](node const& d, char const* name) { return node(d->child(name)); };
    struct row {
        char const* what;
        std::function<void(node const& destination, document const& doc)> change;
    } const rows[] = {
        {"a child added",
         [](node const& d, document const& doc) { d->insert_before(doc->create_element("late"), node::null); }},
        {"a child the source has removed",
         [&](node const& d, document const&) {
             if (node const c = child(d, "c36")) d->remove_child(c);
         }},
        {"a child the source lacks removed",
         [&](node const& d, document const&) {
             // An earlier part may already have removed the child, in which case this change does
             // nothing.
             if (node const c = child(d, "c1")) d->remove_child(c);
         }},
        {"the children reversed",
         [](node const& d, document const&) {
             // The children are collected first, because moving them changes the links the loop
             // follows. Appending them from last to first leaves them reversed.
             std::vector<node> all;
             for (node_impl* c = d->first_child(); c; c = c->next_sibling()) all.emplace_back(c);
             for (auto it = all.rbegin(); it != all.rend(); ++it) d->insert_before(*it, node::null);
         }},
        {"an attribute of the destination", [](node const& d, document const&) { d->set_attribute("a", "z"); }},
        {"an attribute of a child the source lacks",
         [&](node const& d, document const&) {
             if (node const c = child(d, "c34")) c->set_attribute("k", "z");
         }},
    };
    // A run without interference finds out how many parts this pair takes, so that the loop below
    // can try the gap after each part but the last.
    merge_tree probe(before, after);
    smart_replacement counting(probe.destination, probe.source);
    int const parts = replace_in_parts(counting);
    ASSERT_GT(parts, 40);
    for (auto const& r : rows) {
        for (int at = 1; at < parts; ++at) {
            SCOPED_TRACE(std::string(r.what) + " after part " + std::to_string(at));
            merge_tree t(before, after);
            std::string const wanted = body(t.source);
            smart_replacement replacement(t.destination, t.source);
            bool changed = false;
            replace_in_parts(replacement, [&](int done) {
                if (done != at) return;
                // Snapshots taken around the change tell whether it did anything. interrupted has
                // to be true in exactly those runs, and not merely because the callback ran.
                const_node_data_ptr const before_change = t.destination->create_snapshot();
                r.change(t.destination, t.doc);
                changed = t.destination->create_snapshot() != before_change;
            });
            EXPECT_EQ(replacement.interrupted(), changed);
            ASSERT_EQ(body(t.destination), wanted);
        }
    }
}

} // namespace
