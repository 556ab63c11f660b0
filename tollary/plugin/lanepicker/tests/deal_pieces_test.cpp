// The deal read in pieces: changes to the playlist between the pieces end
// as a deal in one piece of the tree as it is at the write-back, a
// playlist gone meanwhile ends the deal with an error and lets the next
// one run, and a later deal of the handler waits for the one before. The
// handler is the one of lanepicker_core, made by the test, so that the
// test can shrink its pieces.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../core/src/deal_in_pieces.hpp"
#include "lanepicker/lanepicker.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

std::string document() {
    std::string items;
    for (int k = 0; k < 8; ++k) items += "<element name=\"p" + std::to_string(k) + "\" channel=\"A\"/>";
    return R"(<entry><scheduler><handler name="lanepicker" type="lanepicker"/>
      <entry name="player_a" type="video"/><entry name="player_b" type="video"/></scheduler><profiles>
      <entry name="legacy"><handlers><entry name="X" allocate="true">player_a</entry>
        <entry name="Y" allocate="true">player_b</entry></handlers></entry>
      <entry name="three"><execution_groups><entry name="A" allocate="true"/><entry name="B" allocate="true"/>
        <entry name="C" allocate="true"/></execution_groups></entry>
      <entry name="two"><execution_groups><entry name="X" allocate="true"/><entry name="Y" allocate="true"/>
        </execution_groups></entry></profiles>
      <playlists><entry name="pl"><elements>)" +
           items + R"(</elements></entry><entry name="other"><elements><element name="o" channel="A"/></elements>
      </entry></playlists><show/></entry>)";
}

struct deal_pieces : ::testing::Test {
    std::unique_ptr<plugin_test_host> host;
    std::map<int, std::function<void(trevo::node)>> changes;
    int made = 0;

    ~deal_pieces() override { plugin::deal_pieces = {}; }

    void start() {
        host.reset();
        host = std::make_unique<plugin_test_host>(document());
        host->start();
        host->engine().add_actor_factory("lanepicker", [](sequencer engine, trevo::node settings) {
            return actor(new plugin::lanepicker(engine, settings), settings);
        });
        host->run_until_idle();
    }
    // One item a piece; `changes[k]` after piece k.
    void small_pieces() {
        made = 0;
        plugin::deal_pieces.piece_time = std::chrono::microseconds(0);
        plugin::deal_pieces.steps_per_look = 1;
        plugin::deal_pieces.between = [this] {
            auto const c = changes.find(++made);
            if (c != changes.end()) c->second(trevo::node(host->document()->first_child()));
        };
    }
    // Lanepicker elements with these attributes, run at one moment in order.
    void run(std::vector<std::string> const& deals) {
        host->with_document([&](trevo::node root) {
            std::vector<trevo::node> elements;
            for (auto const& attributes : deals)
                elements.push_back(host->insert("/show", "<lanepicker " + attributes + "/>"));
            for (auto const& e : elements) item(host->engine(), e, host->at(host->now() + 1)).schedule();
            (void)root;
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
    }
    // The deal in one piece on the tree as `change` leaves it.
    std::vector<std::string> dealt_in_one_piece_after(std::function<void(trevo::node)> const& change,
                                                      std::string const& deal);
    // Every item of the playlist: its name, channel and status.
    std::vector<std::string> dealt(std::string const& playlist = "/playlists/pl/elements") {
        return host->with_document([&](trevo::node root) {
            std::vector<std::string> out;
            for (trevo::node c = tu::get_entry(root, playlist)->first_child(); c; c = c->next_sibling())
                if (c->type() == trevo::node_types::element_node)
                    out.push_back(c->get_attribute("name") + " " + c->get_attribute("channel") + " " +
                                  c->get_attribute("channel_status"));
            return out;
        });
    }
};

std::string const on_pl = R"(playlist="/playlists/pl" profile="/profiles/three" channel_type="video" )"
                          R"(channel_attribute="channel")";

trevo::node at(trevo::node const& root, std::string const& path) { return tu::get_entry(root, path); }

std::vector<std::string> deal_pieces::dealt_in_one_piece_after(std::function<void(trevo::node)> const& change,
                                                               std::string const& deal) {
    start();
    host->with_document([&](trevo::node r) {
        change(r);
        return 0;
    });
    run({deal});
    return dealt();
}

std::map<int, std::function<void(trevo::node)>> the_changes() {
    return {
        {2, [](trevo::node r) { at(r, "/playlists/pl/elements/p5")->set_attribute("channel_override", "C"); }},
        {3,
         [](trevo::node r) {
             trevo::node const e = r->get_document()->create_element("element");
             e->set_attribute("name", "n");
             e->set_attribute("channel", "B");
             at(r, "/playlists/pl/elements")->insert_before(e, at(r, "/playlists/pl/elements/p3"));
         }},
        {5, [](trevo::node r) { at(r, "/playlists/pl/elements")->remove_child(at(r, "/playlists/pl/elements/p1")); }},
    };
}

TEST_F(deal_pieces, changes_between_the_pieces_end_as_a_deal_in_one_piece_at_the_write_back) {
    start();
    host->with_document([](trevo::node r) {
        for (auto const& [piece, change] : the_changes()) change(r);
        return 0;
    });
    run({on_pl});
    std::vector<std::string> const one_piece = dealt();

    start();
    changes = the_changes();
    small_pieces();
    run({on_pl});
    // Each change starts the reading again; the third start reads to the end.
    EXPECT_EQ(made, 5);
    EXPECT_EQ(dealt(), one_piece);
    EXPECT_EQ(one_piece.size(), 8u);
}

// The piece that reads the last items ends before the write-back: a change
// heard then starts the reading again, so the deal is that of its instant.
TEST_F(deal_pieces, a_change_between_the_last_reading_and_the_write_back_is_in_the_deal) {
    auto const change = the_changes().at(3); // an item inserted
    std::vector<std::string> const one_piece = dealt_in_one_piece_after(change, on_pl);

    start();
    small_pieces();
    plugin::deal_pieces.steps_per_look = 3; // 8 items: 3, 3, then the last 2
    changes[3] = change;
    run({on_pl});
    EXPECT_GE(made, 3);
    EXPECT_EQ(dealt(), one_piece);
}

// The profile's channels changed between the pieces, the type of a
// handler a legacy list names, or the entry the cursor names: the deal is
// that of the channels, the cursor and the playlist of one instant.
TEST_F(deal_pieces, a_change_of_the_profile_s_channels_between_the_pieces_is_in_the_deal) {
    struct channels_case {
        char const* what;
        std::string deal;
        std::function<void(trevo::node)> change;
    };
    for (
        channels_case const& c : {
            channels_case{
                "an execution group", on_pl,
                [](trevo::node r) { at(r, "/profiles/three/execution_groups/C")->set_attribute("allocate", "false"); }},
            channels_case{"the cursor's entry replaced", on_pl + R"( cursor="/playlists/pl/elements/p3")",
                          [](trevo::node r) {
                              trevo::node const e = r->get_document()->create_element("element");
                              e->set_attribute("name", "p3");
                              e->set_attribute("channel", "B");
                              at(r, "/playlists/pl/elements")->replace_child(at(r, "/playlists/pl/elements/p3"), e);
                          }},
            channels_case{
                "a legacy list's handler",
                R"(playlist="/playlists/pl" profile="/profiles/legacy" channel_type="video" channel_attribute="channel")",
                [](trevo::node r) { at(r, "/scheduler/player_b")->set_attribute("type", "audio"); }},
        }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> const one_piece = dealt_in_one_piece_after(c.change, c.deal);

        start();
        changes = {{2, c.change}};
        small_pieces();
        run({c.deal});
        EXPECT_GT(made, 2);
        EXPECT_EQ(dealt(), one_piece);
    }
}

TEST_F(deal_pieces, a_playlist_gone_between_the_pieces_ends_the_deal_and_the_next_one_runs) {
    start();
    changes[3] = [](trevo::node r) { at(r, "/playlists")->remove_child(at(r, "/playlists/pl")); };
    small_pieces();
    run({on_pl,
         R"(playlist="/playlists/other" profile="/profiles/two" channel_type="video" channel_attribute="channel")"});
    EXPECT_EQ(host->log_count("the playlist left the document"), 1u) << host->log();
    EXPECT_EQ(dealt("/playlists/other/elements"), std::vector<std::string>{"o X assigned"});
}

// Two deals at one moment: the second reads what the first wrote, as in
// one piece each.
TEST_F(deal_pieces, a_later_deal_of_the_handler_waits_for_the_one_before) {
    std::string const on_two = R"(playlist="/playlists/pl" profile="/profiles/two" channel_type="video" )"
                               R"(channel_attribute="channel")";
    start();
    run({on_pl, on_two});
    std::vector<std::string> const one_piece = dealt();
    EXPECT_EQ(one_piece.front(), "p0 X assigned");

    start();
    small_pieces();
    run({on_pl, on_two});
    EXPECT_EQ(dealt(), one_piece);
}

} // namespace
} // namespace tollary::schedule::testing
