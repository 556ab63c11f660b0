// The show's preparation in pieces: changes to the show between the pieces
// end as the preparation in one piece of the show as it is when the
// reading ends; the children wait for the preparation; a show gone
// meanwhile fails the item and lets the next one run; a later item of the
// handler waits for the one before. The handler is the one of
// showprimer_core, made by the test, so that the test can shrink its
// pieces.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../core/src/prime_in_pieces.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "showprimer/showprimer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

std::string element(std::string const& name, std::string const& picture) {
    return "<element name=\"" + name +
           "\" plexo=\"R\"><entry name=\"templates\"><t>/lib/obj</t></entry>"
           "<entry name=\"data\"><entry name=\"pic\">" +
           picture + "</entry></entry></element>";
}

std::string document() {
    std::string elements;
    for (int k = 0; k < 8; ++k) elements += element("e" + std::to_string(k), "p" + std::to_string(k) + ".png");
    return R"(<entry format="2"><scheduler><log_level>50</log_level>)"
           R"(<handler name="showprimer" type="showprimer"><store_in_trevo>yes</store_in_trevo></handler></scheduler>)"
           R"(<logic/><entry name="lib"><entry name="obj"><entry name="plexo"><entry name="load">object</entry>)"
           R"(<entry name="layer">FRONT</entry><entry name="state">on</entry><entry name="front"><entry name="scene">f1)"
           R"(</entry></entry><entry name="background_scene">bg</entry></entry><entry name="data">)"
           R"(<entry name="pic" type="image"/></entry><entry name="schema"><field name="pic" type="image"/></entry>)"
           R"(</entry></entry><entry name="show"><entry name="elements">)" +
           elements + "</entry></entry></entry>";
}

trevo::node at(trevo::node const& root, std::string const& path) { return tu::get_entry(root, path); }

struct prime_pieces : ::testing::Test {
    std::unique_ptr<plugin_test_host> host;
    std::map<int, std::function<void(trevo::node)>> changes;
    int made = 0;

    ~prime_pieces() override { plugin::prime_pieces = {.steps_per_look = 16}; }

    void start() {
        host.reset();
        host = std::make_unique<plugin_test_host>(document(), std::vector<std::string>{"varprobe"});
        host->start();
        host->engine().add_actor_factory("showprimer", [](sequencer engine, trevo::node settings) {
            return actor(new plugin::showprimer(engine, settings), settings);
        });
        host->run_until_idle();
    }
    // One step a piece; `changes[k]` after piece k.
    void small_pieces() {
        made = 0;
        plugin::prime_pieces.piece_time = std::chrono::microseconds(0);
        plugin::prime_pieces.steps_per_look = 1;
        plugin::prime_pieces.between = [this] {
            auto const c = changes.find(++made);
            if (c != changes.end()) c->second(trevo::node(host->document()->first_child()));
        };
    }
    // Showprimer elements of the show, each with a probe child, run at one
    // moment in order; then the engine until `done` (a few seconds at most:
    // the "uses" are written on the pool).
    void run(int count, std::function<bool()> const& done) {
        host->with_document([&](trevo::node) {
            std::vector<trevo::node> elements;
            for (int k = 0; k < count; ++k)
                elements.push_back(
                    host->insert("/logic", "<showprimer name=\"sp" + std::to_string(k) +
                                               "\" show=\"/show\"><varprobe name=\"child\"/></showprimer>"));
            for (auto const& e : elements) item(host->engine(), e, host->at(host->now() + 1)).schedule();
            return 0;
        });
        for (int k = 0; k < 3000 && !done(); ++k) {
            host->run_for(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(done()) << host->log();
    }
    bool child_ran(int k) { return host->attribute("/logic/sp" + std::to_string(k) + "/child", "pre") == "1"; }
};

std::map<int, std::function<void(trevo::node)>> the_changes() {
    return {
        {2, [](trevo::node r) { tu::set_simple_text(at(r, "/show/elements/e5/data/pic"), "changed.png"); }},
        {3,
         [](trevo::node r) {
             at(r, "/show/elements")
                 ->insert_before(tu::xml_to_element(r->get_document(), element("n", "new.png")),
                                 at(r, "/show/elements/e3"));
         }},
        {5, [](trevo::node r) { at(r, "/show/elements")->remove_child(at(r, "/show/elements/e1")); }},
    };
}

TEST_F(prime_pieces, changes_between_the_pieces_end_as_the_preparation_in_one_piece) {
    start();
    host->with_document([](trevo::node r) {
        for (auto const& [piece, change] : the_changes()) change(r);
        return 0;
    });
    run(1, [&] { return child_ran(0); });
    std::string const one_piece = host->xml("/show/uses");
    EXPECT_NE(one_piece.find("changed.png"), std::string::npos) << one_piece;
    EXPECT_NE(one_piece.find("new.png"), std::string::npos) << one_piece;
    EXPECT_EQ(one_piece.find("p1.png"), std::string::npos) << one_piece;

    start();
    changes = the_changes();
    small_pieces();
    run(1, [&] { return child_ran(0); });
    // Each change starts the reading again; the third start reads to the end.
    EXPECT_GT(made, 5);
    EXPECT_EQ(host->xml("/show/uses"), one_piece);
}

// A template outside the show changed between the pieces: the preparation
// is of one instant, templates included.
TEST_F(prime_pieces, a_template_changed_between_the_pieces_is_read_at_one_instant) {
    start();
    changes[3] = [](trevo::node r) { tu::set_simple_text(at(r, "/lib/obj/plexo/front/scene"), "f2"); };
    small_pieces();
    run(1, [&] { return child_ran(0); });
    std::string const uses = host->xml("/show/uses");
    EXPECT_NE(uses.find("GEOM*f2"), std::string::npos) << uses;
    EXPECT_EQ(uses.find("GEOM*f1"), std::string::npos) << uses;
}

// Another writer's change of the stored "uses" while the next preparation
// goes on stands, as after the preparation done in one piece: an attribute
// is written again on the new "uses"; a change that cannot be (an entry
// added below it, the "uses" removed) leaves that writer's "uses" as it is.
TEST_F(prime_pieces, another_writer_s_change_of_the_stored_uses_meanwhile_stands) {
    struct write_case {
        char const* what;
        std::function<void(trevo::node)> write;
        bool stored;           // the new "uses" stored
        char const *at, *note; // where the attribute "note" is afterwards, and its value
    };
    for (write_case const& c : {
             write_case{"an attribute of the uses",
                        [](trevo::node r) { at(r, "/show/uses")->set_attribute("note", "client"); }, true, "/show/uses",
                        "client"},
             write_case{"an attribute below it",
                        [](trevo::node r) { at(r, "/show/uses/handlers/R")->set_attribute("note", "client"); }, true,
                        "/show/uses/handlers/R", "client"},
             write_case{"an entry added below it",
                        [](trevo::node r) { tu::acquire_entry(r, "/show/uses/mine")->set_attribute("note", "mine"); },
                        false, "/show/uses/mine", "mine"},
             write_case{"the uses removed", [](trevo::node r) { at(r, "/show")->remove_child(at(r, "/show/uses")); },
                        false, "/show/uses", ""},
         }) {
        SCOPED_TRACE(c.what);
        start();
        run(1, [&] { return child_ran(0); });
        host->with_document([](trevo::node r) {
            at(r, "/logic")->remove_child(at(r, "/logic/sp0"));
            at(r, "/show/uses")->set_attribute("note", "before");
            tu::set_simple_text(at(r, "/show/elements/e5/data/pic"), "changed.png");
            return 0;
        });
        host->clear_log();
        changes = {{10, c.write}};
        small_pieces();
        run(1, [&] { return child_ran(0); });
        std::string const uses = host->exists("/show/uses") ? host->xml("/show/uses") : "";
        EXPECT_EQ(uses.find("changed.png") != std::string::npos, c.stored) << uses;
        EXPECT_EQ(host->exists(c.at) ? host->attribute(c.at, "note") : "", c.note) << uses;
        EXPECT_EQ(host->log_count("/show/uses was changed by another writer meanwhile; left as it is"),
                  c.stored ? 0u : 1u)
            << host->log();
    }
}

TEST_F(prime_pieces, the_children_wait_for_the_preparation) {
    start();
    small_pieces();
    bool ran_early = false;
    plugin::prime_pieces.between = [&] {
        ++made;
        ran_early = ran_early || child_ran(0) || host->exists("/show/uses");
    };
    run(1, [&] { return child_ran(0); });
    EXPECT_GT(made, 8);
    EXPECT_FALSE(ran_early);
    EXPECT_TRUE(host->exists("/show/uses/handlers/R"));
}

TEST_F(prime_pieces, a_show_gone_between_the_pieces_fails_the_item_and_the_next_one_runs) {
    start();
    changes[3] = [](trevo::node r) {
        trevo::node const show = at(r, "/show");
        r->remove_child(show);
        r->insert_before(tu::xml_to_element(r->get_document(), "<entry name=\"show\"><entry name=\"elements\">" +
                                                                   element("later", "later.png") + "</entry></entry>"),
                         trevo::node::null);
    };
    small_pieces();
    run(2, [&] { return child_ran(1); });
    EXPECT_EQ(host->log_count("the show left the document"), 1u) << host->log();
    EXPECT_FALSE(child_ran(0));
    std::string const uses = host->xml("/show/uses");
    EXPECT_NE(uses.find("later.png"), std::string::npos) << uses;
}

// Two preparations of the show at one moment: the second starts once the
// first has stored its "uses", as in one piece each.
TEST_F(prime_pieces, a_later_item_of_the_handler_waits_for_the_one_before) {
    start();
    run(2, [&] { return child_ran(1); });
    std::string const one_piece = host->xml("/show");

    start();
    small_pieces();
    bool second_early = false;
    plugin::prime_pieces.between = [&] {
        ++made;
        second_early = second_early || (child_ran(1) && !child_ran(0));
    };
    run(2, [&] { return child_ran(1); });
    EXPECT_FALSE(second_early);
    EXPECT_EQ(host->xml("/show"), one_piece);
}

} // namespace
} // namespace tollary::schedule::testing
