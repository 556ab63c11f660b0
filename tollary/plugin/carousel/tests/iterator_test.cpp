// The node iterator "carousel": the children in sequence order without end.

#include "carousel_fixture.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"

namespace tollary::plugin::testing {
namespace {

// Drives the node iterator through the engine directly. SetUp offers a carousel of two children,
// an empty one and a holder for a filter; walk finds the iterator of one of the carousels and
// passes it to the test's lambda. Successive get_next calls on that one iterator carry the
// position on, and the log tells when it wrapped or found nothing.
class iterator : public carousel_test {
protected:
    // The filter "open_only" asks the iterated element too: "two" passes.
    void SetUp() override {
        start("", R"(<show>
            <carousel name="two" open="yes"><x name="A"/><x name="B"/></carousel>
            <carousel name="empty"/>
            <holder name="open_only"><use_child_if><has_attribute><name>open</name></has_attribute></use_child_if></holder>
          </show>)");
    }
    // f(iterator, context, filter) under the lock.
    template <class F>
    void walk(std::string const& element, std::string const& filter, F&& f) {
        host->with_document([&](trevo::node const& root) {
            trevo::node const e = trevo::treeutil::get_entry(root, "/show/" + element);
            schedule::item const context = host->engine().create_context(e);
            schedule::node_iterator const it = host->engine().find_iterator_for(e, context);
            // An empty name gives a default-constructed filter, which lets both children of "two"
            // through.
            schedule::node_filter const nf =
                filter.empty() ? schedule::node_filter()
                               : schedule::node_filter(trevo::treeutil::get_entry(root, "/show/" + filter));
            f(it, context, nf);
        });
    }
    // A null result becomes the text "null", so it can stand in a list of names and is not
    // dereferenced.
    static std::string name_of(trevo::node const& n) { return n ? n->get_entry_name() : "null"; }
};

TEST_F(iterator, hands_out_the_children_round_and_round_and_is_endless) {
    walk("two", "", [&](schedule::node_iterator const& it, schedule::item const& i, schedule::node_filter f) {
        EXPECT_TRUE(it.endless());
        names_t got;
        for (int k = 0; k < 5; ++k) {
            got.push_back(name_of(it.get_next(i, f)));
            // The wrap belongs to the call that needs it: at k == 1 the last child, B, is out and
            // nothing is logged yet; the call at k == 2 wraps and gives A.
            if (k == 1) {
                EXPECT_FALSE(host->log_contains("End reached. Wrapping.\n"));
            }
            if (k == 2) {
                EXPECT_EQ(host->log_count("End reached. Wrapping.\n"), 1u);
            }
        }
        EXPECT_EQ(got, (names_t{"A", "B", "A", "B", "A"}));
    });
    // Five calls over two children wrap on the third and the fifth.
    EXPECT_EQ(host->log_count("End reached. Wrapping.\n"), 2u);
    EXPECT_EQ(host->log_count("No element exists.\n"), 0u);
}

TEST_F(iterator, without_a_child_gives_null_after_one_wrap) {
    walk("empty", "", [&](schedule::node_iterator const& it, schedule::item const& i, schedule::node_filter f) {
        EXPECT_FALSE(it.get_next(i, f));
        EXPECT_FALSE(it.get_next(i, f));
    });
    // Each call wraps once, finds nothing the second time round either and gives up, so two calls
    // leave two lines of each kind.
    EXPECT_EQ(host->log_count("End reached. Wrapping.\n"), 2u);
    EXPECT_EQ(host->log_count("No element exists.\n"), 2u);
}

TEST_F(iterator, after_finding_nothing_the_next_call_walks_afresh_from_the_first_child) {
    walk("two", "open_only", [&](schedule::node_iterator const& it, schedule::item const& i, schedule::node_filter f) {
        EXPECT_FALSE(it.get_next(i, f));
        EXPECT_EQ(host->log_count("No element exists.\n"), 1u);
        // B is opened before A, so getting A first below shows the order of the children, not that
        // of the changes.
        trevo::node const b = trevo::treeutil::get_entry(it.get_iterator_node(), "B");
        b->set_attribute("open", "yes");
        trevo::node const a = trevo::treeutil::get_entry(it.get_iterator_node(), "A");
        a->set_attribute("open", "yes");
        // A fresh walk was ready: the first child comes without a wrap.
        EXPECT_EQ(name_of(it.get_next(i, f)), "A");
        // This one wrap is from the first call, which found nothing.
        EXPECT_EQ(host->log_count("End reached. Wrapping.\n"), 1u);
        EXPECT_EQ(name_of(it.get_next(i, f)), "B");
    });
}

TEST_F(iterator, set_as_next_is_the_sequence_walks_own) {
    walk("two", "", [&](schedule::node_iterator const& it, schedule::item const& i, schedule::node_filter f) {
        EXPECT_EQ(it.set_as_next("B"), schedule::san_set);
        EXPECT_EQ(name_of(it.get_next(i, f)), "B");
        // The walk goes on from the child that was set: after B comes the wrap to A.
        EXPECT_EQ(name_of(it.get_next(i, f)), "A");
        EXPECT_EQ(it.set_as_next("nowhere"), schedule::san_failed);
    });
}

} // namespace
} // namespace tollary::plugin::testing
