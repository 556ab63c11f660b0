// What must be freed under a document's lock is freed there, also when it
// goes on a thread that cannot have the lock: a thread whose waits were
// given up (lock_wait_stop, the gateway's actor threads at their stop)
// while another holds the lock. Nothing throws out of a destructor; what
// could not be freed is freed by the next thread that takes the lock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "stopped_thread.hpp"
#include "tree_test_support.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/subtree_index.hpp"
#include "trevo/treeutil/child_snapshot.hpp"

namespace {

using namespace trevo_test;
namespace tu = tollary::trevo::treeutil;
using tollary::trevo::refgraph::graph_release;
using tollary::trevo::refgraph::refgraph_service;

using trevo_test::on_a_stopped_thread;

// Tells how and where it went.
struct witness {
    std::thread::id* freed_on;
    bool* under_lock;
    witness(std::thread::id* on, bool* locked) : freed_on(on), under_lock(locked) {}
    witness(witness&& o) noexcept : freed_on(std::exchange(o.freed_on, nullptr)), under_lock(o.under_lock) {}
    witness& operator=(witness&&) = delete;
    ~witness() {
        if (!freed_on) return;
        *freed_on = std::this_thread::get_id();
        *under_lock = this_thread_holds_a_document_lock();
    }
};

// A top of five elements in the tree.
node group(tree& t) {
    node const top = t.element("top", t.root);
    for (int i = 0; i < 5; ++i) t.element("e", top);
    return top;
}

std::size_t document_listeners(document const& doc) {
    return doc.as_node()->as_memory_document()->document_listeners().entry_count();
}

// Each row makes something that holds a part of the tree, hands it to the
// stopped thread (to drop while the test holds the lock), changes the tree
// meanwhile (what was left behind still listens until it is freed) and
// tells whether it is freed.
TEST(freed_under_lock, what_a_stopped_thread_cannot_free_the_next_locker_frees) {
    struct made {
        std::function<void()> drop;
        std::function<bool()> freed;
        // The document whose lock the test holds: the tree's, if none.
        document doc{};
    };
    using make_of = std::function<made(tree & t)>;
    struct row {
        char const* what;
        make_of make;
    } const rows[] = {
        {"a value given to free_under_lock",
         [](tree& t) {
             auto on = std::make_shared<std::thread::id>();
             auto locked = std::make_shared<bool>(false);
             auto value = std::make_shared<std::optional<witness>>(std::in_place, on.get(), locked.get());
             return made{[value, doc = t.doc] { free_under_lock(doc, *value); },
                         [on, locked] { return *on == std::this_thread::get_id() && *locked; }};
         }},
        {"a freed_under_lock",
         [](tree& t) {
             auto on = std::make_shared<std::thread::id>();
             auto locked = std::make_shared<bool>(false);
             auto held = std::make_shared<std::unique_ptr<freed_under_lock<witness>>>(
                 std::make_unique<freed_under_lock<witness>>(t.doc, on.get(), locked.get()));
             return made{[held] { held->reset(); },
                         [on, locked] { return *on == std::this_thread::get_id() && *locked; }};
         }},
        {"work done under the lock",
         [](tree& t) {
             auto on = std::make_shared<std::thread::id>();
             auto locked = std::make_shared<bool>(false);
             return made{[on, locked, doc = t.doc] {
                             do_under_lock(doc, "a test's work", [on, locked] {
                                 *on = std::this_thread::get_id();
                                 *locked = this_thread_holds_a_document_lock();
                             });
                         },
                         [on, locked] { return *on == std::this_thread::get_id() && *locked; }};
         }},
        {"a value shared and freed under the lock",
         [](tree& t) {
             auto on = std::make_shared<std::thread::id>();
             auto locked = std::make_shared<bool>(false);
             auto held = std::make_shared<std::shared_ptr<witness>>(
                 make_shared_freed_under_lock<witness>(t.doc, on.get(), locked.get()));
             return made{[held] { held->reset(); },
                         [on, locked] { return *on == std::this_thread::get_id() && *locked; }};
         }},
        {"a scoped document",
         [](tree&) {
             auto scope = std::make_shared<std::optional<scoped_document>>(std::in_place);
             document const doc = (*scope)->document();
             auto disposed = std::make_shared<bool>(false);
             auto const registration =
                 doc->add_dispose_callback([disposed] { *disposed = this_thread_holds_a_document_lock(); });
             return made{[scope] { scope->reset(); }, [disposed, registration] { return *disposed; }, doc};
         }},
        {"a subtree index whose top goes",
         [](tree& t) {
             node top = group(t);
             std::size_t const before = document_listeners(t.doc);
             subtree_index* const index = acquire_subtree_index(
                 top, "ids", {[](node const& n) { return std::optional<std::string>(n->get_entry_name()); }, "name"},
                 1);
             EXPECT_TRUE(index && index->build(std::chrono::steady_clock::time_point::max()));
             EXPECT_GT(document_listeners(t.doc), before);
             t.root->remove_child(top);
             auto held = std::make_shared<node>(std::move(top));
             return made{[held] { held->reset(); },
                         [doc = t.doc, before] { return document_listeners(doc) == before; }};
         }},
        {"a child snapshot's journal",
         [](tree& t) {
             node const top = group(t);
             auto then = std::make_shared<std::optional<tu::child_snapshot>>(std::in_place, top);
             EXPECT_EQ(top->child_listeners().entry_count(), 1u);
             return made{[then] { then->reset(); }, [top] { return top->child_listeners().entry_count() == 0; }};
         }},
        {"a journal of the document",
         [](tree& t) {
             std::size_t const before = document_listeners(t.doc);
             auto journal = std::make_shared<std::shared_ptr<tu::child_journal>>(tu::child_journal::of_document(t.doc));
             return made{[journal] { journal->reset(); },
                         [doc = t.doc, before] { return document_listeners(doc) == before; }};
         }},
        {"a reference graph taken apart",
         [](tree& t) {
             node const top = group(t);
             auto const token = std::make_shared<int>(0);
             auto service = std::make_unique<refgraph_service>(t.doc);
             for (node_impl* c = top->first_child(); c; c = c->next_sibling())
                 service->when_incomplete(node(c), [token] {});
             auto const saved = graph_release.at_once;
             graph_release.at_once = 0;
             auto steps =
                 std::make_shared<std::function<bool(std::size_t)>>(refgraph_service::take_apart(std::move(service)));
             graph_release.at_once = saved;
             EXPECT_TRUE(*steps) << "left as steps";
             return made{[steps] { *steps = nullptr; }, [weak = std::weak_ptr<int>(token)] { return weak.expired(); }};
         }},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        tree t;
        made m = r.make(t);
        document const doc = m.doc ? m.doc : t.doc;
        {
            document_lock const held(doc);
            on_a_stopped_thread(m.drop);
            m.drop = nullptr;
            EXPECT_FALSE(m.freed()) << "not on the stopped thread";
            // Heard by whatever still listens; nested in this hold, which
            // frees nothing parked before it ends.
            document_lock const nested(doc);
            t.element("more", t.root)->set_attribute("id", "x");
            t.root->remove_child(node(t.root->last_child()));
            if (node const first{t.root->first_child()}) {
                t.element("x", first);
                first->remove_child(node(first->last_child()));
            }
            EXPECT_FALSE(m.freed());
        }
        document_lock const next(doc);
        EXPECT_TRUE(m.freed()) << "by the next locker";
    }
}

} // namespace
