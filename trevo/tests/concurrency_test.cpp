#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "trevo/document_lock.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;

constexpr int element_count = 40;

// Every element holds x == y == its text; the writer keeps that true at
// every release of the lock, and keeps the number of elements fixed.
struct walk_result {
    bool consistent = true;
    std::string checksum;
};

walk_result walk(const_node_data_ptr const& root) {
    walk_result r;
    auto const& kids = root->get_children();
    if (kids.size() != static_cast<std::size_t>(element_count)) r.consistent = false;
    for (auto const& e : kids) {
        std::string x = e->get_attribute_value("x");
        std::string y = e->get_attribute_value("y");
        auto const& texts = e->get_children();
        std::string text = texts.empty() ? std::string() : texts.front()->get_value();
        if (x != y || x != text) r.consistent = false;
        r.checksum += e->get_entry_name() + "=" + x + ";";
    }
    return r;
}

TEST(concurrency, readers_walk_snapshots_while_the_writer_changes_the_tree) {
    scoped_document s;
    document doc = s.document();
    node root;
    std::vector<node> elements;
    {
        document_lock lock(doc);
        root = doc->create_element("root");
        doc->insert_before(root, node::null);
        for (int i = 0; i < element_count; ++i) {
            node e = doc->create_element("e");
            e->set_attribute("x", "0");
            e->set_attribute("y", "0");
            e->insert_before(doc->create_text_node("0"), node::null);
            root->insert_before(e, node::null);
        }
    }

    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    std::atomic<int> torn{0};
    auto reader = [&] {
        // Each reader goes on until the writer is done, and for at least 50 snapshots.
        for (int mine = 0; !done.load() || mine < 50; ++mine) {
            const_node_data_ptr snap;
            {
                document_lock lock(doc);
                snap = root->create_snapshot();
            }
            walk_result first = walk(snap);
            std::this_thread::yield();
            walk_result again = walk(snap);
            if (!first.consistent || first.checksum != again.checksum) ++torn;
            ++snapshots;
        }
    };
    std::thread r1(reader), r2(reader);

    for (int step = 1; step <= 3000; ++step) {
        document_lock lock(doc);
        std::string v = std::to_string(step);
        switch (step % 4) {
        case 0: { // insert a fresh element, drop the first one
            node e = doc->create_element("e");
            e->set_attribute("x", v);
            e->set_attribute("y", v);
            e->insert_before(doc->create_text_node(v), node::null);
            root->insert_before(e, node::null);
            root->remove_child(node(root->first_child()));
            break;
        }
        case 1: { // move one to the end
            root->insert_before(node(root->first_child()), node::null);
            break;
        }
        default: { // change values of one element
            node e(root->child(root->first_child()->next_sibling()->get_entry_name()));
            e->set_attribute("x", v);
            e->set_attribute("y", v);
            e->first_child()->value(v);
            break;
        }
        }
    }
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(snapshots.load(), 100);
    document_lock lock(doc);
    EXPECT_TRUE(walk(root->create_snapshot()).consistent);
}

// A child that outlives its parent while another thread reads a snapshot
// of the parent: the reader walks the child's content and drops the
// snapshot (the last holder of the parent's content), with nothing else
// ordering it before the child's teardown on this thread. The teardown
// must not change what the reader read (ThreadSanitizer sees the race).
TEST(concurrency, kept_child_freed_after_a_reader_dropped_the_snapshot_of_its_dead_parent) {
    for (int round = 0; round < 20; ++round) {
        scoped_document s;
        document doc = s.document();
        node parent;
        node kept;
        const_node_data_ptr snapshot;
        {
            document_lock lock(doc);
            parent = doc->create_element("p");
            kept = doc->create_element("k");
            parent->insert_before(kept, node::null);
            for (int i = 0; i < 20; ++i) kept->insert_before(doc->create_text_node("t" + std::to_string(i)), node::null);
            snapshot = parent->create_snapshot();
        }
        std::atomic<bool> dropped{false};
        std::atomic<std::size_t> read{0};
        std::thread reader([&dropped, &read, snap = std::move(snapshot)]() mutable {
            std::size_t n = 0;
            for (auto const& t : snap->get_children()[0]->get_children()) n += t->get_value().size();
            read.store(n, std::memory_order_relaxed);
            snap.reset();
            dropped.store(true, std::memory_order_relaxed); // orders nothing
        });
        {
            document_lock lock(doc);
            parent.reset();
        }
        while (!dropped.load(std::memory_order_relaxed)) std::this_thread::yield();
        kept.reset();
        reader.join();
        EXPECT_EQ(read.load(), 10u * 2 + 10u * 3);
    }
}

} // namespace
