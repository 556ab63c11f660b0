// The activation and the end of a monitor of a large playlist, walked in
// pieces: the cue cards and events of the one-piece form, and a playlist
// changed by another client between two pieces ends as if the change came
// before or after the whole walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cuecard/collection_status.hpp"
#include "cuecard/cuecard.hpp"
#include "cuecard/handler_resources.hpp"
#include "observer_host.hpp"
#include "rundown_observer/elements_in_pieces.hpp"
#include "rundown_observer/pl_mon.hpp"
#include "rundown_observer/refgraph_waits.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

using namespace observer;
using plugin::rundown_observer::pl_mon;
using plugin::rundown_observer::walk_pieces;

constexpr int entries = 200;

// /show/pl: e0 ... e199, a group g of g0 ... g29 after e5, `more`, a text,
// and `beside` after the elements; /show/pl2 another playlist with one
// entry.
std::string playlists(std::string const& more = "", std::string const& beside = "") {
    std::string pl = R"(<entry name="pl"><entry name="elements">)";
    for (int i = 0; i < entries; ++i) {
        pl += "<element name=\"e" + std::to_string(i) + "\"/>";
        if (i == 5) {
            pl += R"(<group name="g">)";
            for (int k = 0; k < 30; ++k) pl += "<element name=\"g" + std::to_string(k) + "\"/>";
            pl += "</group>";
        }
    }
    pl += more + "words</entry>" + beside + R"(</entry><entry name="pl2"><entry name="elements"><element name="x"/></entry></entry>)";
    return R"(<entry><scheduler><log_level>50</log_level></scheduler>)"
           R"(<logic><entry name="steps"><rundown_observer name="run"/></entry></logic>)"
           R"(<profiles><entry name="p1"/></profiles><show>)" +
           pl + "</show></entry>";
}

// A monitor of the test's own, made as the actor makes one (the module
// has its own copy of the pieces' settings).
struct monitor {
    observer_host& h;
    std::unique_ptr<pl_mon> running;

    explicit monitor(observer_host& host) : h(host) {}
    monitor(monitor const&) = delete;
    monitor& operator=(monitor const&) = delete;
    ~monitor() {
        if (running) h.host.with_document([&](trevo::node) {
            running.reset();
            return 0;
        });
    }

    void activate(std::string const& playlist, std::vector<std::pair<std::string, std::string>> const& settings) {
        start(playlist, settings);
        h.host.run_for(8);
    }
    // Its first piece, on the engine thread.
    void start(std::string const& playlist, std::vector<std::pair<std::string, std::string>> const& settings) {
        h.host.with_document([&](trevo::node root) {
            auto const pl = tu::get_entry(root, playlist);
            auto const profile = tu::get_entry(root, "/profiles/p1");
            item i(h.host.engine(), tu::get_entry(root, "/logic/steps/run"), h.host.at(h.host.now()));
            i.set_variable("action", "activate");
            i.set_variable("playlist", playlist);
            i.set_variable("profile", "/profiles/p1");
            for (auto const& [k, v] : settings) i.set_variable(k, v);
            auto resources = std::make_shared<cuecard::get_resources_for_plexo_handlers>(
                profile, root->get_document(), playlist, h.host.logger());
            running = std::make_unique<pl_mon>(root->get_document(), item(i, pl), h.host.logger(), resources, false);
            running->start(i, "/profiles/p1");
            return 0;
        });
    }
    void deactivate() {
        h.host.with_document([&](trevo::node) {
            running->stop();
            running.reset();
            return 0;
        });
        h.host.run_for(8);
    }
};

// The pieces' settings for one test; the one-piece form by default.
struct pieces {
    explicit pieces(std::size_t visits = std::numeric_limits<std::size_t>::max()) {
        walk_pieces.most_visits = visits;
        if (visits == std::numeric_limits<std::size_t>::max()) walk_pieces.piece_time = std::chrono::hours(1);
        walk_pieces.between = [this] {
            ++made;
            if (between) between(made);
        };
    }
    ~pieces() { walk_pieces = {}; }
    pieces(pieces const&) = delete;
    pieces& operator=(pieces const&) = delete;
    // Called after the piece numbered `made` (from 1), engine thread, lock held.
    std::function<void(std::size_t made)> between;
    std::size_t made = 0;
};

// The paths of the elements below `elements` (groups' too) that `keep`
// picks.
std::vector<std::string> elements_below(observer_host& h, std::string const& elements,
                                        std::function<bool(trevo::node const&)> const& keep) {
    return h.host.with_document([&](trevo::node root) {
        std::vector<std::string> found;
        std::function<void(trevo::node const&)> walk = [&](trevo::node const& parent) {
            for (trevo::node c(parent->first_child()); c; c = trevo::node(c->next_sibling())) {
                if (c->type() != trevo::node_types::element_node) continue;
                if (keep(c)) found.push_back(tu::path(c));
                walk(c);
            }
        };
        walk(tu::get_entry(root, elements));
        return found;
    });
}

// Those that carry a cue card.
std::vector<std::string> with_cuecards(observer_host& h, std::string const& elements) {
    return elements_below(h, elements, [](trevo::node const& n) { return cuecard::get_cuecard(n) != nullptr; });
}

// For the changes made between pieces (engine thread, lock held): the
// entry at `path`, and a new entry `name` put into `elements` before
// `before`.
trevo::node entry(observer_host& h, std::string const& path) {
    return tu::get_entry(trevo::node(h.host.document()->first_child()), path);
}
void insert_new(trevo::node const& elements, std::string const& name, trevo::node const& before) {
    auto const n = elements->get_document()->create_element("element");
    n->set_attribute("name", name);
    elements->insert_before(n, before);
}

std::string xml_of(observer_host& h, std::string const& path) {
    return h.host.with_document([&](trevo::node root) { return tu::element_to_xml(tu::get_entry(root, path)); });
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct outcome {
    std::vector<std::string> events; // sorted, without the entries' state
    std::vector<std::string> cuecards_active, cuecards_after;
    std::string xml_active, xml_after;
    std::size_t pieces = 0;
};

outcome activate_and_deactivate(std::size_t visits) {
    pieces p(visits);
    observer_host h(playlists());
    monitor m{h};
    m.activate("/show/pl", {{"send_add_during_init", "yes"}, {"trigger_groups", "yes"}});
    outcome o;
    o.cuecards_active = with_cuecards(h, "/show/pl/elements");
    o.xml_active = xml_of(h, "/show/pl");
    m.deactivate();
    o.events = sorted(without_state(h.ear->events));
    o.cuecards_after = with_cuecards(h, "/show/pl/elements");
    o.xml_after = xml_of(h, "/show/pl");
    o.pieces = p.made;
    return o;
}

TEST(rundown_observer_in_pieces, activation_and_release_in_pieces_leave_what_the_one_piece_form_does) {
    outcome const whole = activate_and_deactivate(std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(whole.pieces, 0u);
    EXPECT_EQ(whole.cuecards_active.size(), entries + 30u);
    EXPECT_TRUE(whole.cuecards_after.empty());
    // Every entry and the group announced once.
    EXPECT_EQ(whole.events.size(), entries + 31u);
    for (std::size_t visits : {1u, 7u}) {
        SCOPED_TRACE(visits);
        outcome const in_pieces = activate_and_deactivate(visits);
        EXPECT_GT(in_pieces.pieces, 2u * entries / visits) << "the activation and the release both in pieces";
        EXPECT_EQ(in_pieces.events, whole.events);
        EXPECT_EQ(in_pieces.cuecards_active, whole.cuecards_active);
        EXPECT_EQ(in_pieces.xml_active, whole.xml_active);
        EXPECT_EQ(in_pieces.cuecards_after, whole.cuecards_after);
        EXPECT_EQ(in_pieces.xml_after, whole.xml_after);
    }
}

// Another client's changes after the first piece of at most 10 visits:
// those behind the walk come after the activation (announced after the
// entry was), those ahead of it before (the walk finds the playlist as
// they left it; nothing is said of an entry it had not reached).
TEST(rundown_observer_in_pieces, a_playlist_changed_between_the_pieces_of_the_activation_ends_as_in_one_order) {
    pieces p(10);
    observer_host h(playlists());
    p.between = [&](std::size_t made) {
        if (made != 1) return;
        auto const elements = entry(h, "/show/pl/elements");
        auto const at = [&](std::string const& name) { return tu::get_entry(elements, name); };
        elements->remove_child(at("e0"));   // behind
        elements->remove_child(at("e100")); // ahead
        elements->insert_before(at("e150"), at("e1")); // ahead, moved behind the walk
        elements->insert_before(at("e160"), trevo::node()); // ahead, moved to the end
        at("g")->remove_child(at("g/g3")); // in a group ahead
        at("e170")->set_attribute("color", "red"); // ahead
        insert_new(elements, "n", at("e120"));
    };
    monitor m{h};
    m.activate("/show/pl", {{"send_add_during_init", "yes"}});
    ASSERT_GT(p.made, 1u);
    std::vector<std::string> expected;
    auto const path = [](std::string const& name) { return "/show/pl/elements/" + name; };
    // e0 was removed in the turn that added it, before its resources were
    // worked out: as after a whole activation, its removal alone is told.
    for (int i = 1; i < entries; ++i)
        if (i != 100) expected.push_back("added " + path("e" + std::to_string(i)));
    for (int k = 0; k < 30; ++k)
        if (k != 3) expected.push_back("added " + path("g/g" + std::to_string(k)));
    expected.push_back("added " + path("n"));
    expected.push_back("removed " + path("e0"));
    EXPECT_EQ(sorted(without_state(h.ear->events)), sorted(expected)) << h.host.log();
    // Each entry of the playlist carries its cue card; those gone none.
    std::vector<std::string> cards;
    for (auto const& e : expected)
        if (e.rfind("added ", 0) == 0) cards.push_back(e.substr(6));
    EXPECT_EQ(sorted(with_cuecards(h, "/show/pl/elements")), sorted(cards));
}

// Another client's changes after the first piece of the release: an
// entry taken by another playlist's monitor (activated then) keeps the cue
// card that one gave it; every entry left in the playlist, also one moved
// within it, has none.
TEST(rundown_observer_in_pieces, a_playlist_changed_between_the_pieces_of_the_release_keeps_what_others_took) {
    observer_host h(playlists());
    monitor m{h};
    m.activate("/show/pl", {});
    ASSERT_EQ(with_cuecards(h, "/show/pl/elements").size(), entries + 30u);
    monitor other{h};
    pieces p(10);
    p.between = [&](std::size_t made) {
        if (made != 1) return;
        auto const elements = entry(h, "/show/pl/elements");
        auto const at = [&](std::string const& name) { return tu::get_entry(elements, name); };
        entry(h, "/show/pl2/elements")->insert_before(at("e50"), trevo::node());
        other.start("/show/pl2", {});
        elements->insert_before(at("e60"), at("e0"));
        elements->insert_before(at("e2"), trevo::node());
    };
    m.deactivate();
    ASSERT_GT(p.made, 1u);
    EXPECT_TRUE(with_cuecards(h, "/show/pl/elements").empty());
    EXPECT_EQ(sorted(with_cuecards(h, "/show/pl2/elements")),
              sorted(std::vector<std::string>{"/show/pl2/elements/x", "/show/pl2/elements/e50"}));
}

// A new monitor of the playlist made between the pieces of the last one's
// release goes on with that release first: every entry ends with the new
// monitor's cue card, announced once, also one that came meanwhile.
TEST(rundown_observer_in_pieces, a_monitor_made_while_the_last_one_lets_go_begins_after_it) {
    observer_host h(playlists());
    monitor m{h};
    m.activate("/show/pl", {});
    monitor again{h};
    pieces p(10);
    p.between = [&](std::size_t made) {
        if (made != 1) return;
        again.start("/show/pl", {{"send_add_during_init", "yes"}});
        insert_new(entry(h, "/show/pl/elements"), "n", entry(h, "/show/pl/elements/e150"));
    };
    m.deactivate();
    ASSERT_GT(p.made, 1u);
    std::vector<std::string> cards, added;
    for (int i = 0; i < entries; ++i) cards.push_back("/show/pl/elements/e" + std::to_string(i));
    for (int k = 0; k < 30; ++k) cards.push_back("/show/pl/elements/g/g" + std::to_string(k));
    cards.push_back("/show/pl/elements/n");
    for (auto const& c : cards) added.push_back("added " + c);
    EXPECT_EQ(sorted(with_cuecards(h, "/show/pl/elements")), sorted(cards));
    EXPECT_EQ(sorted(without_state(h.ear->events)), sorted(added));
}

// A group `name` of 40 elements name0 ... name39, and a group `name`n of
// ten elements name`n`0 ... after the sixth.
std::string group_xml(std::string const& name) {
    std::string g = "<group name=\"" + name + "\">";
    for (int i = 0; i < 40; ++i) {
        g += "<element name=\"" + name + std::to_string(i) + "\"/>";
        if (i != 5) continue;
        g += "<group name=\"" + name + "n\">";
        for (int k = 0; k < 10; ++k) g += "<element name=\"" + name + "n" + std::to_string(k) + "\"/>";
        g += "</group>";
    }
    return g + "</group>";
}

// The element entries (not groups) below `elements` now, sorted.
std::vector<std::string> element_entries(observer_host& h, std::string const& elements) {
    return sorted(elements_below(h, elements, [](trevo::node const& n) { return n->name() != "group"; }));
}

// The events from the `from`th on, sorted, without the entries' state.
std::vector<std::string> events_since(observer_host& h, std::size_t from) {
    return sorted(without_state({h.ear->events.begin() + static_cast<std::ptrdiff_t>(from), h.ear->events.end()}));
}

// The entries of a removed subtree that still carry a cue card.
std::size_t cuecards_below(trevo::node const& n) {
    std::size_t found = 0;
    for (trevo::node c(n->first_child()); c; c = trevo::node(c->next_sibling()))
        if (c->type() == trevo::node_types::element_node) found += (cuecard::get_cuecard(c) ? 1 : 0) + cuecards_below(c);
    return found;
}

// The changes to an active playlist whose work grows with a group's or the
// playlist's entries, made by another client (engine thread, lock held).
struct door {
    char const* name;
    std::function<void(trevo::node const& pl)> change;
};

std::vector<door> const doors{
    {"a group inserted",
     [](trevo::node const& pl) {
         tu::get_entry(pl, "elements")->insert_before(tu::xml_to_element(pl->get_document(), group_xml("i")),
                                                     trevo::node());
     }},
    {"a group removed", [](trevo::node const& pl) { tu::get_entry(pl, "elements")->remove_child(tu::get_entry(pl, "elements/h")); }},
    {"a group moved",
     [](trevo::node const& pl) {
         auto const elements = tu::get_entry(pl, "elements");
         elements->insert_before(tu::get_entry(elements, "h"), trevo::node(elements->first_child()));
     }},
    {"the alternative concept changed",
     [](trevo::node const& pl) { tu::set_simple_text(tu::get_entry(pl, "environment/alternative_concept"), "y"); }},
};

// With the group h and an alternative concept; logged at level 95, where
// the entries log their updates.
std::string const door_playlist = [] {
    std::string xml =
        playlists(group_xml("h"), R"(<entry name="environment"><entry name="alternative_concept">x</entry></entry>)");
    auto const at = xml.find("<log_level>50<");
    return xml.replace(at, 14, "<log_level>100<");
}();

// The playlist's XML without the time of its last change.
std::string without_updated(std::string xml) {
    auto const at = xml.find(" updated=\"");
    if (at != std::string::npos) xml.erase(at, xml.find('"', at + 10) + 1 - at);
    return xml;
}

struct door_outcome {
    std::vector<std::string> events; // sorted, without the entries' state
    std::vector<std::string> cuecards;
    std::string xml;
    std::size_t updates = 0; // entries' resources worked out
    std::size_t pieces = 0;
};

door_outcome after_door(door const& d, std::size_t visits) {
    observer_host h(door_playlist);
    // The entries log their updates into the logging context.
    kerrow::scoped_logger_context context(h.host.logger());
    monitor m{h};
    m.activate("/show/pl", {{"send_add_during_init", "yes"}, {"trigger_groups", "yes"}});
    std::size_t const events_before = h.ear->events.size();
    std::size_t const updates_before = h.host.log_count("Updating status on /show/pl/elements/");
    pieces p(visits);
    h.host.with_document([&](trevo::node root) {
        d.change(tu::get_entry(root, "/show/pl"));
        return 0;
    });
    h.host.run_for(8);
    door_outcome o;
    o.events = events_since(h, events_before);
    o.cuecards = with_cuecards(h, "/show/pl/elements");
    o.xml = without_updated(xml_of(h, "/show/pl"));
    o.updates = h.host.log_count("Updating status on /show/pl/elements/") - updates_before;
    o.pieces = p.made;
    return o;
}

TEST(rundown_observer_in_pieces, changes_of_a_group_or_every_entry_in_pieces_do_what_the_one_piece_form_does) {
    for (auto const& d : doors) {
        SCOPED_TRACE(d.name);
        door_outcome const whole = after_door(d, std::numeric_limits<std::size_t>::max());
        EXPECT_EQ(whole.pieces, 0u);
        EXPECT_FALSE(whole.events.empty() && whole.updates == 0) << "the change does something to compare";
        for (std::size_t visits : {1u, 7u}) {
            SCOPED_TRACE(visits);
            door_outcome const in_pieces = after_door(d, visits);
            EXPECT_GE(in_pieces.pieces, 40u / visits) << "in pieces";
            EXPECT_EQ(in_pieces.events, whole.events);
            EXPECT_EQ(in_pieces.cuecards, whole.cuecards);
            EXPECT_EQ(in_pieces.xml, whole.xml);
            EXPECT_EQ(in_pieces.updates, whole.updates);
        }
    }
}

// A group inserted, and another client's changes after the first piece of
// five visits: those of entries behind the walk come after the insertion,
// those ahead of it before (the walk finds the group as they left it).
TEST(rundown_observer_in_pieces, a_group_changed_between_the_pieces_of_its_insertion_ends_as_in_one_order) {
    observer_host h(playlists());
    monitor m{h};
    m.activate("/show/pl", {{"send_add_during_init", "yes"}, {"trigger_groups", "yes"}});
    std::size_t const events_before = h.ear->events.size();
    pieces p(5);
    trevo::node gone;
    p.between = [&](std::size_t made) {
        if (made != 1) return;
        auto const elements = entry(h, "/show/pl/elements");
        auto const group = tu::get_entry(elements, "i");
        auto const at = [&](std::string const& name) { return tu::get_entry(group, name); };
        at("i1")->set_attribute("color", "red");                // behind
        at("i25")->set_attribute("color", "blue");              // ahead
        gone = at("i30");
        group->remove_child(gone);                              // ahead
        elements->insert_before(at("i35"), trevo::node());      // ahead, out of the group
        insert_new(group, "new", at("i20"));                    // came
        at("in")->remove_child(tu::get_entry(group, "in/in3")); // in a group ahead
    };
    h.host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/show/pl/elements")
            ->insert_before(tu::xml_to_element(root->get_document(), group_xml("i")), trevo::node());
        return 0;
    });
    h.host.run_for(8);
    ASSERT_GT(p.made, 1u);
    auto const path = [](std::string const& name) { return "/show/pl/elements/" + name; };
    std::vector<std::string> expected{"added " + path("i"), "added " + path("i/in"), "added " + path("i/new"),
                                      "added " + path("i35"), "attribute " + path("i/i1") + " color  red"};
    for (int i = 0; i < 40; ++i)
        if (i != 30 && i != 35) expected.push_back("added " + path("i/i" + std::to_string(i)));
    for (int k = 0; k < 10; ++k)
        if (k != 3) expected.push_back("added " + path("i/in/in" + std::to_string(k)));
    EXPECT_EQ(events_since(h, events_before), sorted(expected)) << h.host.log();
    // Each entry of the playlist carries its cue card; the one gone none.
    EXPECT_EQ(sorted(with_cuecards(h, "/show/pl/elements")), element_entries(h, "/show/pl/elements"));
    h.host.with_document([&](trevo::node) {
        EXPECT_EQ(cuecard::get_cuecard(gone), nullptr);
        return 0;
    });
}

// A group removed, and moved, while another client changes it between the
// pieces: each entry of the removed group is let go of and announced once,
// also one that leaves it meanwhile (heard leaving it); a group
// removed while its move is announced in pieces ends that.
TEST(rundown_observer_in_pieces, a_group_changed_between_the_pieces_of_its_removal_or_move_ends_as_in_one_order) {
    observer_host h(playlists(group_xml("h")));
    monitor m{h};
    m.activate("/show/pl", {{"trigger_groups", "yes"}});
    auto const path = [](std::string const& name) { return "/show/pl/elements/" + name; };
    trevo::node group;
    {
        std::size_t const events_before = h.ear->events.size();
        pieces p(5);
        p.between = [&](std::size_t made) {
            if (made != 1) return;
            entry(h, "/show/pl/elements")->insert_before(tu::get_entry(group, "h30"), trevo::node()); // ahead
            // Taken apart as a deleted element is, from its end, and behind.
            group->remove_child(tu::get_entry(group, "h39"));
            group->remove_child(tu::get_entry(group, "h0"));
            insert_new(group, "late", trevo::node());
        };
        h.host.with_document([&](trevo::node root) {
            group = tu::get_entry(root, "/show/pl/elements/h");
            group->parent()->remove_child(group);
            return 0;
        });
        h.host.run_for(8);
        ASSERT_GT(p.made, 1u);
        std::vector<std::string> expected{"removed " + path("h"), "removed " + path("h/hn"),
                                          "removed " + path("h/h30"), "added " + path("h30")};
        for (int i = 0; i < 40; ++i)
            if (i != 30) expected.push_back("removed " + path("h/h" + std::to_string(i)));
        for (int k = 0; k < 10; ++k) expected.push_back("removed " + path("h/hn/hn" + std::to_string(k)));
        EXPECT_EQ(events_since(h, events_before), sorted(expected)) << h.host.log();
        EXPECT_EQ(sorted(with_cuecards(h, "/show/pl/elements")), element_entries(h, "/show/pl/elements"));
        h.host.with_document([&](trevo::node) {
            EXPECT_EQ(cuecards_below(group), 0u);
            return 0;
        });
    }
    // The group back (without h0 and h39), then moved to the front, and
    // removed after the move's first piece: its entries reached are
    // announced moved, no other one.
    h.host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/show/pl/elements")->insert_before(group, trevo::node());
        return 0;
    });
    h.host.run_for(8);
    std::size_t const events_before = h.ear->events.size();
    pieces p(5);
    p.between = [&](std::size_t made) {
        if (made == 1) group->parent()->remove_child(group);
    };
    h.host.with_document([&](trevo::node root) {
        auto const elements = tu::get_entry(root, "/show/pl/elements");
        elements->insert_before(group, trevo::node(elements->first_child()));
        return 0;
    });
    h.host.run_for(8);
    ASSERT_GT(p.made, 1u);
    std::vector<std::string> moved;
    for (auto const& e : events_since(h, events_before))
        if (e.rfind("moved ", 0) == 0) moved.push_back(e);
    std::vector<std::string> expected;
    for (int i = 1; i < 6; ++i) expected.push_back("moved " + path("h/h" + std::to_string(i)));
    EXPECT_EQ(moved, expected) << h.host.log();
    EXPECT_EQ(sorted(with_cuecards(h, "/show/pl/elements")), element_entries(h, "/show/pl/elements"));
    h.host.with_document([&](trevo::node) {
        EXPECT_EQ(cuecards_below(group), 0u);
        return 0;
    });
}

// Removes the nodes below `top` leaf by leaf from its last one on, as a
// deleted element is let go of in pieces.
void take_apart_below(trevo::node const& top) {
    while (trevo::node last{top->last_child()}) {
        take_apart_below(last);
        top->remove_child(last);
    }
}

// The members of the playlist's readiness (its loaded and available sums).
std::pair<std::size_t, std::size_t> readiness_members(observer_host& h) {
    return h.host.with_document([&](trevo::node root) {
        auto const* status = cuecard::get_playlist_collection_status(tu::get_entry(root, "/show/pl"));
        if (!status) return std::pair<std::size_t, std::size_t>{};
        return std::pair{status->get_aggregated_loaded_progress_set()->get_observed_resources().size(),
                         status->get_aggregated_available_progress_set()->get_observed_resources().size()};
    });
}

// Takes the removed group apart (as whoever removed it lets go of it)
// once the monitor announces `trigger` removed: within the visit of the
// walk, so that the rest of the group has left before the walk gets there.
struct taking_apart : event_recorder {
    trevo::node group;
    std::string trigger;
    std::vector<std::string> ignored;
    explicit taking_apart(std::string t) : event_recorder(ignored), trigger(std::move(t)) {}
    void entry_removed(item, std::string const& p, trevo::node const&) override {
        if (p != trigger || !group) return;
        take_apart_below(group);
        group = trevo::node();
    }
};

// A removed group taken apart by whoever removed it before the walk of its
// entries reaches most of them: those are heard leaving it, each let go of
// and announced once before the group, and the playlist's readiness keeps
// none of them.
TEST(rundown_observer_in_pieces, a_removed_group_taken_apart_within_its_walk_has_each_entry_announced_once) {
    observer_host h(playlists(group_xml("h")));
    monitor m{h};
    m.activate("/show/pl", {{"trigger_groups", "yes"}});
    auto const path = [](std::string const& name) { return "/show/pl/elements/" + name; };
    auto const taker = std::make_shared<taking_apart>(path("h/h5"));
    h.host.with_document([&](trevo::node) {
        m.running->manager().add_playlist_event_listener(taker);
        return 0;
    });
    std::size_t const events_before = h.ear->events.size();
    auto const members_before = readiness_members(h);
    ASSERT_GT(members_before.first, 50u);
    trevo::node group;
    h.host.with_document([&](trevo::node root) {
        group = tu::get_entry(root, "/show/pl/elements/h");
        taker->group = group;
        group->parent()->remove_child(group);
        return 0;
    });
    h.host.run_for(8);
    ASSERT_FALSE(taker->group) << "taken apart within the walk";
    std::vector<std::string> expected{"removed " + path("h"), "removed " + path("h/hn")};
    for (int i = 0; i < 40; ++i) expected.push_back("removed " + path("h/h" + std::to_string(i)));
    for (int k = 0; k < 10; ++k) expected.push_back("removed " + path("h/hn/hn" + std::to_string(k)));
    std::vector<std::string> const events =
        without_state({h.ear->events.begin() + static_cast<std::ptrdiff_t>(events_before), h.ear->events.end()});
    EXPECT_EQ(sorted(events), sorted(expected)) << h.host.log();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "removed " + path("h")) << "the group after its entries";
    // Its 50 entries out of the playlist's sums, their cue cards gone.
    auto const members_after = readiness_members(h);
    EXPECT_EQ(members_after.first, members_before.first - 50);
    EXPECT_EQ(members_after.second, members_before.second - 50);
    h.host.with_document([&](trevo::node) {
        EXPECT_EQ(cuecards_below(group), 0u);
        return 0;
    });
}

// The outcome of an element's modification that the 100 references
// r0 ... r99 of the playlist refer to: the modified entries, sorted, and
// the pieces it took. `between` changes the playlist after the first piece.
struct modification_outcome {
    std::vector<std::string> modified;
    std::size_t pieces = 0;
};

modification_outcome after_modification(std::size_t visits, std::function<void(trevo::node const& elements)> between) {
    observer_host h(playlists());
    trevo::path_prefix_listener refs;
    keep_reference_listeners(h, refs);
    h.host.insert("/", R"(<entry name="lib"><entry name="x"/><entry name="y"/></entry>)");
    for (int i = 0; i < 100; ++i)
        h.host.insert("/show/pl/elements", "<ref name=\"r" + std::to_string(i) + "\">/lib/x</ref>");
    {
        monitor m{h};
        m.activate("/show/pl", {});
        std::size_t const events_before = h.ear->events.size();
        pieces p(visits);
        p.between = [&](std::size_t made) {
            if (made == 1 && between) between(entry(h, "/show/pl/elements"));
        };
        h.host.with_document([&](trevo::node root) {
            trevo::acquire_element_changed_multicaster(root->get_document())->element_modified("/lib/x");
            return 0;
        });
        h.host.run_for(8);
        modification_outcome o;
        for (auto const& e : events_since(h, events_before))
            if (e.rfind("modified ", 0) == 0) o.modified.push_back(e.substr(9));
        o.pieces = p.made;
        m.deactivate();
        h.host.with_document([&](trevo::node root) {
            root->get_document()->remove_document_listener(&refs);
            return 0;
        });
        return o;
    }
}

// The entries that refer to a modified element are marked modified in
// pieces: as in one piece, and with another client's changes after the
// first piece, those the element's references were at the modification
// that are still in the playlist and still refer to it when reached (one
// moved within it too); a reference that came meanwhile is not told.
TEST(rundown_observer_in_pieces, the_entries_referring_to_a_modified_element_are_marked_in_pieces) {
    auto const path = [](std::string const& name) { return "/show/pl/elements/" + name; };
    std::vector<std::string> all;
    for (int i = 0; i < 100; ++i) all.push_back(path("r" + std::to_string(i)));
    modification_outcome const whole = after_modification(std::numeric_limits<std::size_t>::max(), nullptr);
    EXPECT_EQ(whole.pieces, 0u);
    EXPECT_EQ(whole.modified, sorted(all));
    for (std::size_t visits : {1u, 7u}) {
        SCOPED_TRACE(visits);
        modification_outcome const in_pieces = after_modification(visits, nullptr);
        EXPECT_GE(in_pieces.pieces, 99u / visits);
        EXPECT_EQ(in_pieces.modified, whole.modified);
    }
    modification_outcome const changed = after_modification(7, [](trevo::node const& elements) {
        auto const at = [&](std::string const& name) { return tu::get_entry(elements, name); };
        elements->remove_child(at("r90"));                           // ahead, gone
        elements->insert_before(at("r95"), at("r0"));                // ahead, moved behind the pieces
        tu::set_simple_text(at("r80"), "/lib/y");                    // ahead, refers elsewhere
        elements->insert_before(tu::xml_to_element(elements->get_document(), "<ref name=\"n\">/lib/x</ref>"),
                                trevo::node());                      // came
    });
    std::vector<std::string> expected;
    for (auto const& p : all)
        if (p != path("r90") && p != path("r80")) expected.push_back(p);
    EXPECT_GT(changed.pieces, 1u);
    EXPECT_EQ(changed.modified, sorted(expected));
}

// The alternative concept changed, and another client's changes after the
// first piece: every entry of the playlist then that still is one is
// worked out once; one that came is the listeners'.
TEST(rundown_observer_in_pieces, entries_changed_between_the_pieces_of_an_update_of_every_entry_are_worked_out_once) {
    observer_host h(door_playlist);
    kerrow::scoped_logger_context context(h.host.logger());
    monitor m{h};
    m.activate("/show/pl", {});
    h.host.run_for(8);
    auto const updates = [&](std::string const& entry) {
        return h.host.log_count("Updating status on /show/pl/elements/" + entry + " : available");
    };
    std::vector<std::string> const names{"e1", "e150", "e160", "h/h20", "g/g3", "e199"};
    std::vector<std::size_t> before;
    for (auto const& n : names) before.push_back(updates(n));
    pieces p(5);
    p.between = [&](std::size_t made) {
        if (made != 1) return;
        auto const elements = entry(h, "/show/pl/elements");
        elements->insert_before(tu::get_entry(elements, "e150"), tu::get_entry(elements, "e1")); // ahead, moved behind
        elements->insert_before(tu::get_entry(elements, "e1"), trevo::node());                  // behind, moved ahead
        elements->remove_child(tu::get_entry(elements, "e160"));                                 // ahead, gone
    };
    h.host.with_document([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/show/pl/environment/alternative_concept"), "y");
        return 0;
    });
    h.host.run_for(8);
    ASSERT_GT(p.made, 1u);
    std::vector<std::size_t> after;
    for (auto const& n : names) after.push_back(updates(n));
    EXPECT_EQ(after, (std::vector<std::size_t>{before[0] + 1, before[1] + 1, before[2], before[3] + 1, before[4] + 1,
                                               before[5] + 1}))
        << h.host.log();
}

// A piece of one of the monitor's walks made to fail (the hook between
// pieces throws after the first): the failure is logged once with what the
// walk was, the walk ends as one that reached its end (a group announced
// after the entries it reached), and the playlist stays monitored: a
// change of an entry the walk never reached is announced.
TEST(rundown_observer_in_pieces, a_failed_piece_ends_its_walk_and_the_playlist_stays_monitored) {
    struct failing_walk {
        char const* what;                                  // as the log names it
        std::function<void(trevo::node const& pl)> change; // null: the activation
        std::string announced;                             // the walk's own event after the failure
        std::string later;                                 // an entry below elements changed after it
    };
    auto const path = [](std::string const& name) { return "/show/pl/elements/" + name; };
    std::vector<failing_walk> const cases{
        {"the activation of /show/pl", nullptr, "", "e150"},
        {"a group's insertion", doors[0].change, "added " + path("i"), "i/i35"},
        {"a group's removal", doors[1].change, "removed " + path("h"), "e150"},
        {"a group's move", doors[2].change, "moved " + path("h"), "h/h35"},
        {"the update of every entry", doors[3].change, "", "e150"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        observer_host h(door_playlist);
        monitor m{h};
        std::optional<pieces> p;
        auto const failing = [&] {
            p.emplace(5);
            p->between = [](std::size_t made) {
                if (made == 1) throw std::runtime_error("a piece failed");
            };
        };
        if (!c.change) failing();
        m.activate("/show/pl", {{"send_add_during_init", "yes"}, {"trigger_groups", "yes"}});
        std::size_t const events_before = h.ear->events.size();
        if (c.change) {
            failing();
            h.host.with_document([&](trevo::node root) {
                c.change(tu::get_entry(root, "/show/pl"));
                return 0;
            });
            h.host.run_for(8);
        }
        EXPECT_EQ(p->made, 1u);
        EXPECT_EQ(h.host.log_count(std::string("Exception in a piece of ") + c.what + " in pieces: a piece failed"), 1u)
            << h.host.log();
        auto const events = events_since(h, events_before);
        if (!c.announced.empty())
            EXPECT_NE(std::find(events.begin(), events.end(), c.announced), events.end())
                << ::testing::PrintToString(events);
        h.host.with_document([&](trevo::node) {
            entry(h, "/show/pl/elements/" + c.later)->set_attribute("color", "red");
            return 0;
        });
        h.host.run_for(8);
        EXPECT_EQ(h.ear->events.back(), "attribute " + path(c.later) + " color  red");
    }
}

// A piece of the marks of the references to a modified element made to
// fail: logged once, and the next modification marks every reference.
TEST(rundown_observer_in_pieces, a_failed_piece_of_the_marks_of_a_modification_leaves_the_next_one_marked) {
    observer_host h(playlists());
    trevo::path_prefix_listener refs;
    keep_reference_listeners(h, refs);
    h.host.insert("/", R"(<entry name="lib"><entry name="x"/></entry>)");
    for (int i = 0; i < 100; ++i)
        h.host.insert("/show/pl/elements", "<ref name=\"r" + std::to_string(i) + "\">/lib/x</ref>");
    {
        monitor m{h};
        m.activate("/show/pl", {});
        auto const modify = [&] {
            std::size_t const before = h.ear->events.size();
            h.host.with_document([&](trevo::node root) {
                trevo::acquire_element_changed_multicaster(root->get_document())->element_modified("/lib/x");
                return 0;
            });
            h.host.run_for(8);
            std::size_t modified = 0;
            for (auto const& e : events_since(h, before)) modified += e.rfind("modified ", 0) == 0 ? 1 : 0;
            return modified;
        };
        pieces p(7);
        p.between = [](std::size_t made) {
            if (made == 1) throw std::runtime_error("a piece failed");
        };
        EXPECT_EQ(modify(), 7u);
        EXPECT_EQ(h.host.log_count("Exception in a piece of the marks of the references to /lib/x in pieces: a "
                                   "piece failed"),
                  1u)
            << h.host.log();
        p.between = nullptr;
        EXPECT_EQ(modify(), 100u);
        m.deactivate();
    }
    h.host.with_document([&](trevo::node root) {
        root->get_document()->remove_document_listener(&refs);
        return 0;
    });
}

// The sizes of the pieces in which a monitor's end lets go of what the
// playlist's status, its reference graph, its waits and the walks'
// snapshots hold of every entry: a few steps a piece, or all at once. `first` runs after the first
// piece that leaves work (engine thread, lock held).
struct leftover_pieces {
    explicit leftover_pieces(bool small) {
        std::size_t const at_once = small ? 0 : std::numeric_limits<std::size_t>::max();
        cuecard::collection_status_release.at_once = at_once;
        trevo::refgraph::graph_release.at_once = at_once;
        plugin::rundown_observer::waits_release.at_once = at_once;
        auto& sizes = plugin::rundown_observer::leftover_release;
        sizes.steps_per_look = 8;
        sizes.piece_time = std::chrono::microseconds(0);
        sizes.between = [this] {
            if (made++ == 0 && first) first();
        };
        // The contents the walks' snapshots held, let go of in their own pieces.
        auto& contents = plugin::rundown_observer::content_release;
        contents.at_once = at_once;
        contents.steps_per_look = 8;
        contents.piece_time = std::chrono::microseconds(0);
    }
    ~leftover_pieces() {
        cuecard::collection_status_release = {};
        trevo::refgraph::graph_release = {};
        plugin::rundown_observer::waits_release = {};
        plugin::rundown_observer::leftover_release = {};
        plugin::rundown_observer::content_release = {};
    }
    leftover_pieces(leftover_pieces const&) = delete;
    leftover_pieces& operator=(leftover_pieces const&) = delete;
    std::function<void()> first;
    std::size_t made = 0;
};

struct end_outcome {
    std::vector<std::string> events, cuecards;
    std::string xml;
    std::vector<std::size_t> status_members; // none without a status
};

// What the monitor has left when all is done: the events heard and the cue
// cards (both sorted), the playlist without the times of its last changes,
// the members of its readiness sums.
end_outcome outcome_of(observer_host& h) {
    end_outcome o;
    o.events = sorted(without_state(h.ear->events));
    o.cuecards = sorted(with_cuecards(h, "/show/pl/elements"));
    o.xml = std::regex_replace(xml_of(h, "/show/pl"), std::regex(" updated=\"[^\"]*\""), "");
    h.host.with_document([&](trevo::node root) {
        if (auto* s = cuecard::get_playlist_collection_status(tu::get_entry(root, "/show/pl")))
            o.status_members = {s->get_aggregated_loaded_progress_set()->get_observed_resources().size(),
                                s->get_aggregated_available_progress_set()->get_observed_resources().size()};
        return 0;
    });
    return o;
}

// What the pieces left is what the one piece left.
void expect_same_end(end_outcome const& in_pieces, end_outcome const& whole) {
    EXPECT_EQ(in_pieces.events, whole.events);
    EXPECT_EQ(in_pieces.cuecards, whole.cuecards);
    EXPECT_EQ(in_pieces.xml, whole.xml);
    EXPECT_EQ(in_pieces.status_members, whole.status_members);
}

struct end_case {
    char const* title;
    // Another client, once the monitor has ended (lock held).
    std::function<void(observer_host& h, monitor& again)> change;
};

// The monitor ends; `c.change` comes after the first piece of what it lets
// go of (`small`), or after all of it.
end_outcome end_then(end_case const& c, bool small) {
    pieces whole_walks;
    leftover_pieces p(small);
    observer_host h(playlists());
    monitor m{h};
    monitor again{h};
    m.activate("/show/pl", {{"send_add_during_init", "yes"}});
    h.ear->events.clear();
    p.first = [&] { c.change(h, again); };
    m.deactivate();
    if (!small) {
        h.host.with_document([&](trevo::node) {
            c.change(h, again);
            return 0;
        });
    } else {
        EXPECT_GT(p.made, 0u) << "let go of in pieces";
    }
    h.host.run_for(8);
    return outcome_of(h);
}

TEST(rundown_observer_in_pieces, what_a_monitor_lets_go_of_in_pieces_ends_as_at_once_with_changes_between) {
    std::vector<end_case> const cases{
        {"nothing", [](observer_host&, monitor&) {}},
        {"entries changed",
         [](observer_host& h, monitor&) {
             auto const elements = entry(h, "/show/pl/elements");
             elements->remove_child(tu::get_entry(elements, "e10"));
             insert_new(elements, "n", tu::get_entry(elements, "e20"));
             tu::get_entry(elements, "e30")->set_attribute("color", "red");
         }},
        {"a new monitor of the playlist",
         [](observer_host& h, monitor& again) {
             again.start("/show/pl", {{"send_add_during_init", "yes"}});
             auto const elements = entry(h, "/show/pl/elements");
             elements->remove_child(tu::get_entry(elements, "e10"));
             insert_new(elements, "n", tu::get_entry(elements, "e20"));
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        end_outcome const whole = end_then(c, false);
        end_outcome const in_pieces = end_then(c, true);
        expect_same_end(in_pieces, whole);
    }
}

// The sizes of the pieces in which a walk that has ended lets go of its
// set of the entries it reached and of the old contents of those entries:
// a few steps a piece, or all at once. `first` runs after the first piece
// that leaves work (engine thread, lock held).
struct walk_release_pieces {
    explicit walk_release_pieces(bool small) {
        for (kerrow::piece_sizes* s : {static_cast<kerrow::piece_sizes*>(&plugin::rundown_observer::reached_release),
                                       static_cast<kerrow::piece_sizes*>(&plugin::rundown_observer::content_release)}) {
            s->at_once = small ? 0 : std::numeric_limits<std::size_t>::max();
            s->steps_per_look = 8;
            s->piece_time = std::chrono::microseconds(0);
            s->between = [this] {
                if (made++ == 0 && first) first();
            };
        }
    }
    ~walk_release_pieces() {
        plugin::rundown_observer::reached_release = {};
        plugin::rundown_observer::content_release = {};
    }
    walk_release_pieces(walk_release_pieces const&) = delete;
    walk_release_pieces& operator=(walk_release_pieces const&) = delete;
    std::function<void()> first;
    std::size_t made = 0;
};

struct walk_end_case {
    char const* title;
    bool insertion; // the group i inserted into the active playlist, else the activation
    // Another client's changes once the walk has ended (lock held).
    std::function<void(observer_host& h)> change;
};

// The walk of `c` (in one piece); `c.change` after the first piece of what
// it lets go of once it has ended (`small`), or after all of it. The
// monitor hears the change as after the walk either way.
end_outcome walk_end_then(walk_end_case const& c, bool small) {
    pieces whole_walks;
    observer_host h(playlists());
    monitor m{h};
    walk_release_pieces p(small);
    auto const change = [&] { c.change(h); };
    if (!c.insertion) p.first = change;
    m.activate("/show/pl", {{"send_add_during_init", "yes"}, {"trigger_groups", "yes"}});
    if (c.insertion) {
        p.made = 0;
        p.first = change;
        h.host.with_document([&](trevo::node root) {
            tu::get_entry(root, "/show/pl/elements")
                ->insert_before(tu::xml_to_element(root->get_document(), group_xml("i")), trevo::node());
            return 0;
        });
        h.host.run_for(8);
    }
    if (small) {
        EXPECT_GT(p.made, 1u) << "let go of in pieces";
    } else {
        EXPECT_EQ(p.made, 0u);
        h.host.with_document([&](trevo::node) {
            change();
            return 0;
        });
        h.host.run_for(8);
    }
    return outcome_of(h);
}

// What each of two sorted lists has that the other has not.
std::string differences(std::vector<std::string> const& a, std::vector<std::string> const& b) {
    std::vector<std::string> only_a, only_b;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
    std::string text;
    for (auto const& s : only_a) text += "\n  only in the first: " + s;
    for (auto const& s : only_b) text += "\n  only in the second: " + s;
    return text;
}

TEST(rundown_observer_in_pieces, what_an_ended_walk_lets_go_of_in_pieces_ends_as_at_once_with_changes_between) {
    // Changes whose outcome does not hang on whether the entries'
    // resources have been worked out by then (a removal drops an entry's
    // announcement still waiting for them).
    auto const playlist_changed = [](observer_host& h) {
        auto const elements = entry(h, "/show/pl/elements");
        insert_new(elements, "n", tu::get_entry(elements, "e20"));
        elements->insert_before(tu::get_entry(elements, "e40"), trevo::node());
        tu::get_entry(elements, "e30")->set_attribute("color", "red");
        tu::get_entry(elements, "g/g4")->set_attribute("color", "blue");
    };
    std::vector<walk_end_case> const cases{
        {"the activation, the playlist changed", false, playlist_changed},
        {"an insertion, the playlist changed", true, playlist_changed},
        {"an insertion, the group changed", true,
         [](observer_host& h) {
             auto const group = entry(h, "/show/pl/elements/i");
             insert_new(group, "new", tu::get_entry(group, "i20"));
             group->insert_before(tu::get_entry(group, "i7"), trevo::node());
             tu::get_entry(group, "i30")->set_attribute("color", "red");
             tu::get_entry(group, "in/in2")->set_attribute("color", "blue");
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        end_outcome const whole = walk_end_then(c, false);
        EXPECT_EQ(std::count_if(whole.events.begin(), whole.events.end(),
                                [](std::string const& e) { return e.rfind("attribute ", 0) == 0; }),
                  2)
            << "the changes are heard";
        end_outcome const in_pieces = walk_end_then(c, true);
        EXPECT_TRUE(in_pieces.events == whole.events) << differences(in_pieces.events, whole.events);
        EXPECT_TRUE(in_pieces.cuecards == whole.cuecards) << differences(in_pieces.cuecards, whole.cuecards);
        EXPECT_EQ(in_pieces.xml, whole.xml);
    }
}

// What a group's removal leaves to let go of after its walk (the walk's
// snapshot of the group and the contents it kept, its set of the entries
// handled): in pieces of a few steps, `first` after the first of them; or
// all at once.
struct removal_leftovers {
    explicit removal_leftovers(bool small) {
        auto& sizes = plugin::rundown_observer::content_release;
        sizes.at_once = small ? 0 : std::numeric_limits<std::size_t>::max();
        sizes.steps_per_look = 3;
        sizes.piece_time = std::chrono::microseconds(0);
        sizes.between = [this] {
            if (made++ == 0 && first) first();
        };
    }
    ~removal_leftovers() { plugin::rundown_observer::content_release = {}; }
    removal_leftovers(removal_leftovers const&) = delete;
    removal_leftovers& operator=(removal_leftovers const&) = delete;
    std::function<void()> first;
    std::size_t made = 0;
};

// The group h removed and taken apart within its walk, as a deleted one
// is; `change` (another client, lock held) after the first piece of what
// the removal lets go of (`small`), or after all of it.
end_outcome remove_group_then(std::function<void(observer_host& h)> const& change, bool small) {
    pieces whole_walks;
    removal_leftovers p(small);
    observer_host h(playlists(group_xml("h")));
    monitor m{h};
    m.activate("/show/pl", {{"trigger_groups", "yes"}});
    auto const taker = std::make_shared<taking_apart>("/show/pl/elements/h/h5");
    h.host.with_document([&](trevo::node) {
        m.running->manager().add_playlist_event_listener(taker);
        return 0;
    });
    h.ear->events.clear();
    // The activation's own walk let go of its contents the same way.
    p.made = 0;
    p.first = [&] { change(h); };
    h.host.with_document([&](trevo::node root) {
        auto const group = tu::get_entry(root, "/show/pl/elements/h");
        taker->group = group;
        group->parent()->remove_child(group);
        return 0;
    });
    h.host.run_for(8);
    EXPECT_FALSE(taker->group) << "taken apart within the walk";
    if (!small) {
        h.host.with_document([&](trevo::node) {
            change(h);
            return 0;
        });
        h.host.run_for(8);
    } else {
        EXPECT_GT(p.made, 1u) << "let go of in pieces";
    }
    return outcome_of(h);
}

// The snapshot, contents and set a removed group's walk leaves are let go
// of in pieces: events, cue cards, the tree and the playlist's readiness
// as when they go at once, with another client's changes between the
// pieces.
TEST(rundown_observer_in_pieces, what_a_group_removal_lets_go_of_in_pieces_ends_as_at_once_with_changes_between) {
    std::vector<std::pair<char const*, std::function<void(observer_host&)>>> const cases{
        {"nothing", [](observer_host&) {}},
        {"entries changed",
         [](observer_host& h) {
             auto const elements = entry(h, "/show/pl/elements");
             elements->remove_child(tu::get_entry(elements, "e10"));
             insert_new(elements, "n", tu::get_entry(elements, "e20"));
             tu::get_entry(elements, "e30")->set_attribute("color", "red");
         }},
        {"a group of the same name inserted",
         [](observer_host& h) {
             auto const elements = entry(h, "/show/pl/elements");
             elements->insert_before(tu::xml_to_element(elements->get_document(), group_xml("h")),
                                     tu::get_entry(elements, "e40"));
         }},
    };
    for (auto const& [title, change] : cases) {
        SCOPED_TRACE(title);
        end_outcome const whole = remove_group_then(change, false);
        end_outcome const in_pieces = remove_group_then(change, true);
        expect_same_end(in_pieces, whole);
        EXPECT_FALSE(whole.status_members.empty());
    }
}

// The monitor ends while updates of its entries' cue cards are still
// queued, and its entries' state is let go of in pieces: the updates the
// engine still runs then (all at once, as when it is reset or stops) find
// the monitor's reference graph gone and do nothing, also one that an
// entry's change asks for after the end.
TEST(rundown_observer_in_pieces, updates_queued_for_the_entries_of_an_ended_monitor_do_nothing) {
    for (bool const changed_after_end : {false, true}) {
        SCOPED_TRACE(changed_after_end ? "a channel changed after the end" : "queued by the activation");
        pieces p;
        observer_host h(playlists());
        monitor m{h};
        auto const run_low_pri_tasks = [&] { h.host.engine().core()->flush_low_pri_tasks(true); };
        m.start("/show/pl", {});
        h.host.with_document([&](trevo::node root) {
            if (changed_after_end) run_low_pri_tasks();
            walk_pieces.most_visits = 5;
            m.running->stop();
            m.running.reset();
            auto const late = tu::get_entry(root, "/show/pl/elements/e150");
            EXPECT_NE(cuecard::get_cuecard(late), nullptr) << "its state not let go of yet";
            if (changed_after_end) late->set_attribute("channel", "other");
            run_low_pri_tasks();
            return 0;
        });
        h.host.run_for(8);
        EXPECT_GT(p.made, 1u) << "let go of in pieces";
        EXPECT_TRUE(with_cuecards(h, "/show/pl/elements").empty());
    }
}

// The monitor stopped and let go of between the pieces of its activation,
// of a group's insertion or of a group's removal: the walk ends there, and
// its end, called once the monitor is gone, touches nothing of it.
TEST(rundown_observer_in_pieces, a_monitor_let_go_of_between_the_pieces_ends_its_walk) {
    enum class walk { activation, insertion, removal };
    for (walk const w : {walk::activation, walk::removal}) {
        SCOPED_TRACE(static_cast<int>(w));
        observer_host h(playlists(w == walk::removal ? group_xml("h") : ""));
        monitor m{h};
        if (w != walk::activation) m.activate("/show/pl", {{"trigger_groups", "yes"}});
        pieces p(5);
        // After the first piece posted (the first runs within the call
        // that begins the walk).
        p.between = [&](std::size_t made) {
            if (made != 2 || !m.running) return;
            m.running->stop();
            m.running.reset();
        };
        if (w == walk::activation) {
            m.start("/show/pl", {{"trigger_groups", "yes"}});
        } else {
            h.host.with_document([&](trevo::node root) {
                trevo::node const elements = tu::get_entry(root, "/show/pl/elements");
                if (w == walk::insertion)
                    elements->insert_before(tu::xml_to_element(root->get_document(), group_xml("i")), trevo::node());
                else
                    elements->remove_child(tu::get_entry(elements, "h"));
                return 0;
            });
        }
        h.host.run_for(8);
        EXPECT_GE(p.made, 2u);
        EXPECT_FALSE(m.running);
    }
}

} // namespace
} // namespace tollary::schedule::testing
