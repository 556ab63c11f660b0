// The twiglet commands whose work grows with the tree or with what the
// client holds, done in pieces: each answer as one instant, each edit as if
// it ran at once, whatever changes between two pieces (made from the hook
// between pieces, command_pieces.between, so that it falls between pieces
// whatever the machine's speed).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "element_library/template_ids.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "twiglet/command_pieces.hpp"
#include "twiglet_fixture.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
using tollary::plugin::parlex::command_pieces;

bool is_reference(std::string const& f) {
    return f.size() > 1 && f[0] == '#' && f.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Runs `change` from the first piece of whatever works in pieces, once.
class change_at_first_piece {
public:
    explicit change_at_first_piece(std::function<void()> change) {
        command_pieces.between = [this, change = std::move(change)] {
            if (ran_) return;
            ran_ = true;
            change();
        };
    }
    ~change_at_first_piece() { command_pieces = {}; }
    change_at_first_piece(change_at_first_piece const&) = delete;
    change_at_first_piece& operator=(change_at_first_piece const&) = delete;
    bool ran() const noexcept { return ran_; }

private:
    bool ran_ = false;
};

// ---------------------------------------------------------------- list_refed

// A client holding about 200,000 references (100,000 siblings, each with a
// text): `list_refed all` reaches it whole, written at its pace, each line
// the one the references and the tree give when the command is read.
class twiglet_many_references_test : public twiglet_fixture {
protected:
    static constexpr int siblings = 100000;
    void SetUp() override {
        std::string many = "<show name=\"show\"><many name=\"many\">";
        for (int i = 0; i < siblings; ++i) many += "<i name=\"n" + std::to_string(i) + "\">t" + std::to_string(i) + "</i>";
        start(many + "</many></show>");
    }

    // Makes the client hold the references of every sibling and text, and
    // answers the lines a listing gives now: in the order of the
    // reference texts, each with its count (every mention the client was
    // sent, and this one), entry name and path as the tree has them.
    std::vector<fields_t> hold_references(twiglet_client& c) {
        auto const parent = c.ask({"1", "get", "/show/many", "1"});
        EXPECT_FALSE(parent.events.empty());
        std::string const first = parent.events.back().at(9);
        auto const all = c.ask({"2", "get", first, std::to_string(siblings)});
        EXPECT_EQ(all.events.size(), static_cast<std::size_t>(siblings));
        std::map<std::string, int> mentions;
        for (auto const* events : {&parent.events, &all.events})
            for (auto const& e : *events)
                for (auto const& f : e)
                    if (is_reference(f)) ++mentions[f];
        // Where each reference's node stands, from the descriptions.
        std::map<std::string, std::pair<std::string, std::string>> place;
        auto const& p = parent.events.back();
        place[p[2]] = {"show", "/show"};
        place[p[4]] = {"many", "/show/many"};
        auto const texts = host->with_document([&](trevo::node root) {
            std::vector<std::pair<std::string, std::string>> out;
            for (auto* n = trevo::treeutil::get_entry(root, "/show/many")->first_child(); n; n = n->next_sibling())
                out.emplace_back(n->first_child()->get_entry_name(), trevo::treeutil::path(n->first_child()));
            return out;
        });
        for (int i = 0; i < siblings; ++i) {
            auto const& d = all.events.at(static_cast<std::size_t>(i));
            std::string const name = "n" + std::to_string(i);
            place[d[4]] = {name, "/show/many/" + name};
            place[d[9]] = texts.at(static_cast<std::size_t>(i));
        }
        std::vector<fields_t> lines;
        for (auto const& [r, count] : mentions) {
            auto const at = place.find(r);
            EXPECT_NE(at, place.end()) << r;
            if (at == place.end()) continue;
            lines.push_back({"*", r, std::to_string(count + 1), at->second.first, at->second.second});
        }
        return lines;
    }

    // The first line where the two differ, for a short failure message.
    static std::string first_difference(std::vector<fields_t> const& got, std::vector<fields_t> const& want) {
        for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
            if (got[i] == want[i]) continue;
            std::string out = "line " + std::to_string(i) + ": got";
            for (auto const& f : got[i]) out += " " + f;
            out += ", want";
            for (auto const& f : want[i]) out += " " + f;
            return out;
        }
        return got.size() == want.size() ? "" : "sizes " + std::to_string(got.size()) + " / " + std::to_string(want.size());
    }
};

TEST_F(twiglet_many_references_test, a_listing_of_many_references_reaches_a_reading_client_whole) {
    auto& c = connect();
    std::vector<fields_t> const want = hold_references(c);
    ASSERT_GT(want.size(), static_cast<std::size_t>(2 * siblings));
    auto const listed = c.ask({"3", "list_refed", "all"});
    EXPECT_EQ(listed.reply, (fields_t{"3", "ok"}));
    EXPECT_EQ(first_difference(listed.events, want), "");
    EXPECT_FALSE(host->log_contains("dropping the connection")) << host->log();
    // Every count went one up: the next listing counts one more.
    auto const again = c.ask({"4", "list_refed", "all"});
    ASSERT_EQ(again.events.size(), want.size());
    for (std::size_t i : {std::size_t{0}, want.size() / 2, want.size() - 1})
        EXPECT_EQ(std::stoi(again.events[i][2]), std::stoi(want[i][2]) + 1) << want[i][1];
}

// Between two pieces of the listing the tree changes (the parent of every
// sibling renamed, siblings renamed, moved out, taken out, a text taken
// out, a sibling added) and so do the client's counts (the events of those
// changes name its nodes; an unref it sent behind the listing): the lines
// are still those of the instant the command was read, those of a second
// listing read with it those of its own instant, and the unref and the
// events after them are what follows those instants.
TEST_F(twiglet_many_references_test, a_listing_is_the_instant_it_was_asked_whatever_changes_meanwhile) {
    auto& c = connect();
    std::vector<fields_t> const want = hold_references(c);
    std::string const late = want.back()[1]; // listed last: its line is made after the changes
    change_at_first_piece const changes([&] {
        host->with_document([&](trevo::node root) {
            trevo::node const show = trevo::treeutil::get_entry(root, "/show");
            trevo::node const many = trevo::treeutil::get_entry(root, "/show/many");
            auto sibling = [&](int i) { return trevo::node(many->child("n" + std::to_string(i))); };
            for (int i = 0; i < siblings; i += 9973)
                if (trevo::node const n = sibling(i)) n->set_attribute("name", "renamed" + std::to_string(i));
            for (int i = 11; i < siblings; i += 10007)
                if (trevo::node const n = sibling(i)) show->insert_before(n, {});
            for (int i = 23; i < siblings; i += 10009)
                if (trevo::node const n = sibling(i)) many->remove_child(n);
            for (int i = 37; i < siblings; i += 10037)
                if (trevo::node const n = sibling(i)) n->remove_child(trevo::node(n->first_child()));
            many->insert_before(root->get_document()->create_element("added"), sibling(5));
            many->set_attribute("name", "lots");
        });
    });
    // A second listing read with the first counts every reference once
    // more, before the changes too.
    std::vector<fields_t> want_again = want;
    for (auto& line : want_again) line[2] = std::to_string(std::stoi(line[2]) + 1);
    // In one write, so that the server reads all three before it writes
    // the first piece.
    ASSERT_TRUE(c.raw().send("3 list_refed all\r\n3b list_refed all\r\n4 unref " + late + " 1\r\n"));
    auto const listed = c.wait_reply("3");
    EXPECT_TRUE(changes.ran()) << "the listing was made in one piece";
    EXPECT_EQ(listed.reply, (fields_t{"3", "ok"}));
    EXPECT_EQ(first_difference(listed.events, want), "");
    auto const again = c.wait_reply("3b");
    EXPECT_EQ(first_difference(again.events, want_again), "");
    // The unref gives back one of the count the listings left, and of the
    // mentions in the events before it.
    auto const unref = c.wait_reply("4");
    ASSERT_FALSE(unref.events.empty());
    int count = std::stoi(want_again.back()[2]) - 1;
    for (std::size_t i = 0; i + 1 < unref.events.size(); ++i)
        for (auto const& f : unref.events[i]) count += f == late;
    EXPECT_EQ(unref.events.back(), (fields_t{"*", "unref", late, std::to_string(count)}));
    // Listed now, the references stand where the changes put them.
    auto const now = c.ask({"5", "list_refed", "all"});
    std::map<std::string, std::string> path_now;
    for (auto const& e : now.events) // behind the changes' events
        if (e.size() == 5 && is_reference(e[1])) path_now[e[1]] = e[4];
    std::size_t under_lots = 0;
    for (auto const& [r, p] : path_now) under_lots += p.rfind("/show/lots/", 0) == 0;
    EXPECT_GT(under_lots, static_cast<std::size_t>(siblings));
    EXPECT_FALSE(host->log_contains("dropping the connection")) << host->log();
}

// ---------------------------------------------------------------- small pieces

// How a command is done in the cases of a table: at once, in pieces, or in
// pieces with a change made at the first of them.
enum class done_as { at_once, in_pieces, changed_between };

std::string to_string(done_as d) {
    return d == done_as::at_once ? "at once" : d == done_as::in_pieces ? "in pieces" : "changed between pieces";
}

// One case's settings: small pieces unless at once, and `change` made at
// the first piece when the case asks for it.
class done_so {
public:
    done_so(done_as how, std::function<void()> change) : how_(how) {
        if (how != done_as::at_once) pieces_.emplace();
        if (how == done_as::changed_between) change_.emplace(std::move(change));
    }
    bool changes() const noexcept { return how_ == done_as::changed_between; }
    bool changed() const noexcept { return change_ && change_->ran(); }

private:
    done_as how_;
    std::optional<small_pieces> pieces_;
    std::optional<change_at_first_piece> change_;
};

// ---------------------------------------------------------------- move

// /show/tree: 40 elements, each with a child, every one with a status.
std::string moved_tree() {
    std::string tree = "<show name=\"show\"><tree name=\"tree\" status=\"done\">";
    for (int i = 0; i < 40; ++i)
        tree += "<e name=\"e" + std::to_string(i) + "\" status=\"run\"><f name=\"f\" status=\"run\"/></e>";
    return tree + "</tree><dest name=\"dest\"/></show>";
}

class twiglet_move_pieces_test : public twiglet_fixture {};

// A moved subtree loses every status below it; a large one after the move,
// in pieces, its reply once all are gone and the client's next command
// after that. The events are those of the move at once. A status set at a
// piece on what the walk has passed stays, as after the move; an element
// taken out of the subtree before the walk reaches it keeps its own, as
// if taken out before the move.
TEST_F(twiglet_move_pieces_test, a_large_move_empties_the_statuses_in_pieces_as_at_once) {
    std::vector<fields_t> at_once;
    for (done_as how : {done_as::at_once, done_as::in_pieces, done_as::changed_between}) {
        SCOPED_TRACE(to_string(how));
        start(moved_tree());
        done_so const done(how, [&] {
            host->with_document([&](trevo::node root) {
                trevo::node const tree = trevo::treeutil::get_entry(root, "/show/dest/tree");
                tree->set_attribute("status", "late");
                trevo::treeutil::get_entry(root, "/show")->insert_before(trevo::node(tree->child("e39")), {});
            });
        });
        auto& c = connect({"client_properly_handles_detached_texts"});
        ASSERT_TRUE(c.send({"1", "move", "/show/tree", "/show/dest", "after", "#"}));
        ASSERT_TRUE(c.send({"2", "get", "/show/dest/tree/e20/f", "1"}));
        auto const next = c.wait_reply("2");
        auto const moved = std::find(next.events.begin(), next.events.end(), fields_t{"1", "ok"});
        ASSERT_NE(moved, next.events.end()) << "the move answered first";
        ASSERT_FALSE(next.events.empty());
        EXPECT_EQ(next.events.back()[6], "f");
        EXPECT_EQ(std::count(next.events.back().begin(), next.events.back().end(), "run"), 0)
            << "the next command sees every status gone";
        std::vector<fields_t> const events(next.events.begin(), moved);
        if (how == done_as::at_once) at_once = shapes(events);
        if (how == done_as::in_pieces) EXPECT_EQ(shapes(events), at_once);
        bool const changed = done.changes();
        if (changed) EXPECT_TRUE(done.changed()) << "the move was done in one piece";
        EXPECT_EQ(host->attribute("/show/dest/tree", "status"), changed ? "late" : "");
        for (int i = 0; i < 39; ++i) {
            EXPECT_EQ(host->attribute("/show/dest/tree/e" + std::to_string(i), "status"), "") << i;
            EXPECT_EQ(host->attribute("/show/dest/tree/e" + std::to_string(i) + "/f", "status"), "") << i;
        }
        std::string const e39 = changed ? "/show/e39" : "/show/dest/tree/e39";
        EXPECT_EQ(host->attribute(e39, "status"), changed ? "run" : "");
        EXPECT_EQ(host->attribute(e39 + "/f", "status"), changed ? "run" : "");
    }
}

// ---------------------------------------------------------------- close

// A connection that ends holding many references lets go of them in
// pieces: the nodes only it held go (a large detached subtree among them,
// itself in pieces), whatever another hand changes between the pieces.
class twiglet_close_pieces_test : public twiglet_fixture {
protected:
    static constexpr int siblings = 3000;
    void SetUp() override {
        std::string many = "<show name=\"show\"><many name=\"many\">";
        for (int i = 0; i < siblings; ++i) many += "<i name=\"n" + std::to_string(i) + "\"/>";
        many += "</many><big name=\"big\">";
        for (int i = 0; i < 5000; ++i) many += "<b/>";
        start(many + "</big></show>");
    }
};

TEST_F(twiglet_close_pieces_test, a_closed_connection_lets_go_of_its_references_in_pieces) {
    auto& c = connect();
    auto const parent = c.ask({"1", "get", "/show/many", "1"});
    ASSERT_FALSE(parent.events.empty());
    auto const all = c.ask({"2", "get", parent.events.back().at(9), std::to_string(siblings)});
    ASSERT_EQ(all.events.size(), static_cast<std::size_t>(siblings));
    trevo::weak_node first, last, big;
    host->with_document([&](trevo::node root) {
        trevo::node const many = trevo::treeutil::get_entry(root, "/show/many");
        first = trevo::node(many->first_child());
        last = trevo::node(many->last_child());
        big = trevo::treeutil::get_entry(root, "/show/big");
    });
    // Taken out: the client's reference alone keeps big.
    std::string const big_ref = ref(c, "/show/big");
    ASSERT_EQ(c.ask({"3", "move", "#", "/show", "remove", big_ref}).reply, (fields_t{"3", "ok"}));
    auto alive = [&](trevo::weak_node const& w) {
        return host->with_document([&](trevo::node) { return !w.expired(); });
    };
    EXPECT_TRUE(alive(big));
    // At the first piece the siblings leave the tree: the references let go
    // of later are then all that holds them.
    small_pieces const pieces;
    change_at_first_piece const change([&] {
        host->with_document([&](trevo::node root) {
            trevo::node const show = trevo::treeutil::get_entry(root, "/show");
            show->remove_child(trevo::node(show->child("many")));
        });
    });
    c.close();
    EXPECT_TRUE(pump_until([&] { pump(); }, [&] { return !alive(first) && !alive(last) && !alive(big); }));
    EXPECT_TRUE(change.ran()) << "let go of in one piece";
    auto& other = connect();
    EXPECT_EQ(other.ask({"4", "get", "/show", "1"}).reply, (fields_t{"4", "ok"}));
    EXPECT_EQ(children("/show"), "");
}

// Listings wait for a client that does not read, each counted at
// reference_listing::queued_weight, so that one that asks for them without
// end is still dropped at the queue bound.
TEST_F(twiglet_close_pieces_test, a_client_that_asks_for_listings_and_does_not_read_is_dropped_at_the_bound) {
    auto& reader = connect();
    raw_client idle(port, [this] { pump(); });
    ASSERT_TRUE(idle.connected());
    std::string requests = "p protocol twiglet noevents\r\n0 get /show/many/n0 " + std::to_string(siblings) + "\r\n";
    for (int i = 1; i < 1000; ++i) requests += std::to_string(i) + " list_refed all\r\n";
    ASSERT_TRUE(idle.send(requests));
    EXPECT_TRUE(pump_until([&] { pump(); }, [&] { return host->log_contains("dropping the connection"); }))
        << host->log();
    EXPECT_EQ(reader.ask({"9", "get", "/show", "1"}).reply, (fields_t{"9", "ok"})) << "the other client goes on";
}

// ---------------------------------------------------------------- schedule

// /show/many: an entry of 40 counting children; /show/other an entry.
std::string many_children() {
    std::string show = "<show name=\"show\"><entry name=\"many\">";
    for (int i = 0; i < 40; ++i) show += "<testplug name=\"t" + std::to_string(i) + "\"/>";
    return show + "</entry><entry name=\"other\"/></show><feedback name=\"fb\"/>"
                  "<logic><entry name=\"init\"/></logic>";
}

class twiglet_schedule_pieces_test : public twiglet_fixture {};

// The children of an entry are scheduled in pieces, in both forms, the
// reply once all are, the client's next command after it. A child taken out or moved away before its turn does not
// run; one added meanwhile does not either; every other child runs once,
// as at once.
TEST_F(twiglet_schedule_pieces_test, many_children_are_scheduled_in_pieces_as_at_once) {
    for (bool const feedback : {false, true}) {
        for (done_as how : {done_as::at_once, done_as::in_pieces, done_as::changed_between}) {
            SCOPED_TRACE(to_string(how) + (feedback ? ", feedback form" : ", short form"));
            start(many_children(), {"twiglet", "testplug"});
            done_so const done(how, [&] {
                host->with_document([&](trevo::node root) {
                    trevo::node const many = trevo::treeutil::get_entry(root, "/show/many");
                    many->remove_child(trevo::node(many->child("t30")));
                    trevo::treeutil::get_entry(root, "/show/other")->insert_before(trevo::node(many->child("t35")), {});
                    trevo::node const added = root->get_document()->create_element("testplug");
                    added->set_attribute("name", "added");
                    many->insert_before(added, {});
                });
            });
            auto& c = connect(feedback ? fields_t{"schedule_feedback"} : fields_t{"twiglet"});
            fields_t command = feedback ? fields_t{"1", "schedule", "/show/many", "/fb", "d", "50", "#"}
                                        : fields_t{"1", "schedule", "/show/many", "#"};
            ASSERT_TRUE(c.send(command));
            ASSERT_TRUE(c.send({"2", "get", "/show/many/t0", "1"}));
            auto const next = c.wait_reply("2");
            auto const answered = std::find_if(next.events.begin(), next.events.end(),
                                               [](fields_t const& m) { return m.at(0) == "1"; });
            ASSERT_NE(answered, next.events.end()) << "the schedule answered first";
            EXPECT_EQ(answered->at(1), "ok");
            EXPECT_EQ(answered->size(), feedback ? 4u : 2u);
            host->run_for(10);
            bool const changed = done.changes();
            if (changed) EXPECT_TRUE(done.changed()) << "scheduled in one piece";
            for (int i = 0; i < 40; ++i) {
                bool const gone = changed && (i == 30 || i == 35);
                if (i == 30 && changed) continue;
                std::string const at = (i == 35 && changed ? "/show/other/t" : "/show/many/t") + std::to_string(i);
                EXPECT_EQ(host->attribute(at, "run"), gone ? "" : "1") << at;
            }
            if (changed) EXPECT_EQ(host->attribute("/show/many/added", "run"), "");
        }
    }
}

// ---------------------------------------------------------------- flatten

// /flat/e: an entry of 40 children of three kinds (a text, a variable, an
// entry of its own around one), /flat/env the environment they are
// flattened in.
std::string flattened_entry() {
    std::string flat = "<flat name=\"flat\"><entry name=\"e\">";
    for (int i = 0; i < 40; ++i)
        flat += i % 3 == 0 ? "t" + std::to_string(i) : i % 3 == 1 ? "<var>v</var>" : "<entry>[<var>w</var>]</entry>";
    return flat + "</entry><env name=\"env\" v=\"1\" w=\"2\"/><other name=\"other\"/></flat>";
}

// What child i of /flat/e flattens to there.
std::string flattened_child(int i) { return i % 3 == 0 ? "t" + std::to_string(i) : i % 3 == 1 ? "1" : "[2]"; }

class twiglet_flatten_pieces_test : public twiglet_fixture {};

// The children of an entry flattened in an environment, many in pieces:
// the answer is the one at once, the client's next command after it. A
// child taken out or moved away before its turn is left out; one added
// meanwhile is not flattened.
TEST_F(twiglet_flatten_pieces_test, many_children_are_flattened_in_pieces_as_at_once) {
    for (done_as how : {done_as::at_once, done_as::in_pieces, done_as::changed_between}) {
        SCOPED_TRACE(to_string(how));
        start(flattened_entry());
        done_so const done(how, [&] {
            host->with_document([&](trevo::node root) {
                trevo::node const e = trevo::treeutil::get_entry(root, "/flat/e");
                auto child = [&](int i) {
                    trevo::node_impl* c = e->first_child();
                    while (i-- > 0) c = c->next_sibling();
                    return trevo::node(c);
                };
                trevo::node const moved = child(34);
                e->remove_child(child(30));
                trevo::treeutil::get_entry(root, "/flat/other")->insert_before(moved, {});
                e->insert_before(root->get_document()->create_text_node("added"), {});
            });
        });
        auto& c = connect();
        ASSERT_TRUE(c.send({"1", "flatten", "/flat/e", "/flat/env"}));
        ASSERT_TRUE(c.send({"2", "get", "/flat/other", "1"}));
        auto const next = c.wait_reply("2");
        auto const answered = std::find_if(next.events.begin(), next.events.end(),
                                           [](fields_t const& m) { return m.at(0) == "1"; });
        ASSERT_NE(answered, next.events.end()) << "the flatten answered first";
        bool const changed = done.changes();
        if (changed) EXPECT_TRUE(done.changed()) << "flattened in one piece";
        std::string want;
        for (int i = 0; i < 40; ++i)
            if (!changed || (i != 30 && i != 34)) want += flattened_child(i);
        EXPECT_EQ(*answered, (fields_t{"1", "ok", "flatten", want}));
    }
}

// ---------------------------------------------------------------- a piece that throws

// A throw between two pieces of a command (a flatten of many children, a
// move whose statuses are emptied after it) answers the command's error;
// the connection's next command, sent behind it, answers after it, and the
// next command in pieces answers as usual.
TEST_F(twiglet_flatten_pieces_test, a_throw_between_pieces_answers_the_error_and_the_next_command_goes_on) {
    struct case_t {
        char const* name;
        std::string show;
        fields_t command, again;
        fields_t answer; // of `again`, after the id
    };
    std::vector<case_t> const cases{
        {"flatten",
         flattened_entry(),
         {"flatten", "/flat/e", "/flat/env"},
         {"flatten", "/flat/e", "/flat/env"},
         {"ok", "flatten"}},
        {"move",
         moved_tree(),
         {"move", "/show/tree", "/show/dest", "after", "#"},
         {"move", "/show/dest/tree", "/show", "after", "#"},
         {"ok"}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        start(k.show);
        small_pieces const small;
        int thrown = 0;
        command_pieces.between = [&] {
            if (thrown++ == 0) throw std::runtime_error("a piece failed");
        };
        auto& c = connect({"client_properly_handles_detached_texts"});
        fields_t command{"1"};
        command.insert(command.end(), k.command.begin(), k.command.end());
        ASSERT_TRUE(c.send(command));
        ASSERT_TRUE(c.send({"2", "get", "#", "0"}));
        auto const next = c.wait_reply("2");
        EXPECT_EQ(next.reply.at(1), "ok");
        EXPECT_NE(std::find(next.events.begin(), next.events.end(), fields_t{"1", "error", "a piece failed"}),
                  next.events.end())
            << "the command answered its error first";
        EXPECT_EQ(thrown, 1);
        fields_t command_again{"3"};
        command_again.insert(command_again.end(), k.again.begin(), k.again.end());
        auto const again = c.ask(command_again).reply;
        ASSERT_GE(again.size(), k.answer.size() + 1);
        EXPECT_EQ(fields_t(again.begin() + 1, again.begin() + 1 + static_cast<long>(k.answer.size())), k.answer);
        EXPECT_GT(thrown, 1) << "in pieces again";
        EXPECT_TRUE(host->log_contains("Exception in a piece of a control command in pieces: a piece failed"))
            << host->log();
    }
}

// ---------------------------------------------------------------- a control list

// /show/pl: 40 graphic elements, every other one made from the template the
// control list /cs/sheet takes, each with a title, then `more`; /cs/env
// names the playlist's 40th entry.
std::string control_list_show(std::string const& more = "") {
    std::string s = "<show name=\"show\"><playlist name=\"pl\"><elements>";
    for (int i = 0; i < 40; ++i)
        s += "<element name=\"e" + std::to_string(i) + "\"><entry name=\"master_template\">/t/" +
             (i % 2 ? "full" : "lower") + "</entry><entry name=\"data\"><entry name=\"title\">t" +
             std::to_string(i) + "</entry></entry></element>";
    return s + more +
           "</elements></playlist></show><cs name=\"cs\"><entry name=\"sheet\"><commandsheet><source_elements>"
           "<with_template_id>lower</with_template_id></source_elements><extract_fields><field><source>title"
           "</source><target>Title</target></field></extract_fields></commandsheet></entry><env name=\"env\" "
           "cuecard_path=\"/show/pl/elements/e39\"/></cs>";
}

// The titles of the entries made from `lower`, in the playlist's order:
// what the list must show.
std::vector<std::string> lower_titles(trevo::node const& root) {
    std::vector<std::string> titles;
    for (auto* e = trevo::treeutil::get_entry(root, "/show/pl/elements")->first_child(); e; e = e->next_sibling()) {
        trevo::node const n(e);
        if (trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(n, "master_template")) == "/t/lower")
            titles.push_back(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(n, "data/title")));
    }
    return titles;
}

// The titles a list shows, in its order.
std::vector<std::string> listed_titles(std::string const& list) {
    std::vector<std::string> titles;
    std::string const open = "<entry name=\"Title\">", close = "</entry>";
    for (auto at = list.find(open); at != std::string::npos; at = list.find(open, at)) {
        at += open.size();
        titles.push_back(list.substr(at, list.find(close, at) - at));
    }
    return titles;
}

class twiglet_control_list_test : public twiglet_fixture {};

// A playlist's first control list, nothing kept yet, is readied in pieces
// ahead of its flatten (an entry a piece): the client's next command waits
// for it; the list is that of the tree when it is answered, with the
// entries inserted, removed, retemplated and retitled between the pieces.
TEST_F(twiglet_control_list_test, a_first_list_is_readied_in_pieces_and_answers_as_at_once) {
    struct restore {
        ~restore() { tollary::plugin::template_ids_pieces = {}; }
    } const after;
    for (bool const changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed between pieces" : "in pieces");
        start(control_list_show(), {"twiglet", "commandsheet"});
        auto& pieces = tollary::plugin::template_ids_pieces;
        pieces = {};
        pieces.piece_time = std::chrono::microseconds(0);
        std::size_t readied = 0;
        pieces.between = [&, root = host->with_document([](trevo::node r) { return r; })] {
            ++readied;
            if (!changed) return;
            auto const at = [&](std::string const& path) { return trevo::treeutil::get_entry(root, path); };
            trevo::node const elements = at("/show/pl/elements");
            switch (readied) {
            case 3: trevo::treeutil::set_simple_text(at("/show/pl/elements/e30/data/title"), "retitled"); break;
            case 5: trevo::treeutil::set_simple_text(at("/show/pl/elements/e1/master_template"), "/t/lower"); break;
            case 8: elements->remove_child(at("/show/pl/elements/e2")); break;
            case 12:
                elements->insert_before(trevo::treeutil::xml_to_element(
                                            root->get_document(),
                                            "<element name=\"n\"><entry name=\"master_template\">/t/lower</entry>"
                                            "<entry name=\"data\"><entry name=\"title\">new</entry></entry>"
                                            "</element>"),
                                        at("/show/pl/elements/e5"));
                break;
            case 20: trevo::treeutil::set_simple_text(at("/show/pl/elements/e0/data/title"), "first"); break;
            }
        };
        auto& c = connect();
        ASSERT_TRUE(c.send({"1", "flatten", "/cs/sheet", "/cs/env"}));
        ASSERT_TRUE(c.send({"2", "get", "/cs", "1"}));
        auto const next = c.wait_reply("2");
        auto const answered = std::find_if(next.events.begin(), next.events.end(),
                                           [](fields_t const& m) { return m.at(0) == "1"; });
        ASSERT_NE(answered, next.events.end()) << "the flatten answered first";
        ASSERT_EQ(answered->size(), 4u);
        EXPECT_EQ(fields_t(answered->begin(), answered->begin() + 3), (fields_t{"1", "ok", "flatten"}));
        EXPECT_GE(readied + 1, 40u) << "an entry a piece (between every two)";
        auto const want = host->with_document([](trevo::node root) { return lower_titles(root); });
        EXPECT_EQ(listed_titles(answered->at(3)), want);
        if (changed) {
            EXPECT_EQ(want.size(), 21u);
            EXPECT_EQ(want.front(), "first");
        }
        // Asked again, nothing is left to ready: answered at once, the same.
        std::size_t const before = readied;
        EXPECT_EQ(c.ask({"3", "flatten", "/cs/sheet", "/cs/env"}).reply, (fields_t{"3", "ok", "flatten", answered->at(3)}));
        EXPECT_EQ(readied, before);
        pieces = {};
    }
}

// An entry the list cannot work out (a reference to a group of the
// playlist, an element without a template, one without anything, a
// reference to that) fails the readying ahead of the flatten: the flatten
// answers the list's error, as it does at once, and the connection goes
// on; so does another connection's flatten. With the entry put right, the
// list answers.
TEST_F(twiglet_control_list_test, an_entry_that_fails_the_readying_answers_the_error_and_the_connections_go_on) {
    struct case_t {
        char const* name;
        std::string entries; // after the 40
        std::function<void(trevo::node const& elements)> fix;
    };
    auto const remove = [](char const* name) {
        return [name](trevo::node const& elements) { elements->remove_child(elements->child(name)); };
    };
    std::vector<case_t> const cases{
        {"a reference to a group of the playlist", "<group name=\"g\"/><ref name=\"r\">/show/pl/elements/g</ref>",
         remove("r")},
        {"an element without a template",
         "<element name=\"x\"><entry name=\"data\"><entry name=\"title\">x</entry></entry></element>",
         [](trevo::node const& elements) {
             trevo::node const x = elements->child("x");
             x->insert_before(
                 trevo::treeutil::xml_to_element(x->get_document(), "<entry name=\"master_template\">/t/lower</entry>"),
                 trevo::node());
         }},
        {"an empty element", "<element name=\"x\"/>", remove("x")},
        {"a reference to an empty element", "<ref name=\"r\">/show/pl/elements/x</ref><element name=\"x\"/>",
         [&](trevo::node const& elements) {
             remove("r")(elements);
             remove("x")(elements);
         }},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        start(control_list_show(k.entries), {"twiglet", "commandsheet"});
        auto& a = connect();
        auto const failed = a.ask({"1", "flatten", "/cs/sheet", "/cs/env"}).reply;
        ASSERT_EQ(failed.size(), 3u) << ::testing::PrintToString(failed);
        EXPECT_EQ(fields_t(failed.begin(), failed.begin() + 2), (fields_t{"1", "error"}));
        EXPECT_EQ(failed[2], "Invalid master template path");
        EXPECT_EQ(a.ask({"2", "get", "/cs", "1"}).reply, (fields_t{"2", "ok"}));
        auto& b = connect();
        EXPECT_EQ(b.ask({"3", "flatten", "/cs/sheet", "/cs/env"}).reply, (fields_t{"3", "error", failed[2]}));
        EXPECT_EQ(a.ask({"4", "flatten", "/cs/sheet", "/cs/env"}).reply, (fields_t{"4", "error", failed[2]}));
        auto const want = host->with_document([&](trevo::node root) {
            k.fix(trevo::treeutil::get_entry(root, "/show/pl/elements"));
            return lower_titles(root);
        });
        for (auto* c : {&a, &b}) {
            auto const listed = c->ask({"5", "flatten", "/cs/sheet", "/cs/env"}).reply;
            ASSERT_EQ(listed.size(), 4u) << ::testing::PrintToString(listed);
            EXPECT_EQ(listed[2], "flatten");
            EXPECT_EQ(listed_titles(listed[3]), want);
        }
    }
}

// A throw between two pieces of the readying ends it: the flatten waiting
// for it works the rest out itself and answers the list, the connection's
// next command after it; the next ask readies again.
TEST_F(twiglet_control_list_test, a_throw_in_the_readying_still_answers_the_list) {
    struct restore {
        ~restore() { tollary::plugin::template_ids_pieces = {}; }
    } const after;
    start(control_list_show(), {"twiglet", "commandsheet"});
    auto& pieces = tollary::plugin::template_ids_pieces;
    pieces.piece_time = std::chrono::microseconds(0);
    int between = 0;
    pieces.between = [&] {
        if (between++ == 0) throw std::runtime_error("a readying piece failed");
    };
    auto const want = host->with_document([](trevo::node root) { return lower_titles(root); });
    auto& c = connect();
    ASSERT_TRUE(c.send({"1", "flatten", "/cs/sheet", "/cs/env"}));
    ASSERT_TRUE(c.send({"2", "get", "/cs", "1"}));
    auto const next = c.wait_reply("2");
    EXPECT_EQ(next.reply, (fields_t{"2", "ok"}));
    auto const answered =
        std::find_if(next.events.begin(), next.events.end(), [](fields_t const& m) { return m.at(0) == "1"; });
    ASSERT_NE(answered, next.events.end()) << "the flatten answered first";
    ASSERT_EQ(answered->size(), 4u);
    EXPECT_EQ(listed_titles(answered->at(3)), want);
    EXPECT_EQ(between, 1);
    EXPECT_TRUE(host->log_contains("a readying piece failed")) << host->log();
    // Forgotten by a change of the playlist: readied again, in pieces.
    host->with_document(
        [](trevo::node root) { trevo::treeutil::get_entry(root, "/show/pl")->set_attribute("mark", "1"); });
    auto const again = c.ask({"3", "flatten", "/cs/sheet", "/cs/env"}).reply;
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(listed_titles(again[3]), want);
    EXPECT_GT(between, 1) << "readied again";
}

// ---------------------------------------------------------------- runxml

// /show/target: what a runxml's ref runs.
constexpr char const* runxml_show =
    "<show name=\"show\"><return name=\"target\">before</return></show><logic><entry name=\"init\"/>"
    "<entry name=\"runxml_commands\"><return name=\"stored\">kept</return></entry></logic>";

class twiglet_runxml_pieces_test : public twiglet_fixture {
protected:
    void SetUp() override { start(runxml_show, {"twiglet", "return", "ref"}); }
};

// A long XML is built off the loop, then run as a short one is, with the
// tree as it is then: the answers are those of the XML built at once; the
// client's next command waits for it; a change made while the XML is
// built is what its run finds.
TEST_F(twiglet_runxml_pieces_test, a_long_runxml_is_built_off_the_loop_and_answers_as_a_short_one) {
    struct case_t {
        std::string xml;
        fields_t reply; // after the id
    };
    std::vector<case_t> const cases{
        {"<ref>stored</ref>", {"kept"}},
        {"<ref>/logic/runxml_commands/stored</ref>", {"kept"}},
        {"<return>" + std::string(100, 'x') + "</return>", {std::string(100, 'x')}},
        {"<return>", {}},
        {"text only", {}},
    };
    auto& c = connect();
    std::vector<fields_t> at_once;
    for (auto const& k : cases) at_once.push_back(c.ask({"1", "runxml", k.xml}).reply);
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!cases[i].reply.empty()) EXPECT_EQ(fields_t(at_once[i].begin() + 1, at_once[i].end()), cases[i].reply);
    command_pieces.xml_parse_at_once = 8;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].xml);
        EXPECT_EQ(c.ask({"1", "runxml", cases[i].xml}).reply, at_once[i]);
    }
    // Changed on the pool thread, while the XML is built: the run finds the
    // value set then. The next command is answered after the run started.
    command_pieces.xml_parsed = [this] {
        host->with_document([](trevo::node root) {
            trevo::node const target = trevo::treeutil::get_entry(root, "/show/target");
            trevo::node(target->first_child())->value("after");
        });
    };
    ASSERT_TRUE(c.send({"2", "runxml", "<ref>/show/target</ref>"}));
    ASSERT_TRUE(c.send({"3", "get", "/show/target", "1"}));
    auto const next = c.wait_reply("3");
    EXPECT_EQ(next.reply, (fields_t{"3", "ok"}));
    auto const run = std::find_if(next.events.begin(), next.events.end(),
                                  [](fields_t const& m) { return m.at(0) == "2"; });
    EXPECT_EQ(run != next.events.end() ? *run : c.wait_reply("2").reply, (fields_t{"2", "after"}));
    command_pieces = {};
}

} // namespace
} // namespace twiglet_testing
