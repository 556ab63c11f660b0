/*
 * Checks how the namespace manager routes fetch requests and removal notices to the handler whose
 * registered prefix begins the URI. A fetch with no matching handler waits in a pending list, is
 * replayed when a fitting handler is added, and stays listed until it is cancelled. Once a handler
 * has taken a fetch, the target's status attribute becomes "loading". Recording handlers write
 * each call to a log that the tests compare.
 */
#include "trevo/namespace_manager.hpp"

#include <gtest/gtest.h>

#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using lines = std::vector<std::string>;

struct handler_recorder : namespace_handler {
    explicit handler_recorder(lines& log) : log(&log) {}
    void async_fetch(std::string const& uri, node target) override {
        // Logs the status as it stands during the call, so an empty value shows that "loading" is
        // set only after the handler returns. The null check is needed because a fetch may come
        // without a target.
        log->push_back("fetch " + uri + " " + nm(target) + " status=" + (target ? target->get_attribute("status") : ""));
    }
    void ref_removed(std::string const& uri, node target) override { log->push_back("removed " + uri + " " + nm(target)); }
    lines* log;
};

// One handler prefix already registered, a second to add, and whether the second must be refused.
struct prefix_case {
    std::string registered;
    std::string added;
    bool collides;
};

class namespace_prefixes : public testing::TestWithParam<prefix_case> {};

TEST_P(namespace_prefixes, refuse_a_prefix_that_begins_another) {
    namespace_manager_impl m;
    lines log;
    m.add_handler(GetParam().registered, std::make_shared<handler_recorder>(log));
    if (GetParam().collides) {
        try {
            m.add_handler(GetParam().added, std::make_shared<handler_recorder>(log));
            FAIL();
        } catch (namespace_already_exists const& e) {
            EXPECT_STREQ(e.what(), "Namespace already exists");
        }
    } else {
        EXPECT_NO_THROW(m.add_handler(GetParam().added, std::make_shared<handler_recorder>(log)));
    }
}

// A clash counts in both directions: "zarn:more" begins with the registered "zarn:", while "zarn"
// and the empty prefix are beginnings of it. "zarx:" differs at the fourth character, so neither
// begins the other and both may stand.
INSTANTIATE_TEST_SUITE_P(cases, namespace_prefixes,
                         testing::Values(prefix_case{"zarn:", "zarn:more", true}, prefix_case{"zarn:", "zarn", true},
                                         prefix_case{"zarn:", "zarn:", true}, prefix_case{"zarn:", "", true},
                                         prefix_case{"zarn:", "zarx:", false}, prefix_case{"zarn:", "db:", false}));

TEST(namespace_manager, waiting_requests_are_replayed_to_a_new_handler) {
    tree t;
    node target = t.element("target", t.root);
    node other = t.element("other", t.root);
    auto m = t.doc->namespace_manager();
    t.doc->async_fetch("zarn:1", target); // the document forwards to its manager
    m->async_fetch("db:7", other);
    EXPECT_EQ(target->get_attribute("status"), "");
    lines log;
    // The attribute recorder shares the handler's log, so the expected lines also fix the order:
    // first the fetch, then the status change. The db:7 request matches no handler and its node
    // stays untouched.
    recorder attr_log(log, "L", true);
    target->add_listener(&attr_log);
    m->add_handler("zarn:", std::make_shared<handler_recorder>(log));
    EXPECT_EQ(log, (lines{"fetch zarn:1 target status=", "L: attr target status ->loading"}));
    EXPECT_EQ(target->get_attribute("status"), "loading");
    EXPECT_EQ(other->get_attribute("status"), "");
    target->remove_listener(&attr_log);
    // Pending requests hold their nodes, which hold the document.
    t.doc->cancel_fetch("zarn:1", target);
    m->cancel_fetch("db:7", other);
}

TEST(namespace_manager, identical_requests_replay_twice_and_cancel_one_at_a_time) {
    tree t;
    node target = t.element("target", t.root);
    // This manager is a local declared after the tree, so its pending requests go before the tree
    // does and need no cancelling at the end.
    namespace_manager_impl m;
    m.async_fetch("zarn:1", target);
    m.async_fetch("zarn:1", target);
    m.async_fetch("zarn:1", node::null);
    // Three requests wait, two of them identical. Cancelling takes out one match only, leaving 2,
    // and the replay below then gives the null request ahead of the remaining target one.
    m.cancel_fetch("zarn:1", target);
    EXPECT_EQ(m.pending().size(), 2u);
    m.cancel_fetch("zarn:1", t.root); // not pending: nothing
    EXPECT_EQ(m.pending().size(), 2u);
    lines log;
    m.add_handler("zarn:", std::make_shared<handler_recorder>(log));
    EXPECT_EQ(log, (lines{"fetch zarn:1 null status=", "fetch zarn:1 target status="}));
    EXPECT_EQ(m.pending().size(), 2u) << "replayed requests stay until cancelled";
    // Removed and registered again: the pending ones come again.
    m.remove_handler("zarn:");
    log.clear();
    // The shorter prefix "zarn" still begins "zarn:1", so both requests match again. Only the
    // count is checked, as the target already reads "loading" from the first replay.
    m.add_handler("zarn", std::make_shared<handler_recorder>(log));
    EXPECT_EQ(log.size(), 2u);
}

TEST(namespace_manager, null_target_reaches_the_handler_without_attribute) {
    namespace_manager_impl m;
    lines log;
    m.add_handler("x:", std::make_shared<handler_recorder>(log));
    m.async_fetch("x:1", node::null);
    EXPECT_EQ(log, (lines{"fetch x:1 null status="}));
    // A request that finds its handler at once is never put on the pending list.
    EXPECT_TRUE(m.pending().empty());
}

TEST(namespace_manager, ref_removed_and_remove_handler_match_exactly) {
    tree t;
    node target = t.element("target", t.root);
    namespace_manager_impl m;
    lines log;
    m.add_handler("x:", std::make_shared<handler_recorder>(log));
    m.ref_removed("y:1", target);
    EXPECT_TRUE(log.empty());
    m.ref_removed("x:1", target);
    EXPECT_EQ(log, (lines{"removed x:1 target"}));
    // Fetches match by prefix, but removing a handler needs the exact registered string: "x"
    // leaves "x:" in place, so x:2 is still logged as the second line.
    m.remove_handler("x");
    m.ref_removed("x:2", target);
    EXPECT_EQ(log.size(), 2u) << "a prefix one character short removes nothing";
    m.remove_handler("x:");
    m.ref_removed("x:3", target);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(m.pending().empty()) << "ref_removed never queues";
}

TEST(namespace_manager, handler_failure_leaves_status_unset) {
    tree t;
    node target = t.element("target", t.root);
    struct failing : namespace_handler {
        void async_fetch(std::string const&, node) override { throw std::runtime_error("down"); }
        void ref_removed(std::string const&, node) override {}
    };
    namespace_manager_impl m;
    m.add_handler("f:", std::make_shared<failing>());
    // The handler's exception passes through the manager to the caller, and since the status is
    // written only after a successful call, the target is not left reading "loading".
    EXPECT_THROW(m.async_fetch("f:1", target), std::runtime_error);
    EXPECT_EQ(target->get_attribute("status"), "");
}

} // namespace
