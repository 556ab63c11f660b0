// The template identifiers kept on a parent: after any change of the tree,
// what they give is what building each element anew gives.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "child_changes.hpp"
#include "element_library/template_identifier.hpp"
#include "element_library/template_ids.hpp"
#include "stopped_thread.hpp"
#include "test_support.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

namespace tu = trevo::treeutil;
using testing::test_document;

// Entries made from templates directly, through references to the library,
// to each other, to a reference, in loops and to nothing; a video and a
// member its handler may make composite.
char const* const playlist = R"(<entry>
  <scheduler/>
  <library>
    <element name="lib_b"><entry name="master_template">/t/b</entry><entry name="data"><entry name="title">lib_b</entry></entry></element>
    <element name="lib_c"><entry name="master_template">/t/c</entry><entry name="data"><entry name="title">lib_c</entry></entry></element>
  </library>
  <playlist name="pl"><elements>
    <element name="e0"><entry name="master_template">/t/a</entry><entry name="data"><entry name="title">e0</entry></entry></element>
    <element name="e1"><entry name="master_template">/t/b</entry><entry name="data"><entry name="title">e1</entry></entry></element>
    <ref name="r0">/library/lib_b</ref>
    <element name="e2"><entry name="master_template">/t/c</entry><entry name="data"><entry name="title">e2</entry></entry></element>
    <video name="v"/>
    <ref name="r1">/pl/elements/e0</ref>
    <ref name="r2">/pl/elements/r0</ref>
    <ref name="l0">/pl/elements/l0</ref>
    <ref name="l1">/pl/elements/l2</ref>
    <ref name="l2">/pl/elements/l1</ref>
    <ref name="d">/nowhere</ref>
    <element name="c1" instance="comp"><entry name="master_template">/t/k</entry><entry name="data"><entry name="title">c1</entry></entry></element>
    <element name="e3"><entry name="master_template">/t/d</entry><entry name="data"><entry name="title">e3</entry></entry></element>
  </elements></playlist>
  <aside/>
</entry>)";

std::string const elements = "/pl/elements";

struct template_ids_test : ::testing::Test {
    test_document d{playlist};
    bool reference_first = false;

    // Every child's identifier kept beside the one built anew, and each
    // reference's by what it leads to; the two ways in taken in turns
    // first, so that one reads what the other kept.
    void expect_fresh(std::string const& after) {
        trevo::node const p = d.at(elements);
        template_ids* const ids = acquire_template_ids(p);
        ASSERT_TRUE(ids) << after;
        reference_first = !reference_first;
        // The matches read first in turns too: then they keep what the
        // loop below reads.
        if (reference_first) expect_fresh_matches(ids, after);
        for (trevo::node c = p->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            trevo::node const target = tu::follow_simple_reference(c);
            std::string kept_own, kept_referred;
            auto const own = [&] { kept_own = ids->identifier(c, nullptr); };
            auto const referred = [&] {
                if (target) kept_referred = ids->referred_identifier(c, target, nullptr);
            };
            if (reference_first) {
                referred();
                own();
            } else {
                own();
                referred();
            }
            EXPECT_EQ(kept_own, graphic_template_identifier(c, nullptr)) << after << ": " << tu::path(c);
            if (target) {
                EXPECT_EQ(kept_referred, graphic_template_identifier(target, nullptr))
                    << after << ": " << tu::path(c) << " to " << tu::path(target);
            }
        }
        if (!reference_first) expect_fresh_matches(ids, after);
    }
    // For each identifier the entries have, the matches' fields as a
    // control list reads them, beside each match's element built anew.
    void expect_fresh_matches(template_ids* ids, std::string const& after) {
        std::vector<std::string> const fields{"title", "absent", "title"};
        std::map<std::string, std::vector<std::string>> fresh;
        for (trevo::node c = d.at(elements)->first_child(); c; c = c->next_sibling()) {
            bool const own = c->type() == trevo::node_types::element_node && c->name() == "element";
            trevo::node const e = own ? c : tu::follow_simple_reference(c);
            if (!e) continue;
            auto& values = fresh[graphic_template_identifier(e, nullptr)];
            for (std::string const& f : fields) values.push_back(graphic_field_value(e, f, nullptr));
        }
        // Twice: the second walk reads what the first kept, and keeps
        // nothing more.
        std::size_t kept_after_first = 0;
        for (int walk = 0; walk < 2; ++walk) {
            for (auto const& [id, values] : fresh) {
                std::vector<std::string> kept;
                ids->for_each_match(id, fields, nullptr, [&](template_ids::field_values const& v) {
                    for (auto const* value : v) kept.push_back(*value);
                });
                EXPECT_EQ(kept, values) << after << ": the matches of " << id << ", walk " << walk;
            }
            if (walk == 0) kept_after_first = ids->kept_fields();
        }
        EXPECT_GT(kept_after_first, 0u) << after;
        EXPECT_EQ(ids->kept_fields(), kept_after_first) << after;
    }
    // Changes of each kind the pieces must hear: a child retemplated, a
    // field, a child inserted, a reference repointed, a child removed, the
    // parent's parent changed (all forgotten), a child moved.
    std::vector<std::function<void()>> changes_between_pieces() {
        return {
            [this] { retemplate(elements + "/e0", "/t/c"); },
            [this] { tu::set_simple_text(at(elements + "/e2/data/title"), "changed"); },
            [this] { at(elements)->insert_before(element("n", "/t/c"), at(elements + "/e1")); },
            [this] { tu::set_simple_text(at(elements + "/r1"), "/library/lib_c"); },
            [this] { at(elements)->remove_child(at(elements + "/e1")); },
            [this] { at("/pl")->set_attribute("again", "1"); },
            [this] { at(elements)->insert_before(at(elements + "/e3"), at(elements + "/e0")); },
        };
    }
    struct restore_pieces {
        ~restore_pieces() { template_ids_pieces = {}; }
    };
    trevo::node at(std::string const& path) { return d.at(path); }
    void retemplate(std::string const& path, std::string const& to) {
        tu::set_simple_text(d.at(path + "/master_template"), to);
    }
    trevo::node element(std::string const& name, std::string const& master) {
        return tu::xml_to_element(d.doc, "<element name=\"" + name + "\"><entry name=\"master_template\">" + master +
                                             "</entry><entry name=\"data\"><entry name=\"title\">" + name +
                                             "</entry></entry></element>");
    }
};

TEST_F(template_ids_test, what_is_kept_follows_each_kind_of_change) {
    expect_fresh("at first");
    ASSERT_GT(acquire_template_ids(at(elements))->kept(), 5u);
    struct step {
        char const* what;
        std::function<void()> change;
    };
    std::vector<step> const steps{
        {"an entry retemplated", [&] { retemplate(elements + "/e3", "/t/q"); }},
        {"an entry's field changed", [&] { tu::set_simple_text(at(elements + "/e3/data/title"), "new"); }},
        {"the field of the library element references lead to changed",
         [&] { tu::set_simple_text(at("/library/lib_b/data/title"), "lib new"); }},
        {"the library element two references lead to retemplated", [&] { retemplate("/library/lib_b", "/t/z"); }},
        {"the entry a reference leads to retemplated", [&] { retemplate(elements + "/e0", "/t/d"); }},
        {"a reference repointed", [&] { tu::set_simple_text(at(elements + "/r1"), "/library/lib_c"); }},
        {"a reference repointed into a loop", [&] { tu::set_simple_text(at(elements + "/r1"), elements + "/l1"); }},
        {"the loop broken", [&] { tu::set_simple_text(at(elements + "/l2"), elements + "/e2"); }},
        {"a dangling reference's target made",
         [&] { at("/aside")->insert_before(element("w", "/t/w"), trevo::node()); }},
        {"and pointed at", [&] { tu::set_simple_text(at(elements + "/d"), "/aside/w"); }},
        {"its target moved away", [&] { at("/library")->insert_before(at("/aside/w"), trevo::node()); }},
        {"the library renamed", [&] { at("/library")->set_attribute("name", "lib"); }},
        {"and back", [&] { at("/lib")->set_attribute("name", "library"); }},
        {"the library element removed", [&] { at("/library")->remove_child(at("/library/lib_b")); }},
        {"another of its name made, of another template",
         [&] { at("/library")->insert_before(element("lib_b", "/t/y"), trevo::node()); }},
        {"an entry inserted", [&] { at(elements)->insert_before(element("n", "/t/c"), at(elements + "/e3")); }},
        {"an entry moved", [&] { at(elements)->insert_before(at(elements + "/e1"), trevo::node()); }},
        {"an entry renamed to what a reference names", [&] { at(elements + "/e2")->set_attribute("name", "e0x"); }},
        {"the entry references led to renamed", [&] { at(elements + "/e0")->set_attribute("name", "e2"); }},
        {"an entry removed", [&] { at(elements)->remove_child(at(elements + "/n")); }},
        {"a handler makes a member composite",
         [&] {
             at("/scheduler")
                 ->insert_before(tu::xml_to_element(d.doc, R"(<entry name="comp" type="composite"/>)"), trevo::node());
         }},
        {"and plain again", [&] { at("/scheduler/comp")->set_attribute("type", "plain"); }},
        {"the video loses its identity", [&] { at(elements + "/v")->set_attribute("guid", ""); }},
        {"an entry moved out, retemplated there and moved back",
         [&] {
             trevo::node const e = at(elements + "/e3");
             at("/aside")->insert_before(e, trevo::node());
             tu::set_simple_text(tu::get_entry(e, "master_template"), "/t/x");
             at(elements)->insert_before(e, trevo::node());
         }},
    };
    for (auto const& s : steps) {
        s.change();
        expect_fresh(s.what);
    }
}

TEST_F(template_ids_test, nothing_kept_is_used_while_the_parent_is_out_of_the_tree) {
    expect_fresh("at first");
    trevo::node const p = at(elements);
    trevo::node const pl = at("/pl");
    pl->remove_child(p);
    EXPECT_EQ(acquire_template_ids(p), nullptr);
    tu::set_simple_text(tu::get_entry(p, "e0/master_template"), "/t/out");
    tu::set_simple_text(tu::get_entry(p, "r0"), "/library/lib_c");
    tu::set_simple_text(tu::get_entry(p, "e1/data/title"), "out");
    // Matches are then read from their elements built anew.
    std::vector<std::string> matched;
    for_each_graphic_match(p, "b", {"title"}, nullptr,
                           [&](template_ids::field_values const& v) { matched.push_back(*v.front()); });
    EXPECT_EQ(matched, std::vector<std::string>{"out"});
    pl->insert_before(p, trevo::node());
    expect_fresh("back in the tree");
    EXPECT_EQ(acquire_template_ids(p)->identifier(tu::get_entry(p, "e0"), nullptr), "out");
}

// After a change that forgets every child, the children are worked out
// again in pieces on the loop, a child a piece, the tree changed between
// pieces: then a walk works nothing out, and what is kept is what building
// anew gives.
TEST_F(template_ids_test, what_a_change_forgot_is_worked_out_again_in_pieces) {
    boost::asio::io_context io;
    template_ids* const ids = acquire_template_ids(at(elements));
    auto const loop_owner = std::make_shared<int>(0);
    ids->ready_in_pieces_on(io, loop_owner);
    std::vector<std::string> const fields{"title"};
    auto const walk = [&] { ids->for_each_match("c", fields, nullptr, [](template_ids::field_values const&) {}); };
    walk();
    auto const changes = changes_between_pieces();
    std::size_t pieces = 0, changed = 0;
    restore_pieces const after;
    template_ids_pieces.piece_time = std::chrono::microseconds(0);
    // The records forgotten at once let go of by the pieces too.
    template_ids_pieces.at_once = template_ids_pieces.steps_per_look = 1;
    template_ids_pieces.between = [&] {
        if (++pieces % 3 == 0 && changed < changes.size()) changes[changed++]();
    };
    // A change of the parent forgets every child.
    at("/pl")->set_attribute("mark", "1");
    EXPECT_EQ(ids->kept(), 0u);
    io.run();
    EXPECT_EQ(changed, changes.size());
    // Between every two pieces: an entry a piece.
    EXPECT_GE(pieces + 1, at(elements)->number_of_children());
    std::size_t const kept = ids->kept(), kept_fields = ids->kept_fields();
    EXPECT_GT(kept, 0u);
    EXPECT_GT(kept_fields, 0u);
    EXPECT_EQ(ids->linked_places(), kept);
    walk();
    EXPECT_EQ(ids->kept(), kept);
    EXPECT_EQ(ids->kept_fields(), kept_fields);
    expect_fresh("after the pieces");

    // Where no reference is kept, a move only clears the places: they are
    // found again in pieces too.
    template_ids* const library = acquire_template_ids(at("/library"));
    library->ready_in_pieces_on(io, loop_owner);
    library->for_each_match("b", fields, nullptr, [](template_ids::field_values const&) {});
    ASSERT_EQ(library->linked_places(), 2u);
    at("/library")->insert_before(at("/library/lib_c"), at("/library/lib_b"));
    EXPECT_EQ(library->linked_places(), 0u);
    io.restart();
    io.run();
    EXPECT_EQ(library->linked_places(), 2u);
}

// Readied ahead of a first walk, nothing kept yet: the pieces work out what
// the walk will ask, the tree changed between them, and those waiting go
// on once, when a run reaches the last child, even while every piece
// brings a change; after the last change's run, the walk works nothing
// out. Asked again for the same, nothing is left to ready.
// (The parameter: a change before every piece, not every third.)
struct template_ids_ready_ahead : template_ids_test, ::testing::WithParamInterface<bool> {};

TEST_P(template_ids_ready_ahead, a_walk_readied_ahead_finds_its_matches_kept) {
    bool const stream = GetParam();
    boost::asio::io_context io;
    auto const loop_owner = std::make_shared<int>(0);
    std::vector<std::string> const fields{"title"};
    template_ids* const ids = acquire_template_ids(at(elements));
    auto const changes = changes_between_pieces();
    std::size_t pieces = 0, changed = 0, done = 0, pieces_at_done = 0;
    restore_pieces const after;
    template_ids_pieces.piece_time = std::chrono::microseconds(0);
    template_ids_pieces.between = [&] {
        if ((stream || pieces % 3 == 2) && changed < changes.size()) changes[changed++]();
        ++pieces;
    };
    ASSERT_TRUE(ids->ready_ahead(io, loop_owner, "c", fields, nullptr, [&] {
        ++done;
        pieces_at_done = pieces;
    }));
    EXPECT_EQ(done, 0u) << "not within the call";
    io.run();
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(changed, changes.size());
    if (stream) EXPECT_LT(pieces_at_done, pieces) << "the pieces went on for the changes after";
    std::size_t const kept = ids->kept(), kept_fields = ids->kept_fields();
    EXPECT_GT(kept_fields, 0u);
    ids->for_each_match("c", fields, nullptr, [](template_ids::field_values const&) {});
    EXPECT_EQ(ids->kept(), kept);
    EXPECT_EQ(ids->kept_fields(), kept_fields);
    EXPECT_FALSE(ids->ready_ahead(io, loop_owner, "c", fields, nullptr, [&] { ++done; }));
    expect_fresh("after the pieces");
}

INSTANTIATE_TEST_SUITE_P(changes, template_ids_ready_ahead, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "every_piece" : "every_third_piece"; });

// Those waiting go on when the parent leaves the tree during the pieces,
// and when its ids are let go of; never when the loop's owner was gone at
// the ask.
TEST_F(template_ids_test, those_waiting_go_on_when_the_pieces_end_early) {
    boost::asio::io_context io;
    auto const loop_owner = std::make_shared<int>(0);
    std::size_t done = 0;
    auto const count = [&] { ++done; };
    std::vector<std::string> const fields{"title"};
    {
        template_ids* const ids = acquire_template_ids(at(elements));
        ASSERT_TRUE(ids->ready_ahead(io, loop_owner, "c", fields, nullptr, count));
        trevo::node const moved = at(elements);
        at("/pl")->remove_child(moved);
        io.run();
        io.restart();
        EXPECT_EQ(done, 1u) << "out of the tree";
        at("/pl")->insert_before(moved, trevo::node());
    }
    {
        ASSERT_TRUE(acquire_template_ids(at(elements))->ready_ahead(io, loop_owner, "c", fields, nullptr, count));
        at(elements)->remove_component("graphic template ids");
        EXPECT_EQ(done, 2u) << "let go of";
        io.run();
        io.restart();
        EXPECT_EQ(done, 2u);
    }
    EXPECT_FALSE(acquire_template_ids(at(elements))
                     ->ready_ahead(io, std::weak_ptr<void const>(), "c", fields, nullptr, count));
}

TEST_F(template_ids_test, a_run_of_changes_gives_what_building_anew_gives) {
    std::mt19937 random(20270102);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    char const* const templates[] = {"/t/a", "/t/b", "/t/c", "/t/d", "/t/q"};
    int made = 0;
    expect_fresh("at first");
    for (int round = 0; round < 80 && !HasFailure(); ++round) {
        trevo::node const p = at(elements);
        std::vector<trevo::node> children, graphics, refs;
        for (trevo::node c = p->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            children.push_back(c);
            if (c->name() == "element") graphics.push_back(c);
            if (c->name() == "ref") refs.push_back(c);
        }
        std::string what;
        std::size_t const kind = pick(9);
        switch (kind) {
        case 0:
            if (graphics.empty()) break;
            what = "retemplated";
            tu::set_simple_text(tu::get_entry(graphics[pick(graphics.size())], "master_template"), templates[pick(5)]);
            break;
        case 1:
            what = "library retemplated";
            if (trevo::node l = at(pick(2) ? "/library/lib_b" : "/library/lib_c"))
                tu::set_simple_text(tu::get_entry(l, "master_template"), templates[pick(5)]);
            break;
        case 2: {
            if (refs.empty()) break;
            // Another entry, a reference among them (loops too), or the library.
            std::string const to = pick(3) == 0 ? "/library/lib_c" : tu::path(children[pick(children.size())]);
            what = "a reference now to " + to;
            tu::set_simple_text(refs[pick(refs.size())], to);
            break;
        }
        case 3:
        case 4:
        case 5:
        case 6:
            what = trevo::testing::change_a_child(
                p, children, kind - 3, pick,
                [&](std::string const& name) {
                    return pick(3) == 0 ? tu::xml_to_element(d.doc, "<ref name=\"" + name + "\">/library/lib_b</ref>")
                                        : element(name, templates[pick(5)]);
                },
                made);
            break;
        case 8: {
            // A field of an entry or of a library element.
            std::vector<trevo::node> fielded = graphics;
            for (trevo::node l = at("/library")->first_child(); l; l = l->next_sibling())
                if (l->type() == trevo::node_types::element_node) fielded.push_back(l);
            if (fielded.empty()) break;
            trevo::node const e = fielded[pick(fielded.size())];
            if (trevo::node const title = tu::get_entry(e, "data/title")) {
                what = "the field of " + tu::path(e);
                tu::set_simple_text(title, "v" + std::to_string(round));
            }
            break;
        }
        case 7:
            what = "a library element renamed";
            for (trevo::node l = at("/library")->first_child(); l; l = l->next_sibling())
                if (l->type() == trevo::node_types::element_node) {
                    l->set_attribute("name", pick(2) ? "lib_b" : "lib_x");
                    break;
                }
            break;
        }
        expect_fresh("round " + std::to_string(round) + " " + what);
    }
}

using trevo_test::on_a_stopped_thread;

std::size_t document_listeners(trevo::document const& doc) {
    return doc.as_node()->as_memory_document()->document_listeners().entry_count();
}

// A playlist whose ids go with it on a thread that cannot have the lock
// while another holds it: nothing throws out of their destructor (which
// ended the process); they pass over what they hear until the next
// thread that takes the lock frees them there, answering whoever waited
// for their readying.
TEST(template_ids_freed, a_parent_let_go_of_on_a_stopped_thread_leaves_its_ids_to_the_next_locker) {
    struct row {
        char const* what;
        bool readying;
    } const rows[] = {{"ids kept", false}, {"ids readying for a waiter", true}};
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        trevo::scoped_document scope;
        trevo::document const doc = scope.document();
        boost::asio::io_context io;
        auto const loop_owner = std::make_shared<int>(0);
        std::vector<bool> answered;
        std::size_t before = 0;
        auto held = std::make_shared<trevo::node>();
        {
            trevo::document_lock const lock(doc);
            doc->insert_before(tu::xml_to_element(doc, playlist), trevo::node::null);
            before = document_listeners(doc);
            trevo::node const p = tu::get_entry(doc.as_node(), elements);
            template_ids* const ids = acquire_template_ids(p);
            ASSERT_NE(ids, nullptr);
            trevo::node const e1 = tu::get_entry(p, "e1");
            EXPECT_EQ(ids->identifier(e1, nullptr), graphic_template_identifier(e1, nullptr));
            if (r.readying)
                EXPECT_TRUE(ids->ready_ahead(io, loop_owner, "c", {"title"}, nullptr, [&answered] {
                    answered.push_back(trevo::this_thread_holds_a_document_lock());
                }));
            EXPECT_GT(document_listeners(doc), before);
            tu::get_entry(doc.as_node(), "/pl")->remove_child(p);
            *held = p;
        }
        {
            trevo::document_lock const lock(doc);
            on_a_stopped_thread([held] { held->reset(); });
            EXPECT_GT(document_listeners(doc), before) << "left to the next locker";
            EXPECT_TRUE(answered.empty());
            // Heard by the ids left behind, whose parent is gone.
            trevo::node const library = tu::get_entry(doc.as_node(), "/library");
            library->insert_before(doc->create_element("element"), trevo::node::null);
            library->set_attribute("mark", "1");
            library->remove_child(trevo::node(library->last_child()));
        }
        trevo::document_lock const next(doc);
        EXPECT_EQ(document_listeners(doc), before) << "freed by the next locker";
        EXPECT_EQ(answered, std::vector<bool>(r.readying ? 1 : 0, true));
    }
}

} // namespace
} // namespace tollary::plugin
