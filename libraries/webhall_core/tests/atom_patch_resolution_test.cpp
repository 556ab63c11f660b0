// Resolving atom-patch ids on a collection, the insert and reorder edits
// and the atomid index.

#include "locked_xml_document.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/xml.hpp"
#include "webhall_core/atom_patch.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace ap = tollary::plugin::webhall::atom_patch;
namespace trevo = tollary::trevo;

// Names are single letters and each atomid is the same letter in lower case, so the helpers below
// can write an order or a set of entries as a short string. X lies outside /pl, and /g holds a
// plain group.
const char* const SHOW = "<quenbydb name='quenbydb'><pl name='pl'>"
                         "<entry name='A' atomid='a'/><entry name='B' atomid='b'/>"
                         "<entry name='C' atomid='c'/><entry name='D' atomid='d'/></pl>"
                         "<other name='other'><entry name='X' atomid='x'/></other>"
                         "<grp name='g'><group name='plain'/></grp></quenbydb>";

// Each test gets a fixture of its own and so a fresh document. The member t has to stay ahead of
// pl, which is looked up in it during construction.
struct resolution : ::testing::Test {
    trevo_test::test_document t{SHOW};
    trevo::node pl = t.at("/pl");

    std::string order() const {
        std::string out;
        for (trevo::node c = pl->first_child(); c; c = c->next_sibling()) out += c->get_attribute("name");
        return out;
    }
    // The string "BD" gives the nodes /pl/B and /pl/D, and an empty string gives an empty set. The
    // order of the letters is no instruction to the reorder.
    ap::node_set set(const std::string& names) const {
        ap::node_set s;
        for (char n : names) s.insert(t.at(std::string("/pl/") + n));
        return s;
    }
    // Without a letter the reference is a null node, as top, bottom and none need no neighbour.
    ap::resolved_destination at(ap::position p, char ref = 0) const {
        return {ref ? t.at(std::string("/pl/") + ref) : trevo::node(), p};
    }
    // Inserting before a null node appends, so moving A, B, C and D to the end one after another
    // restores the order from any other: BDAC becomes BDCA, DCAB, DABC and then ABCD. All four
    // must be under /pl.
    void back_to_abcd() {
        for (char n : std::string("ABCD")) pl->insert_before(t.at(std::string("/pl/") + n), trevo::node());
    }
};

TEST_F(resolution, reorders) {
    using P = ap::position;
    struct row {
        std::string start, sources;
        P pos;
        char ref;
        bool changed;
        std::string result;
    };
    // Sources land in document order whatever order they were named in: "DA" with no position
    // gives BCAD. That row also shows that no position means the end. A reorder that would leave
    // the order as it was reports false, as for A and B at the top.
    const std::vector<row> rows = {
        {"ABCD", "BD", P::top, 0, true, "BDAC"},   {"ABCD", "AB", P::top, 0, false, "ABCD"},
        {"ABCD", "C", P::after, 'A', true, "ACBD"}, {"ABCD", "B", P::after, 'A', false, "ABCD"},
        {"ABCD", "BC", P::before, 'B', false, "ABCD"}, {"ABCD", "A", P::bottom, 0, true, "BCDA"},
        {"ABCD", "D", P::bottom, 0, false, "ABCD"}, {"ABCD", "", P::top, 0, false, "ABCD"},
        {"ABCD", "AC", P::before, 'D', true, "BACD"}, {"ABCD", "DA", P::none, 0, true, "BCAD"},
    };
    // At once, and in pieces of one move each.
    for (bool pieces : {false, true}) {
        for (auto& r : rows) {
            ASSERT_EQ(order(), r.start);
            if (!pieces) {
                EXPECT_EQ(ap::apply_reorder(pl, at(r.pos, r.ref), set(r.sources)), r.changed) << r.sources;
            } else {
                ap::piecewise_reorder reorder(pl, at(r.pos, r.ref), set(r.sources));
                // The count starts at one because the last step returns true and so ends the loop
                // uncounted. A deadline at the earliest possible time has passed already, which
                // holds each step to one move.
                std::size_t steps = 1;
                while (!reorder.step(std::chrono::steady_clock::time_point::min())) ++steps;
                EXPECT_EQ(reorder.changed(), r.changed) << r.sources;
                // Each source takes a step of its own, so B and D take two. When nothing has to
                // move, the first step is also the last.
                EXPECT_EQ(steps, r.changed ? r.sources.size() : 1u) << r.sources;
            }
            EXPECT_EQ(order(), r.result) << r.sources << (pieces ? " in pieces" : "");
            // The rows share one document, and each expects ABCD at its start.
            back_to_abcd();
        }
    }
    // Nodes that are not children are ignored.
    EXPECT_FALSE(ap::reorder_entries(pl, at(P::top), {t.at("/other/X")}));
}

// A child that leaves between two pieces stays out; the rest keep their
// order around the ones already placed.
TEST_F(resolution, a_reorder_in_pieces_goes_on_around_children_that_left) {
    using P = ap::position;
    struct row {
        char const* sources;
        P pos;
        char ref;
        char leaving; // after the first move
        char const* result;
    } const rows[] = {
        {"ABC", P::bottom, 0, 'C', "DAB"},  // the one just placed
        {"ABC", P::bottom, 0, 'A', "DBC"},  // one still to place
        {"AB", P::before, 'D', 'D', "CAB"}, // the target
        {"ABC", P::bottom, 0, 'D', "ABC"},  // one that stays where it is
    };
    // In the third row the target D leaves after the first move, and the two sources then go to
    // the end behind C, which gives CAB.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.sources + std::string(" leaving ") + r.leaving);
        ASSERT_EQ(order(), "ABCD");
        // The handle keeps the node at hand after its removal, so that it can be put back below.
        trevo::node const leaving = t.at(std::string("/pl/") + r.leaving);
        ap::piecewise_reorder reorder(pl, at(r.pos, r.ref), set(r.sources));
        // The first piece must leave work over, or the child would leave after the reorder and the
        // row would show nothing.
        ASSERT_FALSE(reorder.step(std::chrono::steady_clock::time_point::min()));
        pl->remove_child(leaving);
        while (!reorder.step(std::chrono::steady_clock::time_point::min())) {
        }
        EXPECT_EQ(order(), r.result);
        // The child has to return before the reset, which looks up all four by path.
        pl->insert_before(leaving, trevo::node());
        back_to_abcd();
    }
}

// An id that resolves gives "resolved", which matches none of the expected texts. The check inside
// the handler also holds each error to an empty entry().
std::string resolve_error(ap::entry_resolver& r, ap::entry_id id) {
    try {
        r.resolve_entry(id);
    } catch (const ap::resolve_entry_error& e) {
        EXPECT_EQ(e.entry(), "");
        return e.what();
    }
    return "resolved";
}

TEST_F(resolution, url_and_atomid_rules) {
    ap::reorder_entry_resolver r(pl);
    using T = ap::entry_id_type;
    // Host and port play no part in finding the element; the path after the collection name does.
    EXPECT_EQ(r.resolve_source({T::url, "http://host:9/element_collection/pl/B"}),
              t.at("/pl/B"));
    EXPECT_EQ(r.resolve_entry({T::atomid, "c"}), t.at("/pl/C"));
    // X exists but lies outside /pl, so its error is "not in collection". A is a child of /pl, but
    // the hierarchy address does not reach it, and it counts as not existing. Each text names the
    // id twice, first with its type in front and then as the bare value.
    const std::vector<std::pair<ap::entry_id, std::string>> rows = {
        {{T::url, "http://h/nosecond"}, "Unable to resolve <entries> due to \"Entry \"url:http://h/nosecond\" not "
                                        "exist\".\nError at <url> with value: \"http://h/nosecond\"."},
        {{T::url, "http://h/element_collection/other/X"},
         "Unable to resolve <entries> due to \"Entry \"url:http://h/element_collection/other/X\" not in "
         "collection\".\nError at <url> with value: \"http://h/element_collection/other/X\"."},
        {{T::url, "http://h/hierarchy_collection/pl/A"},
         "Unable to resolve <entries> due to \"Entry \"url:http://h/hierarchy_collection/pl/A\" not "
         "exist\".\nError at <url> with value: \"http://h/hierarchy_collection/pl/A\"."},
        {{T::url, "http://h/element_collection/pl/Z"},
         "Unable to resolve <entries> due to \"Entry \"url:http://h/element_collection/pl/Z\" not "
         "exist\".\nError at <url> with value: \"http://h/element_collection/pl/Z\"."},
        {{T::atomid, "zz"}, "Unable to resolve <entries> due to \"Entry \"atomid:zz\" not exist\".\nError at "
                            "<atomid> with value: \"zz\"."},
        {{T::atom_entry, "<entry/>"}, "Unable to resolve <entries> due to \"Unsupported entry type atom:entry\"."
                                      "\nError at <atom:entry> with value: \"<entry/>\"."},
    };
    for (auto& [id, text] : rows) EXPECT_EQ(resolve_error(r, id), text) << id.value;

    // A plain group is named through the hierarchy collection only.
    trevo::node g = t.at("/g");
    // This resolver starts at /g, and it takes an address without scheme and host as well.
    ap::reorder_entry_resolver rg(g);
    EXPECT_EQ(rg.resolve_entry({T::url, "/hierarchy_collection/g/plain"}), t.at("/g/plain"));
    EXPECT_NE(resolve_error(rg, {T::url, "/element_collection/g/plain"}).find("not exist"),
              std::string::npos);
}

TEST_F(resolution, destinations) {
    ap::reorder_entry_resolver r(pl);
    using T = ap::entry_id_type;
    auto d = r.resolve_destination({ap::position::after, {T::atomid, "b"}});
    EXPECT_EQ(d.reference, t.at("/pl/B"));
    EXPECT_EQ(r.resolve_destination({ap::position::top, {}}).reference, trevo::node());
    // A value outside the enumeration falls back to no position and throws nothing.
    EXPECT_EQ(r.resolve_destination({static_cast<ap::position>(9), {}}).position, ap::position::none);
    try {
        r.resolve_destination({ap::position::before, {T::atom_entry, "<e/>"}});
        ADD_FAILURE();
    } catch (const ap::resolve_entry_error& e) {
        // A destination error ends after the reason. The line with the element and its value,
        // which the source errors carry, is not part of it.
        EXPECT_STREQ(e.what(), "Unable to resolve <destination> due to \"Unsupported entry type atom:entry\"");
    }
}

TEST_F(resolution, atomid_index_follows_the_tree) {
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "b"), t.at("/pl/B"));
    trevo::node b = t.at("/pl/B");
    // A changed attribute moves the entry in the index: the old id finds nothing and the new one
    // finds the same node.
    b->set_attribute("atomid", "b2");
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "b"), trevo::node());
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "b2"), b);
    // First indexed wins; removing the duplicate keeps the first findable.
    trevo::node dup = trevo::treeutil::xml_to_element(t.doc, "<entry name='E' atomid='a'/>");
    // The duplicate goes behind A with the same atomid a, so both the lookup with two holders and
    // the one after the removal must give A.
    pl->insert_before(dup, trevo::node());
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "a"), t.at("/pl/A"));
    pl->remove_child(dup);
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "a"), t.at("/pl/A"));
    // A replaced child is gone from the index, its replacement is in it.
    trevo::node c = t.at("/pl/C");
    // The replacement has the same name C and another atomid, so only the id can tell the two
    // nodes apart in the index.
    trevo::node c2 = trevo::treeutil::xml_to_element(t.doc, "<entry name='C' atomid='c2'/>");
    pl->replace_child(c, c2);
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "c"), trevo::node());
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "c2"), c2);
    // Moved away and back.
    trevo::node other = t.at("/other");
    // Insertion elsewhere takes D out of /pl, so the index of /pl must lose it without an explicit
    // removal.
    other->insert_before(t.at("/pl/D"), trevo::node());
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "d"), trevo::node());
    pl->insert_before(t.at("/other/D"), trevo::node());
    EXPECT_EQ(ap::find_entry_by_atomid(pl, "d"), t.at("/pl/D"));
}

// Keeps each announcement as a word and a path, in the order they come, so that a whole sequence
// can be compared at once.
struct recorder : trevo::element_listener {
    std::vector<std::string> events;
    void element_created(const std::string& p) override { events.push_back("created " + p); }
    void element_modified(const std::string& p) override { events.push_back("modified " + p); }
    void element_deleted(const std::string& p) override { events.push_back("deleted " + p); }
};

TEST_F(resolution, insert_places_and_announces) {
    auto rec = std::make_shared<recorder>();
    auto reg = t.doc->element_changed_multicaster()->add_listener(rec);
    // The resolver does not build the node itself: it passes the text of the entry on unchanged,
    // and this callback makes the element in the test's document.
    ap::insert_entry_resolver r(pl, [&](const std::string& xml) {
        EXPECT_EQ(xml, "<entry/>");
        return trevo::treeutil::xml_to_element(t.doc, "<entry/>");
    });
    auto node = r.resolve_entry({ap::entry_id_type::atom_entry, "<entry/>"});
    auto where = r.resolve_destination({ap::position::after, {ap::entry_id_type::atomid, "d"}});
    // The callback names the node before the listeners hear of it: the single event already
    // carries the path /pl/N, and no modification follows it.
    ap::insert_entry(pl, where, node, [](trevo::node& n) { n->set_attribute("name", "N"); });
    EXPECT_EQ(order(), "ABCDN");
    EXPECT_EQ(rec->events, std::vector<std::string>{"created /pl/N"});
    // Inserting takes an inline entry as its source and refuses an address, the reverse of the
    // reorder resolver's rule.
    EXPECT_EQ(resolve_error(r, {ap::entry_id_type::url, "http://h/x/y"}),
              "Unable to resolve <entries> due to \"Unsupported entry type url\".\nError at <url> with value: "
              "\"http://h/x/y\".");
    auto top = trevo::treeutil::xml_to_element(t.doc, "<entry/>");
    ap::apply_insert(pl, {trevo::node(), ap::position::top}, top, [](trevo::node& n) { n->set_attribute("name", "T"); });
    EXPECT_EQ(order(), "TABCDN");
    reg->dispose();
}

} // namespace
