/*
 * Tests how named components are shared out between atoms. An atom is data on an item and holds a
 * record for each component prepared on that item or below it. Activating a record makes its atom
 * the owner of the name and ends whatever owned it before: use_component and use_atom end the
 * whole earlier atom, steal_component just the records of that name. Observers handed over on
 * activation write what they hear into the shared `events` list, which the tests compare. Records
 * have to be prepared before they are used or stolen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "sequencer/atom_conflict_resolver.hpp"

namespace tollary::schedule::testing {
namespace {

// Writes what it hears into a shared list, with the state of the item it
// watches at that time ("A.x taken over at 20 (A active)").
class recording_observer : public atom_observer {
public:
    // The list is held by reference, while the watched item goes into a weak pointer, so an
    // observer kept in an item's record does not keep that item alive.
    recording_observer(std::string label, std::vector<std::string>& events, item watched, std::string watched_name)
        : label_(std::move(label)), events_(events), watched_(watched), watched_name_(std::move(watched_name)) {}

    void taken_over_at(moment when) override {
        // Taking off `base` turns the moment back into the number given to `at`, so at(20) is
        // written as "20".
        long long seconds = std::llround(kerrow::as_seconds(when.system()) - base);
        events_.push_back(label_ + " taken over at " + std::to_string(seconds) + state());
    }
    void released() override { events_.push_back(label_ + " released" + state()); }

    static constexpr double base = 1704067200;

private:
    // Read while the observer is being called, so the text shows whether the owner was still
    // running when it was told. An item that no longer exists counts as inactive.
    std::string state() const {
        item w = watched_.lock();
        return " (" + watched_name_ + (w && w.is_active() ? " active)" : " inactive)");
    }

    std::string label_;
    std::vector<std::string>& events_;
    weak_item watched_;
    std::string watched_name_;
};

class atom_resolver : public engine_fixture {
protected:
    atom_resolver() : resolver(logger), element(add(root, "group")) {}

    // The tests' items share one element and one starting moment; what tells them apart is their
    // atoms and records.
    item top() { return item(seq, element, at(0)); }
    // A top-level item carrying a new atom.
    item atom_item() {
        item i = top();
        resolver.prepare_atom(i);
        return i;
    }
    item child(item const& parent) { return item(parent, element); }
    std::shared_ptr<atom_observer> observer(std::string label, item const& watched, std::string watched_name) {
        // Unless the caller keeps the result, the resolver is handed the only reference, so a weak
        // pointer can show when a record lets go of its observer.
        return std::make_shared<recording_observer>(std::move(label), events, watched, std::move(watched_name));
    }
    // What `f` throws as atom_error, or "" when it throws nothing.
    template <class F>
    std::string atom_error_of(F&& f) {
        // Other exceptions are not caught here and make the test fail.
        try {
            f();
        } catch (atom_error const& e) {
            return e.what();
        }
        return "";
    }

    atom_conflict_resolver resolver;
    trevo::node element;
    std::vector<std::string> events;
};

// -- atoms and their records ---------------------------------------------------

TEST_F(atom_resolver, a_component_below_an_atom_item_joins_that_atom) {
    item a = top();
    resolver.prepare_atom(a);
    // Two levels below the atom, so the search has to climb past an item that has none.
    item c = child(child(a));
    resolver.prepare_component(c, "x", at(5));
    EXPECT_EQ(resolver.get_atom_item(c), a);
    EXPECT_EQ(resolver.get_atom_item(a), a);
    // The record is kept with the atom above; the component's own item gets no atom.
    EXPECT_FALSE(c.get_actor_data<atom_conflict_resolver::atom>());
    auto atom = a.get_actor_data<atom_conflict_resolver::atom>();
    ASSERT_TRUE(atom);
    ASSERT_EQ(atom->components.size(), 1u);
    EXPECT_EQ(atom->components[0].name, "x");
    EXPECT_EQ(atom->components[0].when, at(5));
    // The observer stays empty until the component is used or stolen.
    EXPECT_FALSE(atom->components[0].observer);
}

TEST_F(atom_resolver, an_item_without_atom_gets_one_in_place_of_its_data) {
    item a = top();
    struct other_data : item_data {};
    // Data of another type in the same slot does not count as an atom, and it is given up when the
    // atom takes its place.
    a.set_actor_data(std::make_shared<other_data>());
    EXPECT_FALSE(resolver.get_atom_item(a));
    // With no atom on the item or above it, preparing a component makes one on the item itself.
    resolver.prepare_component(a, "x", at(5));
    EXPECT_EQ(resolver.get_atom_item(a), a);
    EXPECT_FALSE(a.get_actor_data<other_data>());
    // Preparing again finds the same atom.
    auto atom = a.get_actor_data<atom_conflict_resolver::atom>();
    resolver.prepare_atom(a);
    EXPECT_EQ(a.get_actor_data<atom_conflict_resolver::atom>(), atom);
}

TEST_F(atom_resolver, an_item_is_prepared_once_per_atom) {
    item a = atom_item();
    item c = child(a);
    resolver.prepare_component(c, "x", at(5));
    // Two items may hold the same name in one atom; the limit is one record for each item.
    resolver.prepare_component(child(a), "x", at(5));
    // Refused although the name is new. The message gives "x", the name the item was first
    // prepared with, and not the "y" asked for now.
    EXPECT_EQ(atom_error_of([&] { resolver.prepare_component(c, "y", at(6)); }),
              "Attempted to add item twice for component 'x'.");
}

TEST_F(atom_resolver, activation_needs_a_prepared_item_and_happens_once) {
    item a = atom_item();
    item c = child(a);
    // There is an atom above `c` but no record for it, and that throws; with no atom at all the
    // call just logs, as the test after this one shows.
    EXPECT_EQ(atom_error_of([&] { resolver.use_component(c, observer("c", c, "c")); }),
              "Attempted to use component that was not prepared.");
    resolver.prepare_component(c, "x", at(5));
    resolver.use_component(c, observer("c", c, "c"));
    EXPECT_EQ(atom_error_of([&] { resolver.use_component(c, observer("c", c, "c")); }),
              "Attempted to activate item twice for component 'x'.");
    // Stealing makes the same check, so a component already in use cannot be activated again this
    // way either.
    EXPECT_EQ(atom_error_of([&] { resolver.steal_component(c, observer("c", c, "c")); }),
              "Attempted to activate item twice for component 'x'.");
}

TEST_F(atom_resolver, using_without_an_atom_is_one_log_line) {
    // Never prepared, so there is no atom on it or above it.
    item lone = top();
    resolver.use_atom(lone);
    resolver.use_component(lone, observer("l", lone, "l"));
    resolver.steal_component(lone, observer("l", lone, "l"));
    EXPECT_TRUE(lone.is_active());
    EXPECT_TRUE(events.empty());
    int lines = 0;
    for (auto const& m : log_target->messages()) {
        // Other lines may be in the log as well, so only the ones about an attempt are counted.
        if (m.text.find("Attempted") == std::string::npos) continue;
        ++lines;
        EXPECT_EQ(m.level, 20);
        EXPECT_EQ(m.text, "Attempted to use component that was not prepared.\n");
    }
    // One line for each of the three calls.
    EXPECT_EQ(lines, 3);
}

TEST_F(atom_resolver, a_new_user_of_a_name_ends_the_earlier_one_in_its_atom) {
    item a = atom_item();
    item first = child(a), second = child(a);
    resolver.prepare_component(first, "x", at(5));
    resolver.prepare_component(second, "x", at(6));
    auto first_observer = observer("first", first, "first");
    std::weak_ptr<atom_observer> watch = first_observer;
    resolver.use_component(first, first_observer);
    // Leaves the record as the last holder, so the weak pointer tells when the record is cleared.
    first_observer.reset();
    ASSERT_FALSE(watch.expired());
    // The newcomer ends the first item and clears its record, but the atom they share goes on.
    resolver.use_component(second, observer("second", second, "second"));
    EXPECT_FALSE(first.is_active());
    EXPECT_TRUE(second.is_active());
    EXPECT_TRUE(a.is_active());
    EXPECT_TRUE(watch.expired()) << "the record's observer is cleared";
    EXPECT_TRUE(events.empty()) << "nobody is told within one atom";
}

TEST_F(atom_resolver, using_an_item_with_no_component_still_takes_the_atoms_names) {
    item a = atom_item(), b = atom_item();
    item ax = child(a);
    resolver.prepare_component(ax, "x", at(5));
    resolver.use_component(ax, observer("A.x", a, "A"));
    item bx = child(b);
    resolver.prepare_component(bx, "x", at(20));
    // The item `b` carries the atom but has no record of its own; the record for "x" belongs to
    // `bx`. The names of the atom are taken first and the missing record is noticed afterwards, so
    // the call throws although A has already been told and ended.
    EXPECT_EQ(atom_error_of([&] { resolver.use_component(b, observer("B", b, "B")); }),
              "Attempted to use component that was not prepared.");
    EXPECT_EQ(events, std::vector<std::string>{"A.x taken over at 20 (A active)"});
    EXPECT_FALSE(a.is_active());
}

TEST_F(atom_resolver, forgotten_records_end_silently) {
    item a = atom_item();
    item c = child(a);
    resolver.prepare_component(c, "x", at(5));
    auto o = observer("c", c, "c");
    std::weak_ptr<atom_observer> watch = o;
    resolver.use_component(c, o);
    o.reset();
    // Removing the record drops the observer without calling it.
    resolver.remove_dead_component(c);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(a.get_actor_data<atom_conflict_resolver::atom>()->components.empty());
    // The item counts as never prepared from here on, so using it fails until it is prepared
    // again.
    EXPECT_EQ(atom_error_of([&] { resolver.use_component(c, observer("c", c, "c")); }),
              "Attempted to use component that was not prepared.");
    resolver.remove_dead_component(top()); // no atom: nothing happens
}

// -- taking over between atoms -------------------------------------------------
//
// Atom A has components, each under the atom item, activated unless marked
// "-". Atom B prepares records (name, moment) and takes over with its first
// record's item (use_component, steal) or its atom item (use_atom).

enum class takeover { use_atom, use_component, steal };

struct takeover_case {
    char const* title;
    std::vector<std::string> a_components;
    std::vector<std::pair<std::string, int>> b_records;
    takeover how;
    std::vector<std::string> events;
    bool a_active_after;
    // In the order of `a_components`, the ones marked "-" included.
    std::vector<bool> a_components_active_after;
};

// Found by GoogleTest through the parameter's namespace; a failing case is then shown by its
// title.
void PrintTo(takeover_case const& c, std::ostream* os) { *os << c.title; }

class atom_takeover : public atom_resolver, public ::testing::WithParamInterface<takeover_case> {};

TEST_P(atom_takeover, owners_hear_in_record_order_before_they_end) {
    takeover_case const& c = GetParam();
    item a = atom_item(), b = atom_item();
    std::vector<item> a_items;
    // Taken by value, because the mark is cut off the name below.
    for (std::string name : c.a_components) {
        bool const activate = name[0] != '-';
        if (!activate) name.erase(0, 1);
        item i = child(a);
        resolver.prepare_component(i, name, at(1));
        // The component's observer watches the atom item and not the component, so the events tell
        // whether A as a whole was still active.
        if (activate) resolver.use_component(i, observer("A." + name, a, "A"));
        a_items.push_back(i);
    }
    std::vector<item> b_items;
    for (auto const& [name, when] : c.b_records) {
        b_items.push_back(child(b));
        resolver.prepare_component(b_items.back(), name, at(when));
    }
    // Neither A's own activations nor B's preparing may tell anybody anything; what is heard later
    // comes from the takeover.
    ASSERT_TRUE(events.empty());

    switch (c.how) {
    case takeover::use_atom: resolver.use_atom(b); break;
    // Use and steal are given the first record's item, while B's other records stay prepared and
    // unused.
    case takeover::use_component: resolver.use_component(b_items[0], observer("B", b, "B")); break;
    case takeover::steal: resolver.steal_component(b_items[0], observer("B", b, "B")); break;
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(a.is_active(), c.a_active_after);
    std::vector<bool> active;
    // Collected in the order in which A's components were made, to match the expected list.
    for (item const& i : a_items) active.push_back(i.is_active());
    EXPECT_EQ(active, c.a_components_active_after);
    EXPECT_TRUE(b.is_active());
    // The taker loses nothing: even its records that were not activated keep their items active.
    for (item const& i : b_items) EXPECT_TRUE(i.is_active());
}

// In the first case A uses "x" and "y" and B has prepared "x" at 20: A.x hears 20, A.y has no
// successor and is released, then A ends with both items. In the second, events follow A's
// records, "y" before "x", whatever the order in B. In the third, B's moments for "x" are 30, 20
// and 25, and the earliest, 20, is reported. When stealing, the unused "-x" stays active and hears
// nothing.
INSTANTIATE_TEST_SUITE_P(
    cases, atom_takeover,
    ::testing::Values(
        takeover_case{"use: names of the taker hear their successor, the others are released",
                      {"x", "y"},
                      {{"x", 20}},
                      takeover::use_component,
                      {"A.x taken over at 20 (A active)", "A.y released (A active)"},
                      false,
                      {false, false}},
        takeover_case{"use_atom: every prepared name moves",
                      {"y", "x"},
                      {{"x", 20}, {"y", 30}},
                      takeover::use_atom,
                      {"A.y taken over at 30 (A active)", "A.x taken over at 20 (A active)"},
                      false,
                      {false, false}},
        takeover_case{"use: the successor starts at the earliest record of the name",
                      {"x"},
                      {{"x", 30}, {"x", 20}, {"x", 25}},
                      takeover::use_component,
                      {"A.x taken over at 20 (A active)"},
                      false,
                      {false}},
        takeover_case{"use: records that were never activated hear nothing",
                      {"-x", "y"},
                      {{"x", 20}},
                      takeover::use_component,
                      {"A.y released (A active)"},
                      false,
                      {false, false}},
        takeover_case{"use: an atom that owns none of the names stays",
                      {"y"},
                      {{"x", 20}},
                      takeover::use_component,
                      {},
                      true,
                      {true}},
        takeover_case{"steal: only the active records of the name end, the atom stays",
                      {"x", "y", "-x"},
                      {{"x", 20}},
                      takeover::steal,
                      {"A.x taken over at 20 (A active)"},
                      true,
                      {false, true, true}},
        takeover_case{"steal: a name the owner is not using moves without a word",
                      {"-x", "y"},
                      {{"x", 20}},
                      takeover::steal,
                      {},
                      true,
                      {true, true}}),
    [](auto const& info) { return "case_" + std::to_string(info.index); });

TEST_F(atom_resolver, a_steal_removes_the_ended_records_from_the_owner) {
    item a = atom_item(), b = atom_item(), c = atom_item();
    item ax = child(a), ay = child(a);
    resolver.prepare_component(ax, "x", at(1));
    resolver.prepare_component(ay, "y", at(1));
    auto ax_observer = observer("A.x", a, "A");
    std::weak_ptr<atom_observer> watch = ax_observer;
    resolver.use_component(ax, ax_observer);
    // From here the record holds the last reference, so the steal is what makes the weak pointer
    // expire.
    ax_observer.reset();
    resolver.use_component(ay, observer("A.y", a, "A"));
    item bx = child(b);
    resolver.prepare_component(bx, "x", at(20));
    resolver.steal_component(bx, observer("B.x", b, "B"));
    EXPECT_TRUE(watch.expired());
    // What remains is the record for "y"; the one for "x" left A's atom together with its
    // observer.
    ASSERT_EQ(a.get_actor_data<atom_conflict_resolver::atom>()->components.size(), 1u);

    // When A yields later, only its remaining record is told.
    events.clear();
    item cy = child(c);
    resolver.prepare_component(cy, "y", at(40));
    // C takes "y", which ends A as a whole. B goes on, because C has prepared nothing under "x".
    resolver.use_component(cy, observer("C.y", c, "C"));
    EXPECT_EQ(events, std::vector<std::string>{"A.y taken over at 40 (A active)"});
    EXPECT_FALSE(a.is_active());
    EXPECT_TRUE(b.is_active());
}

TEST_F(atom_resolver, owners_yield_name_by_name_in_byte_order) {
    item a = atom_item(), b = atom_item(), n = atom_item();
    item a_item = child(a), b_item = child(b);
    resolver.prepare_component(a_item, "b", at(1));
    resolver.use_component(a_item, observer("A.b", a, "A"));
    resolver.prepare_component(b_item, "B", at(1));
    resolver.use_component(b_item, observer("B.B", b, "B"));
    item n1 = child(n), n2 = child(n);
    // Prepared in the opposite order to the one expected, so the result cannot come from the order
    // of the records.
    resolver.prepare_component(n1, "b", at(20));
    resolver.prepare_component(n2, "B", at(30));
    resolver.use_atom(n);
    // "B" (0x42) comes before "b" (0x62).
    EXPECT_EQ(events, (std::vector<std::string>{"B.B taken over at 30 (B active)", "A.b taken over at 20 (A active)"}));
    EXPECT_FALSE(a.is_active());
    EXPECT_FALSE(b.is_active());
}

TEST_F(atom_resolver, the_last_taker_owns_the_name) {
    item a = atom_item(), b = atom_item(), c = atom_item();
    item ax = child(a), ay = child(a), bx = child(b), cx = child(c), cy = child(c);
    resolver.prepare_component(ax, "x", at(1));
    resolver.prepare_component(ay, "y", at(1));
    resolver.use_component(ax, observer("A.x", a, "A"));
    resolver.use_component(ay, observer("A.y", a, "A"));
    resolver.prepare_component(bx, "x", at(20));
    resolver.use_component(bx, observer("B.x", b, "B"));
    // B's use of "x" ended the whole of A, so A.x heard its successor and A.y was released.
    ASSERT_EQ(events.size(), 2u);
    events.clear();

    // x is B's now; y still names A, whose atom ended with its item.
    resolver.prepare_component(cx, "x", at(30));
    resolver.prepare_component(cy, "y", at(30));
    resolver.use_atom(c);
    // One event for two names: A has heard everything already and is not told again about "y".
    EXPECT_EQ(events, std::vector<std::string>{"B.x taken over at 30 (B active)"});
    EXPECT_FALSE(b.is_active());
}

TEST_F(atom_resolver, a_name_whose_owner_is_gone_has_no_owner) {
    item b = atom_item();
    {
        item a = atom_item();
        item ax = child(a);
        resolver.prepare_component(ax, "x", at(1));
        // Makes A the owner of "x" just before its items go out of scope with the block.
        resolver.use_component(ax, observer("A.x", a, "A"));
    }
    // Lets the loop finish whatever is still waiting there before B asks for the name.
    run_ready();
    item bx = child(b);
    resolver.prepare_component(bx, "x", at(20));
    resolver.use_component(bx, observer("B.x", b, "B"));
    // The entry for "x" leads to no living atom, so B takes the name as if nobody had held it.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(b.is_active());
}

TEST_F(atom_resolver, copies_share_the_owners_known_at_the_copy) {
    item a = atom_item(), b = atom_item();
    item ax = child(a), bx = child(b);
    resolver.prepare_component(ax, "x", at(1));
    resolver.use_component(ax, observer("A.x", a, "A"));
    // Copied after A has taken "x", so the copy knows A as the owner.
    atom_conflict_resolver copy = resolver;
    resolver.prepare_component(bx, "x", at(20));
    // The record was prepared through the other resolver. That works because records are kept with
    // the atom's item and not in the resolver; what a resolver holds is who owns which name.
    copy.use_component(bx, observer("B.x", b, "B"));
    EXPECT_EQ(events, std::vector<std::string>{"A.x taken over at 20 (A active)"});
}

// A deactivation in the middle of an operation may call back into the
// resolver for the same atom; the operation goes on over what it copied.
TEST_F(atom_resolver, a_callback_that_forgets_records_leaves_the_operation_whole) {
    struct forgetting_observer : atom_observer {
        atom_conflict_resolver* resolver;
        // Weak, since the observers are stored in the records of these same items and would
        // otherwise keep them alive.
        std::vector<weak_item> forget;
        int* calls;
        void taken_over_at(moment) override { run(); }
        void released() override { run(); }
        void run() {
            // Counted through a pointer to the test's own variable, so the three observers add to
            // one total.
            ++*calls;
            for (weak_item const& w : forget)
                if (item i = w.lock()) resolver->remove_dead_component(i);
        }
    };
    int calls = 0;
    item a = atom_item(), b = atom_item();
    std::vector<item> a_items;
    for (char const* name : {"x", "y", "z"}) {
        a_items.push_back(child(a));
        resolver.prepare_component(a_items.back(), name, at(1));
    }
    for (item const& i : a_items) {
        auto o = std::make_shared<forgetting_observer>();
        o->resolver = &resolver;
        // Each observer forgets all three items, so the first one to be called already empties A's
        // list of records while the resolver is still telling the others.
        o->forget.assign(a_items.begin(), a_items.end());
        o->calls = &calls;
        resolver.use_component(i, o);
    }
    item bx = child(b);
    resolver.prepare_component(bx, "x", at(20));
    resolver.use_component(bx, observer("B.x", b, "B"));
    // All three are called even so: "x" is taken over, "y" and "z" are released, although their
    // records are gone after the first call. Walking A's live list instead of a copy would miss
    // them.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(a.is_active());
}

} // namespace
} // namespace tollary::schedule::testing
