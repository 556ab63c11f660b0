// Story and item patches built off the document lock and applied in pieces:
// the playlists afterwards equal to the one-hold form (the target's parent
// copied whole, the target replaced in the copy, the copy merged back),
// other threads getting the lock between the pieces, and what they change
// meanwhile taken soundly.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qormos/patch.hpp"
#include "qormos_fixture.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/smart_replace.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

using namespace qormos_test;

std::string const base = "/storage/playlists/";

// The stories every case starts from.
std::string const stories = story("A", {"A1", "A2"}) + story("B", {"B1", "B2"}) + story("C", {"C1"}) + story("D", {});

std::string command(std::string const& type, std::string const& inside, std::string const& ro_id,
                    std::string const& attributes = "") {
    return "<" + type + attributes + "><roID>" + ro_id + "</roID>" + inside + "</" + type + ">";
}

// A story's item inside a story body, with another slug than the stored one.
std::string story_item(std::string const& id) {
    return "<storyItem><itemID>" + id + "</itemID><objID>OBJ2</objID><mosID>dev.mos</mosID><itemSlug>sent " + id +
           "</itemSlug></storyItem>";
}

std::string story_send(std::string const& ro_id, std::string const& story_id, std::vector<std::string> const& items,
                       int paragraphs = 3) {
    std::string body = "<storyID>" + story_id + "</storyID><storySlug>sent " + story_id +
                       "</storySlug><storyNum>9</storyNum><storyBody><storyPresenter>P</storyPresenter>";
    for (int n = 0; n < paragraphs; ++n) {
        body += "<p>Paragraph " + std::to_string(n) + "</p>";
        if (static_cast<std::size_t>(n) < items.size()) body += story_item(items[n]);
    }
    for (std::size_t n = paragraphs; n < items.size(); ++n) body += story_item(items[n]);
    return command("roStorySend", body + "</storyBody>", ro_id);
}

class patch_turns : public qormos_fixture {
protected:
    void fresh(std::string const& ro_id) {
        handler.handle(message("roDelete", command("roDelete", "", ro_id), ro_id));
        handler.handle(ro_create(ro_id, stories));
    }

    static q::playlist_patch parse(trevo::document const& doc, message_ptr const& m) {
        q::build_context ctx;
        return m->message_type() == "roElementAction" ? q::parse_element_action(doc, *m, ctx)
                                                      : q::parse_story_item_patch(doc, *m, ctx);
    }

    // The playlist's elements as XML, the patch's stamp named, and the
    // entry names of the stories and items (the XML shows "name" only).
    std::string shown(std::string const& ro_id) {
        trevo::document_lock lock(doc.doc());
        trevo::node playlist = q::find_playlist(doc.root(), base, ro_id);
        trevo::node const elements(playlist->child("elements"));
        std::string names;
        for (trevo::node_impl* s = elements->first_child(); s; s = s->next_sibling()) {
            names += s->get_entry_name() + "(";
            for (trevo::node_impl* i = s->first_child(); i; i = i->next_sibling()) names += i->get_entry_name() + " ";
            names += ") ";
        }
        std::string const text = trevo::treeutil::element_to_xml(elements);
        return names + "\n" + std::regex_replace(text, std::regex(playlist->get_attribute("updated")), "PATCHED");
    }
};

void stamp_all(trevo::node const& n, std::string const& stamp) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        c->set_attribute("updated", stamp);
        if (c->name() == "group") stamp_all(c, stamp);
    }
}

// The stamps of a stored playlist, told apart from the patch's (both are
// the time to the second).
void stamp_as_created(trevo::document const& doc, std::string const& ro_id) {
    trevo::document_lock lock(doc);
    trevo::node playlist = q::find_playlist(doc.as_node()->first_child(), base, ro_id);
    playlist->set_attribute("updated", "CREATED");
    stamp_all(trevo::node(playlist->child("elements")), "CREATED");
}

// The one-hold form of a replace: the content built in the shared document,
// the target's parent copied whole (smart update), the target replaced in
// it by the content, last first, and the copy merged back.
void replace_in_one_hold(trevo::document const& doc, std::string const& ro_id, q::playlist_patch const& p, bool smart) {
    trevo::document_lock lock(doc);
    trevo::node playlist = q::find_playlist(doc.as_node()->first_child(), base, ro_id);
    playlist->set_attribute("updated", "");
    std::string const stamp = trevo::treeutil::acquire_updated(playlist);
    bool const items = p.kind.level == q::patch_level::level_item;
    trevo::node story = q::find_story(playlist, p.target_story);
    trevo::node parent = items ? story : trevo::node(playlist->child("elements"));
    ASSERT_TRUE(parent);
    trevo::node const stored = items ? q::find_item(story, p.target_item) : story;
    ASSERT_TRUE(stored);
    trevo::node work = smart ? doc->import_node(parent) : parent;
    trevo::node target = smart ? trevo::node(work->child(stored->get_entry_name())) : stored;
    std::vector<trevo::node> sources;
    for (trevo::node s = p.content->first_child(); s; s = s->next_sibling()) sources.push_back(s);
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
        trevo::node copy = doc->import_node(*it);
        copy->set_attribute("updated", stamp);
        if (!items) stamp_all(copy, stamp);
        if (it == sources.rbegin())
            work->replace_child(target, copy);
        else
            work->insert_before(copy, target);
        target = copy;
    }
    if (smart) trevo::smart_replace(parent, work);
    if (items) story->set_attribute("updated", stamp);
}

// Every replace, sent to the handler (content built in a document of its
// own, applied in pieces) for RO1 and applied in one hold for RO2: the two
// playlists come out the same, with and without smart update, and smart
// update keeps the untouched stories' nodes.
TEST_F(patch_turns, replacements_equal_the_one_hold_form) {
    struct row {
        char const* name;
        std::string (*make)(std::string const& ro_id);
    } const rows[] = {
        {"story_send_merges_the_story",
         [](std::string const& ro) {
             return story_send(ro, "B", {"B1", "B3"});
         }},
        {"story_send_of_paragraphs_only", [](std::string const& ro) { return story_send(ro, "B", {}); }},
        {"story_send_of_the_last_story",
         [](std::string const& ro) {
             return story_send(ro, "D", {"D1", "D2", "D3"}, 1);
         }},
        {"story_send_of_many_items",
         [](std::string const& ro) {
             std::vector<std::string> items{"B2"};
             for (int n = 0; n < 40; ++n) items.push_back("N" + std::to_string(n));
             return story_send(ro, "B", items, 50);
         }},
        {"stories_around_the_heir",
         [](std::string const& ro) {
             return command("roStoryReplace",
                            "<storyID>B</storyID>" + story("N1", {"x"}) + story("B", {"B2", "B1"}) + story("N2", {}),
                            ro);
         }},
        {"nothing_in_its_place",
         [](std::string const& ro) { return command("roStoryReplace", "<storyID>B</storyID>", ro); }},
        {"no_story_of_its_name",
         [](std::string const& ro) { return command("roStoryReplace", "<storyID>B</storyID>" + story("N", {}), ro); }},
        {"two_stories_of_its_name",
         [](std::string const& ro) {
             return command("roStoryReplace", "<storyID>B</storyID>" + story("B", {"b1"}) + story("B", {"b2"}), ro);
         }},
        {"a_story_named_as_another",
         [](std::string const& ro) {
             return command("roStoryReplace", "<storyID>B</storyID>" + story("C", {"c9"}) + story("B", {}), ro);
         }},
        {"element_action_replace",
         [](std::string const& ro) {
             return command("roElementAction",
                            "<element_target><storyID>B</storyID></element_target><element_source>" +
                                story("B", {"B1", "Z"}) + "</element_source>",
                            ro, " operation=\"REPLACE\"");
         }},
        {"item_replace_with_its_own_and_a_new_one",
         [](std::string const& ro) {
             return command("roItemReplace",
                            "<storyID>B</storyID><itemID>B1</itemID>" + item("B1", "OTHER") + item("n2"), ro);
         }},
        {"item_replace_by_a_sibling_of_it",
         [](std::string const& ro) {
             return command("roItemReplace", "<storyID>B</storyID><itemID>B1</itemID>" + item("B2", "X"), ro);
         }},
    };
    for (bool const smart : {true, false}) {
        q::message_handler h{doc.doc(), "QORMOS", [](message_ptr const&) {}, smart};
        for (auto const& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (smart ? " smart" : " plain"));
            for (char const* ro : {"RO1", "RO2"}) {
                handler.handle(message("roDelete", command("roDelete", "", ro), ro));
                handler.handle(ro_create(ro, stories));
                stamp_as_created(doc.doc(), ro);
            }
            trevo::node a = doc.at(base + "RO1/elements/A");
            trevo::node b1 = doc.at(base + "RO1/elements/B/B1");
            std::string const text1 = r.make("RO1");
            std::string const type = text1.substr(1, text1.find_first_of(" >") - 1);
            ASSERT_TRUE(h.handle(own_message(type, text1, "RO1")));
            message_ptr const m2 = message(type, r.make("RO2"), "RO2");
            q::playlist_patch p;
            {
                trevo::document_lock lock(doc.doc());
                p = parse(doc.doc(), m2);
            }
            replace_in_one_hold(doc.doc(), "RO2", p, smart);
            EXPECT_EQ(shown("RO1"), shown("RO2"));
            if (smart) {
                EXPECT_EQ(doc.at(base + "RO1/elements/A").get(), a.get());
                if (std::string(r.name) == "story_send_merges_the_story")
                    EXPECT_EQ(doc.at(base + "RO1/elements/B/B1").get(), b1.get());
            }
        }
    }
}

// The build reads the settings (here: whether stories run as a carousel):
// a thread asking for the shared document's lock meanwhile gets it.
TEST_F(patch_turns, the_content_is_built_off_the_document_lock) {
    fresh("RO1");
    int asked = 0, got = 0;
    handler.set_settings([&](std::string const&, std::string const&, bool) {
        ++asked;
        std::thread other([&] {
            trevo::document_lock lock(doc.doc(), boost::defer_lock);
            if (lock.try_lock()) ++got;
        });
        other.join();
        return std::string();
    });
    ASSERT_TRUE(handler.handle(own_message("roStorySend", story_send("RO1", "B", {"B1", "B3"}), "RO1")));
    EXPECT_GT(asked, 0);
    EXPECT_EQ(got, asked);
    EXPECT_EQ(join(children(base + "RO1/elements/B")), "B1,B3");
}

// Between the pieces the lock is let go: a thread waiting then gets it and
// sees the playlist whole at every turn, before and after the story's place.
TEST_F(patch_turns, another_thread_gets_the_lock_at_every_turn) {
    fresh("RO1");
    std::vector<std::string> items;
    for (int n = 0; n < 20; ++n) items.push_back("N" + std::to_string(n));
    message_ptr const m = own_message("roStorySend", story_send("RO1", "B", items), "RO1");
    q::playlist_patch p;
    {
        trevo::document_lock lock(m->get_data()->get_document());
        p = parse(m->get_data()->get_document(), m);
    }
    int turns = 0, entered = 0;
    std::vector<std::string> seen;
    q::apply_patch(doc.doc(), base, p, true, [&](trevo::document_lock& lock) {
        ++turns;
        lock.unlock();
        std::thread other([&] {
            trevo::document_lock held(doc.doc());
            ++entered;
            seen.push_back(join(children(base + "RO1/elements")));
        });
        other.join();
        lock.lock();
    });
    EXPECT_GE(turns, 20);
    EXPECT_EQ(entered, turns);
    for (auto const& s : seen) EXPECT_EQ(s, "A,B,C,D");
    EXPECT_EQ(join(children(base + "RO1/elements/B")), join(items));
}

// The patch's own turns (trevo::lock_turns): a piece that lets no thread in
// looks at nothing again, but once the slice is over a thread waiting then
// gets the lock, and its change is what the next piece finds: a playlist
// it deleted stops the delete of its stories, the rest left undone.
TEST_F(patch_turns, a_thread_let_in_by_the_patchs_own_turn_is_seen_at_the_next_piece) {
    std::string many;
    std::string ids;
    for (int n = 0; n < 50; ++n) {
        many += story("S" + std::to_string(n), {});
        ids += "<storyID>S" + std::to_string(n) + "</storyID>";
    }
    handler.handle(ro_create("RO1", many));
    message_ptr const m = own_message("roStoryDelete", command("roStoryDelete", ids, "RO1"), "RO1");
    q::playlist_patch p;
    {
        trevo::document_lock lock(m->get_data()->get_document());
        p = parse(m->get_data()->get_document(), m);
    }
    trevo::node playlist;
    {
        trevo::document_lock lock(doc.doc());
        playlist = q::find_playlist(doc.root(), base, "RO1");
    }
    ASSERT_TRUE(playlist);
    // At the patch's first removal, under its lock: another thread starts
    // to wait for the lock, and the slice runs out.
    struct at_first_removal : trevo::read_only_listener {
        std::function<void()> once;
        void child_removed(trevo::node const&, trevo::node const&, trevo::node const&) override {
            if (auto f = std::exchange(once, {})) f();
        }
    } listener;
    bool patch_over = false, in_during_patch = false;
    std::thread other;
    listener.once = [&] {
        other = std::thread([&] {
            trevo::document_lock lock(doc.doc());
            in_during_patch = !patch_over;
            playlist->parent()->remove_child(playlist);
        });
        trevo::document_lock mine(doc.doc(), boost::defer_lock);
        while (!mine.others_waiting()) std::this_thread::yield();
        std::this_thread::sleep_for(2 * q::edit_slice);
    };
    {
        trevo::document_lock lock(doc.doc());
        doc.doc()->add_document_listener(&listener);
    }
    q::apply_patch(doc.doc(), base, p, true);
    {
        trevo::document_lock lock(doc.doc());
        patch_over = true;
    }
    other.join();
    {
        trevo::document_lock lock(doc.doc());
        doc.doc()->remove_document_listener(&listener);
    }
    EXPECT_TRUE(in_during_patch);
    EXPECT_FALSE(doc.at(base + "RO1"));
    EXPECT_NE(registry.log().find("Failed to find rundown with id: RO1 (it changed while the patch was applied)"),
              std::string::npos)
        << registry.log();
    // The first story went before the turn, the other 49 stay in the removed playlist.
    trevo::document_lock lock(doc.doc());
    EXPECT_EQ(trevo::node(playlist->child("elements"))->number_of_children(), 49u);
}

// Another message handled (by another handler) at one turn of a patch: the
// patch takes the playlist as it then is, and never brings back what the
// other removed.
TEST_F(patch_turns, a_change_at_a_turn_is_taken_as_it_is) {
    struct row {
        char const* name;
        std::string patch;   // for RO1
        bool last;           // at the last turn, else the first
        std::string other;   // type and text of the other message
        char const* stories; // RO1's stories afterwards ("-": no playlist)
        char const* story;   // a story to show the items of ("" none)
        char const* items;
        char const* log;
    } const rows[] = {
        {"story_deleted_before_its_place", story_send("RO1", "B", {"B1", "B3"}), false,
         command("roStoryDelete", "<storyID>B</storyID>", "RO1"), "A,C,D", "", "",
         "Failed to replace story. Couldn't find target story with id: B"},
        {"story_deleted_while_merged", story_send("RO1", "B", {"B1", "B3"}), true,
         command("roStoryDelete", "<storyID>B</storyID>", "RO1"), "A,C,D", "", "", "moved or removed meanwhile"},
        {"playlist_deleted", story_send("RO1", "B", {"B1", "B3"}), false, command("roDelete", "", "RO1"), "-", "", "",
         "Failed to find rundown with id: RO1 (it changed while the patch was applied)"},
        {"story_moved_before_its_place", story_send("RO1", "B", {"B1", "B3"}), false,
         command("roStoryMove", "<storyID>B</storyID><storyID></storyID>", "RO1"), "A,C,D,B", "B", "B1,B3", ""},
        {"item_added_while_merged", story_send("RO1", "B", {"B1", "B3"}), true,
         command("roItemInsert", "<storyID>B</storyID><itemID></itemID>" + item("X"), "RO1"), "A,B,C,D", "B", "B1,B3",
         ""},
        {"story_removed_while_its_items_follow",
         command("roStoryInsert", "<storyID>C</storyID>" + story("N", {"N1", "N2", "N3"}), "RO1"), true,
         command("roStoryDelete", "<storyID>N</storyID>", "RO1"), "A,B,C,D", "", "", "moved or removed meanwhile"},
        {"anchor_removed_between_stories",
         command("roStoryInsert", "<storyID>C</storyID>" + story("N1", {}) + story("N2", {}), "RO1"), true,
         command("roStoryDelete", "<storyID>C</storyID>", "RO1"), "A,B,N1,D", "", "",
         "the node beside it was moved or removed meanwhile"},
        // Moves and deletes of several go one source at a time.
        {"source_removed_between_deletes",
         command("roStoryDelete", "<storyID>A</storyID><storyID>B</storyID><storyID>C</storyID>", "RO1"), false,
         command("roStoryDelete", "<storyID>C</storyID>", "RO1"), "D", "", "",
         "Couldn't find source story with id: C"},
        {"target_removed_between_moves",
         command("roStoryMoveMultiple", "<storyID>D</storyID><storyID>A</storyID><storyID>C</storyID>", "RO1"), false,
         command("roStoryDelete", "<storyID>C</storyID>", "RO1"), "B,D,A", "", "", ""},
        {"story_put_before_the_target_between_moves",
         command("roStoryMoveMultiple", "<storyID>D</storyID><storyID>A</storyID><storyID>C</storyID>", "RO1"), false,
         command("roStoryInsert", "<storyID>C</storyID>" + story("N", {}), "RO1"), "B,D,A,N,C", "", "", ""},
        {"story_removed_between_item_deletes",
         command("roItemDelete", "<storyID>B</storyID><itemID>B1</itemID><itemID>B2</itemID>", "RO1"), false,
         command("roStoryDelete", "<storyID>B</storyID>", "RO1"), "A,C,D", "", "", "its story was removed meanwhile"},
        {"item_put_before_the_target_between_item_moves",
         command("roItemMoveMultiple", "<storyID>A</storyID><itemID>A2</itemID><itemID>X</itemID><itemID>A1</itemID>",
                 "RO1"),
         false, command("roItemInsert", "<storyID>A</storyID><itemID>A1</itemID>" + item("Y"), "RO1"), "A,B,C,D",
         "A", "A2,Y,A1", "Couldn't find source item with id: X"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        std::string const type = r.patch.substr(1, r.patch.find_first_of(" >") - 1);
        auto patch_of = [&] {
            message_ptr const m = own_message(type, r.patch, "RO1");
            trevo::document_lock lock(m->get_data()->get_document());
            return parse(m->get_data()->get_document(), m);
        };
        fresh("RO1");
        int count = 0;
        q::apply_patch(doc.doc(), base, patch_of(), true, [&](trevo::document_lock&) { ++count; });
        ASSERT_GT(count, 0);
        fresh("RO1");
        registry.clear();
        std::string const other_type = r.other.substr(1, r.other.find_first_of(" >") - 1);
        message_ptr const other = own_message(other_type, r.other, "RO1");
        q::message_handler second{doc.doc(), "QORMOS", [](message_ptr const&) {}};
        int turn = 0;
        q::apply_patch(doc.doc(), base, patch_of(), true, [&](trevo::document_lock& lock) {
            if (++turn != (r.last ? count : 1)) return;
            lock.unlock();
            std::thread([&] { EXPECT_TRUE(second.handle(other)); }).join();
            lock.lock();
        });
        if (std::string(r.stories) == "-") {
            EXPECT_FALSE(doc.at(base + "RO1"));
        } else {
            EXPECT_EQ(join(children(base + "RO1/elements")), r.stories);
        }
        if (*r.story) {
            EXPECT_EQ(join(children(base + "RO1/elements/" + r.story)), r.items);
        }
        if (*r.log) {
            EXPECT_NE(registry.log().find(r.log), std::string::npos) << registry.log();
        }
    }
}

// Whether a patch needs the tree while it is built: only for an item with
// an asset-entry payload, wherever the builders look for items.
TEST_F(patch_turns, only_asset_entry_items_are_built_in_the_shared_document) {
    std::string const asset =
        "<mosExternalMetadata><mosSchema>http://x/mosObj/assetEntry</mosSchema><mosPayload/></mosExternalMetadata>";
    std::string const other =
        "<mosExternalMetadata><mosSchema>http://x/mosObj/embedded</mosSchema><mosPayload/></mosExternalMetadata>";
    auto with = [](std::string const& extra) {
        return "<item><itemID>I</itemID><objID>O</objID><mosID>m</mosID>" + extra + "</item>";
    };
    struct row {
        char const* name;
        std::string text;
        bool reads;
    } const rows[] = {
        {"story_item", command("roStoryReplace", "<storyID>B</storyID>" + story("B", {}), "RO1"), false},
        {"asset_item_in_a_story",
         command("roStoryInsert", "<storyID>B</storyID><story><storyID>N</storyID>" + with(asset) + "</story>", "RO1"),
         true},
        {"other_metadata", command("roItemInsert", "<storyID>B</storyID><itemID></itemID>" + with(other), "RO1"),
         false},
        {"asset_item_of_an_item_patch",
         command("roItemInsert", "<storyID>B</storyID><itemID></itemID>" + with(asset), "RO1"), true},
        {"asset_story_item_in_a_story_body",
         command("roStorySend",
                 "<storyID>B</storyID><storyBody><p>x</p><storyItem><itemID>I</itemID>" + asset +
                     "</storyItem></storyBody>",
                 "RO1"),
         true},
        {"asset_item_in_element_source",
         command("roElementAction",
                 "<element_target/><element_source><story><storyID>N</storyID>" + with(asset) +
                     "</story></element_source>",
                 "RO1", " operation=\"INSERT\""),
         true},
        {"metadata_inside_a_paragraph",
         command("roStorySend", "<storyID>B</storyID><storyBody><p>" + with(asset) + "</p></storyBody>", "RO1"), false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        std::string const type = r.text.substr(1, r.text.find_first_of(" >") - 1);
        EXPECT_EQ(q::patch_reads_the_tree(*own_message(type, r.text, "RO1")), r.reads);
    }
}

} // namespace
