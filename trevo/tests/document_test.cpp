/*
 * Exercises a document through its calls for making detached nodes, replacing the root, copying a
 * subtree in, moving one in, disposing and printing statistics. Most tests build a tree and
 * compare the lines logged by recorder listeners with an expected list, so the order of
 * notifications is checked as well. Recorders are registered by address, so a test unregisters
 * them, or lets dispose() drop them, before they go out of scope. Adoption and disposal carry the
 * strictest rules: the first refuses a subtree with outside ties, the second drops document
 * listeners before it detaches the root.
 */
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <functional>
#include <thread>

#include "kerrow/core/body.hpp"

#include "trevo/document_lock.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using lines = std::vector<std::string>;

TEST(document, new_document_is_an_empty_document_node) {
    scoped_document s;
    node doc_node = s.document();
    EXPECT_EQ(doc_node->first_child(), nullptr);
    EXPECT_EQ(doc_node->get_entry_name(), "#DOCUMENT");
    EXPECT_EQ(doc_node->name(), "#document");
    EXPECT_EQ(doc_node->type(), node_types::document_node);
    // The document node belongs to itself yet has no parent, so a walk up through parent() ends
    // here with null.
    EXPECT_EQ(doc_node->get_document(), s.document());
    EXPECT_EQ(doc_node->as_memory_document(), dynamic_cast<memory_document*>(s.document().get()));
    EXPECT_EQ(doc_node->parent(), nullptr);
    EXPECT_TRUE(doc_node->all_attributes().empty());
}

TEST(document, factories_make_detached_nodes) {
    tree t;
    node e = t.doc->create_element("item");
    EXPECT_EQ(e->name(), "item");
    EXPECT_EQ(e->get_entry_name(), "item");
    EXPECT_EQ(e->type(), node_types::element_node);
    EXPECT_EQ(e->get_document(), t.doc);
    EXPECT_EQ(e->parent(), nullptr);
    // Names are escaped when the element is made: the space turns into _SPACE_, and the entry name
    // starts out from the escaped form.
    node odd = t.doc->create_element("a b");
    EXPECT_EQ(odd->name(), "a_SPACE_b");
    EXPECT_EQ(odd->get_entry_name(), "a_SPACE_b");
    node txt = t.doc->create_text_node("words");
    EXPECT_EQ(txt->get_entry_name(), "_");
    EXPECT_EQ(txt->value(), "words");
    EXPECT_EQ(txt->type(), node_types::text_node);
    // A detached text throws here instead of returning a null document. FAIL() covers a call that
    // does not throw, and the catch checks the message, which EXPECT_THROW would not.
    try {
        (void)txt->get_document();
        FAIL();
    } catch (trevo_error const& err) {
        EXPECT_STREQ(err.what(), "trevo: text does not have document reference");
    }
}

TEST(document, second_root_replaces_the_first) {
    tree t;
    lines log;
    recorder l(log, "D", true);
    t.doc->add_document_listener(&l);
    node second = t.doc->create_element("second");
    // A document holds one root, so this insertion pushes out the old one. The removal is reported
    // before the insertion, and the old root lives on without a parent, held by t.root.
    t.doc->insert_before(second, node::null);
    EXPECT_EQ(log, (lines{"D: removed #DOCUMENT root null", "D: inserted #DOCUMENT second"}));
    EXPECT_EQ(t.doc.as_node()->number_of_children(), 1u);
    EXPECT_EQ(t.root->parent(), nullptr);
    log.clear();
    // t.root was detached above and is no valid reference any more. The call has to fail before it
    // touches the current root, so the log stays empty and second keeps its place.
    EXPECT_THROW(t.doc->insert_before(t.doc->create_element("x"), t.root), trevo_error) << "reference not a child";
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(t.doc.as_node()->first_child(), second.get());
    t.doc->remove_document_listener(&l);
}

TEST(document, import_copies_deeply_without_touching_the_source) {
    tree src;
    node x = src.element("item", src.root);
    x->set_attribute("name", "x");
    x->set_attribute("k", "v");
    src.text("one", x);
    src.text("two", x);
    lines unused;
    recorder keep_out(unused, "L", true); // listeners are not copied
    x->add_listener(&keep_out);

    tree dst;
    node copy = dst.doc->import_node(x);
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->get_document(), dst.doc);
    EXPECT_EQ(copy->name(), "item");
    // The tag is item while the entry name x came from the name attribute, so the copy has to
    // carry the two separately.
    EXPECT_EQ(copy->get_entry_name(), "x");
    EXPECT_EQ(copy->get_attribute("k"), "v");
    EXPECT_EQ(child_names(copy), (lines{"_", "_#2"}));
    EXPECT_EQ(copy->first_child()->value(), "one");
    EXPECT_EQ(copy->listeners().entry_count(), 0u);
    EXPECT_EQ(x->parent(), src.root.get());
    EXPECT_EQ(child_names(x), (lines{"_", "_#2"}));
    // Equal names and values would also fit shared children; only different addresses show that
    // the texts were copied too.
    EXPECT_NE(copy->first_child(), x->first_child());
    x->remove_listener(&keep_out);
}

TEST(document, import_refuses_document_nodes_and_passes_null) {
    tree t;
    EXPECT_EQ(t.doc->import_node(node::null), node::null);
    try {
        t.doc->import_node(t.doc.as_node());
        FAIL();
    } catch (trevo_error const& e) {
        EXPECT_STREQ(e.what(), "document node can't be imported");
    }
}

// The elements of a detached subtree of another document, in document order.
std::vector<node_impl*> elements_below(node const& top) {
    std::vector<node_impl*> out;
    // An explicit stack gives preorder. Children are pushed in reverse so that the first one is
    // popped first: for a top with children a and b the result is top, a, everything below a, then
    // b.
    std::vector<node_impl*> stack{top.get()};
    while (!stack.empty()) {
        node_impl* n = stack.back();
        stack.pop_back();
        // A text is popped and skipped, so a text as top gives an empty list.
        if (n->type() != node_types::element_node) continue;
        out.push_back(n);
        std::vector<node_impl*> const kids = n->children();
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return out;
}

TEST(document, adopt_moves_a_detached_subtree_without_copying_it) {
    tree dst;
    node x, text;
    std::vector<node_impl*> before;
    {
        // src lives only in this block, so all later checks read the subtree after its source tree
        // is gone. x and text are declared outside to keep hold of the nodes.
        tree src;
        x = src.element("item");
        x->set_attribute("name", "x");
        x->set_attribute("k", "v");
        node inner = src.element("ref", x);
        text = src.text("/a/b", inner);
        for (int i = 0; i < 12; ++i) src.element("e", x); // an entry index of its own
        before = elements_below(x);
        EXPECT_EQ(dst.doc->adopt_node(x), x);
        // The source document may go: nothing of it is left in the subtree.
    }
    // The same addresses in the same order show that the nodes themselves moved.
    EXPECT_EQ(elements_below(x), before);
    for (node_impl* e : before) EXPECT_EQ(e->get_document(), dst.doc);
    EXPECT_EQ(x->get_attribute("k"), "v");
    EXPECT_EQ(x->first_child()->first_child(), text.get());
    // x has thirteen children, ref and twelve named e, so the lookup by name has to work after the
    // move for a parent large enough to be indexed.
    EXPECT_EQ(x->child("e#12")->name(), "e");
    lines log;
    recorder l(log, "D", true);
    dst.doc->add_document_listener(&l);
    dst.root->insert_before(x, node::null);
    // The whole subtree arrives with one event, which names only its top.
    EXPECT_EQ(log, (lines{"D: inserted root x"}));
    dst.doc->remove_document_listener(&l);
    // Its own document's, null and a detached text pass unchanged.
    node const mine = dst.element("mine");
    EXPECT_EQ(dst.doc->adopt_node(mine), mine);
    EXPECT_EQ(dst.doc->adopt_node(node::null), node::null);
    tree other;
    node const loose = other.text("t");
    EXPECT_EQ(dst.doc->adopt_node(loose), loose);
}

TEST(document, adopt_refuses_a_subtree_that_is_not_the_callers_alone) {
    lines unused;
    // Declared outside the loop, so it outlives each src tree it gets registered in.
    recorder heard(unused, "L", true);
    struct part : kerrow::body {};
    struct row {
        char const* what;
        std::function<node(tree&)> make; // gives the node to adopt
    };
    // One tie per row. The listener in the second row and the component in the fourth sit on the
    // child y, so a check of the adopted top alone would miss them.
    row const rows[] = {
        {"an attached node", [](tree& t) { return t.element("x", t.root); }},
        {"a listened-to node below",
         [&](tree& t) {
             node x = t.element("x");
             t.element("y", x)->add_listener(&heard);
             return x;
         }},
        {"a child listener",
         [&](tree& t) {
             node x = t.element("x");
             x->add_child_listener(&heard);
             return x;
         }},
        {"a named component",
         [](tree& t) {
             node x = t.element("x");
             t.element("y", x)->set_component("ref", std::make_shared<part>());
             return x;
         }},
        {"a text with a parent", [](tree& t) { return t.text("t", t.element("x", t.root)); }},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        tree src, dst;
        node const x = r.make(src);
        // For the text row this list is empty, and only the exception is checked.
        std::vector<node_impl*> const elements = elements_below(x);
        EXPECT_THROW(dst.doc->adopt_node(x), trevo_error);
        // A refusal must change nothing: if adoption found the tie after re-homing part of the
        // subtree, some element would report dst here.
        for (node_impl* e : elements) EXPECT_EQ(e->get_document(), src.doc);
        // Runs over all elements, with or without the listener, so that no row needs its own
        // cleanup.
        for (node_impl* e : elements) {
            e->remove_listener(&heard);
            e->remove_child_listener(&heard);
        }
    }
}

TEST(dispose, callbacks_run_in_order_and_released_handles_do_not) {
    scoped_document s;
    document doc = s.document();
    // Locals die in reverse order: the handles first, then ran, and s last. The callbacks write to
    // ran, so their handles have to go before it does.
    lines ran;
    auto first = doc->add_dispose_callback([&] { ran.push_back("first"); });
    auto second = doc->add_dispose_callback([&] { ran.push_back("second"); });
    auto third = doc->add_dispose_callback([&] { ran.push_back("third"); });
    third.reset();
    // Kept outside the callback, because a handle local to it would be released on return and take
    // the new registration with it.
    std::shared_ptr<dispose_ret> later;
    auto registering = doc->add_dispose_callback([&] {
        later = doc->add_dispose_callback([&] { ran.push_back("later"); });
    });
    doc->dispose();
    // A callback added during dispose() waits for the next call. The second dispose() then adds
    // only "later", since first and second have already had their turn.
    EXPECT_EQ(ran, (lines{"first", "second"}));
    first.reset(); // after dispose: no effect
    doc->dispose();
    EXPECT_EQ(ran, (lines{"first", "second", "later"}));
}

TEST(dispose, empty_callback_is_refused_at_registration) {
    scoped_document s;
    document doc = s.document();
    lines ran;
    auto before = doc->add_dispose_callback([&] { ran.push_back("before"); });
    // The refusal comes at registration, not during dispose(), and leaves the neighbouring
    // callbacks registered and in order.
    EXPECT_THROW(doc->add_dispose_callback(std::function<void()>()), trevo_error);
    auto after = doc->add_dispose_callback([&] { ran.push_back("after"); });
    doc->dispose();
    EXPECT_EQ(ran, (lines{"before", "after"}));
}

TEST(dispose, drops_connected_listeners_with_warnings) {
    tree t;
    lines log;
    recorder a(log, "A", true), b(log, "B", false), c(log, "C", true);
    t.doc->add_document_listener(&a);
    t.doc->add_document_listener(&b);
    t.doc.as_node()->add_child_listener(&c);
    t.root->set_attribute("x", "1");
    // Registered as A, B, C but heard as A, C, B: the recorders made with true are told before the
    // one made with false.
    EXPECT_EQ(log, (lines{"A: attr root x ->1", "C: attr root x ->1", "B: attr root x ->1"}));
    log.clear();
    node root = t.root;
    {
        capture_stream err(std::cerr);
        t.doc->dispose();
        EXPECT_EQ(err.text(), "Warning: disposing document with 2 listeners still connected.\n"
                              "Warning: disposing document with still 1 child listeners connected.\n");
    }
    EXPECT_EQ(t.doc.as_node()->first_child(), nullptr);
    t.doc->insert_before(root, node::null);
    root->set_attribute("x", "2");
    // The log was cleared before dispose(), so this also shows that the detaching of the root
    // reached none of the three recorders: they were dropped first.
    EXPECT_TRUE(log.empty());
}

TEST(dispose, clears_components_and_removes_the_root) {
    tree t;
    struct probe : kerrow::body {
        explicit probe(int* n) : n(n) {}
        ~probe() override { ++*n; }
        int* n;
    };
    int destroyed = 0;
    node kid = t.element("kid", t.root);
    // The test keeps no pointer to either component, so a count of 2 means that dispose() released
    // both, including the one on a child below the root.
    kid->set_component("p", std::make_unique<probe>(&destroyed));
    t.doc.as_node()->set_component("doc", std::make_shared<probe>(&destroyed));
    lines log;
    recorder l(log, "N", true);
    // A listener on the document node itself is still connected when dispose() removes the root,
    // unlike the document and child listeners in the test above.
    t.doc.as_node()->add_listener(&l);
    t.doc->dispose();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(log, (lines{"N: removed #DOCUMENT root null"}));
    EXPECT_EQ(t.root->parent(), nullptr);
    EXPECT_EQ(kid->parent(), t.root.get()) << "the removed tree stays whole";
    t.doc.as_node()->remove_listener(&l);
}

TEST(dispose, scoped_document_disposes_under_its_lock) {
    bool ran = false;
    // Starts as true, so the final check passes only if the other thread really tried the lock.
    bool other_thread_got_it = true;
    // handle and kept outlive s: the callback must still be registered when s is destroyed, and
    // the document must still be readable afterwards.
    std::shared_ptr<dispose_ret> handle;
    document kept;
    {
        scoped_document s;
        kept = s.document();
        memory_document* raw = dynamic_cast<memory_document*>(s.document().get());
        // raw is captured by value because it is declared after s and is gone by the time the
        // destructor of s runs this callback. The two flags live in the outer scope and can go by
        // reference.
        handle = s.document()->add_dispose_callback([&, raw] {
            ran = true;
            // The mutex is recursive, so the disposing thread could lock it again; only another
            // thread can tell that it is held. join() makes the attempt end while dispose() is
            // still running.
            std::thread([&] {
                other_thread_got_it = raw->get_mutex().try_lock();
                if (other_thread_got_it) raw->get_mutex().unlock();
            }).join();
        });
        s.document()->insert_before(s.document()->create_element("root"), node::null);
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(other_thread_got_it);
    EXPECT_EQ(kept.as_node()->first_child(), nullptr);
    handle.reset(); // after dispose: nothing to remove
}

TEST(dispose, read_only_flag_interface) {
    scoped_document s;
    document doc = s.document();
    EXPECT_FALSE(doc->is_in_read_only_notification());
    // Here both calls return the state they leave behind: true from begin, false from end.
    EXPECT_TRUE(doc->begin_read_only_notification());
    EXPECT_TRUE(doc->is_in_read_only_notification());
    EXPECT_FALSE(doc->end_read_only_notification());
    EXPECT_FALSE(doc->is_in_read_only_notification());
}

TEST(statistics, element_with_three_texts) {
    tree t;
    node e = t.element("elem");
    for (char const* s : {"alpha", "beta", "alpha"}) t.text(s, e);
    capture_stream out(std::cout);
    dump_tree_statistics(e);
    // The entry names are elem, _, _#2 and _#3, so their average size is (4 + 1 + 3 + 3) / 4 =
    // 2.75. Three siblings have two links in each direction. "elem" counts twice, as tag and as
    // entry name, and strings with equal counts come in descending order.
    EXPECT_EQ(out.text(),
              "Tree statistics:\n  Count: 4"
              "\n  Average entry_name size: 2.75"
              "\n  Previous count: 2\n  Next count: 2"
              "\n  Mem parent count: 1"
              "\n    Average element_name size: 4"
              "\n  Mem text count: 3"
              "\n  Exotic field usage pattern:\n    0: 1\n"
              "  Most commonly used strings:\n"
              "    \"elem\": 2\n    \"alpha\": 2\n    \"beta\": 1\n    \"_#3\": 1\n    \"_#2\": 1\n    \"_\": 1\n");
}

TEST(statistics, component_mask_and_text_only_walk) {
    tree t;
    node e = t.element("e", t.root);
    lines unused;
    recorder l(unused, "x", true);
    e->add_listener(&l);
    capture_stream out(std::cout);
    dump_tree_statistics(t.root);
    // The root has no listener and falls under pattern 0; e has one and falls under 2.
    EXPECT_NE(out.text().find("    0: 1\n    2: 1\n"), std::string::npos) << out.text();
    e->remove_listener(&l);
    node txt = t.text("only");
    capture_stream out2(std::cout);
    dump_tree_statistics(txt);
    // With no element in the walk the average is printed as 0, so the empty case must not divide
    // by the count.
    EXPECT_NE(out2.text().find("Mem parent count: 0\n    Average element_name size: 0\n"), std::string::npos);
}

} // namespace
