// Removed playlists let go on the releaser's thread: freed there, in the
// order given, under the document's lock; a node still held elsewhere is
// taken out whole and freed by its last holder.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "freed_witness.hpp"
#include "qormos/releaser.hpp"
#include "qormos_fixture.hpp"
#include "trevo/document_lock.hpp"

namespace {

using namespace qormos_test;

// A playlist of `items` items, each with its element; the witnesses on the
// playlist and on each element.
trevo::node make_playlist(trevo::document const& doc, std::string const& name, int items, freed_log& log) {
    trevo::document_lock lock(doc);
    trevo::node const n = doc->create_element("playlist");
    trevo::node const elements = doc->create_element("elements");
    n->insert_before(elements, trevo::node());
    for (int i = 0; i < items; ++i) {
        trevo::node const item = doc->create_element("item");
        trevo::node const element = doc->create_element("element");
        element->insert_before(doc->create_element("field"), trevo::node());
        element->set_component("witness", std::make_shared<witness>(name + "/" + std::to_string(i), log));
        item->insert_before(element, trevo::node());
        elements->insert_before(item, trevo::node());
    }
    n->set_component("witness", std::make_shared<witness>(name, log));
    return n;
}

TEST_F(qormos_fixture, removed_playlists_are_freed_on_the_releasers_thread_in_order_under_the_lock) {
    freed_log log;
    trevo::node kept;
    {
        q::releaser r(doc.doc());
        for (std::string const name : {"a", "b", "kept"}) {
            trevo::node n = make_playlist(doc.doc(), name, 0, log);
            if (name == std::string("kept")) kept = n;
            r.let_go(std::move(n));
        }
        r.let_go(trevo::node()); // nothing to let go
    }
    // The releaser's end waited for what it had.
    std::thread::id const here = std::this_thread::get_id();
    {
        std::lock_guard guard(log.mutex);
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_EQ(log.entries[0].name, "a");
        EXPECT_EQ(log.entries[1].name, "b");
        EXPECT_NE(log.entries[0].thread, here);
        EXPECT_EQ(log.entries[1].thread, log.entries[0].thread);
        for (freed const& f : log.entries) EXPECT_TRUE(f.under_lock) << f.name;
    }
    {
        trevo::document_lock lock(doc.doc());
        kept.reset();
    }
    std::lock_guard guard(log.mutex);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[2].name, "kept");
    EXPECT_EQ(log.entries[2].thread, here);
}

// The engine's items hold the elements they run and read them under the
// lock: such an element is taken out of the playlist whole, under the
// lock, and goes with its holder; the rest goes with the playlist.
TEST_F(qormos_fixture, an_element_held_elsewhere_is_taken_out_whole_under_the_lock) {
    freed_log log;
    trevo::node held;
    {
        q::releaser r(doc.doc());
        trevo::node n = make_playlist(doc.doc(), "p", 200, log);
        {
            trevo::document_lock lock(doc.doc());
            held = trevo::node(n->first_child()->first_child()->next_sibling()->first_child());
        }
        r.let_go(std::move(n));
    }
    {
        std::lock_guard guard(log.mutex);
        EXPECT_EQ(log.entries.size(), 200u); // the playlist and 199 elements
        for (freed const& f : log.entries) {
            EXPECT_NE(f.name, "p/1");
            EXPECT_TRUE(f.under_lock) << f.name;
        }
    }
    trevo::document_lock lock(doc.doc());
    EXPECT_EQ(held->parent(), nullptr);
    EXPECT_EQ(held->number_of_children(), 1u);
    held.reset();
    EXPECT_EQ(log.entries.back().name, "p/1");
}

// A releaser ended by a thread that holds the document's lock (a handler
// stopped from an engine task) does not wait for its thread to get it:
// what is left is freed by the ending thread, under its lock.
TEST_F(qormos_fixture, a_releaser_ended_under_the_lock_frees_what_is_left_itself) {
    freed_log log;
    {
        trevo::document_lock lock(doc.doc());
        {
            q::releaser r(doc.doc());
            r.let_go(make_playlist(doc.doc(), "p", 3, log));
        }
        std::lock_guard guard(log.mutex);
        ASSERT_EQ(log.entries.size(), 4u);
        for (freed const& f : log.entries) {
            EXPECT_EQ(f.thread, std::this_thread::get_id()) << f.name;
            EXPECT_TRUE(f.under_lock) << f.name;
        }
    }
}

} // namespace
