#include "plexo_engine/answers.hpp"
#include "plexo_engine/node_removed.hpp"

#include "support.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "sequencer/feedback.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

#include <gtest/gtest.h>

using namespace tollary;
using namespace tollary::plugin::plexo_util;
using plexo_test::memory_logger;

namespace {

// A document from XML, locked while it lives.
struct test_document {
    explicit test_document(std::string const& xml) : lock(scope.document()) {
        doc = scope.document();
        root = trevo::treeutil::xml_to_element(doc, xml);
        doc->insert_before(root, trevo::node::null);
    }
    trevo::scoped_document scope;
    trevo::document_lock lock;
    trevo::document doc;
    trevo::node root;
};

struct answers_fixture : ::testing::Test {
    test_document t{R"(<entry><entry name="handler"/><entry name="el" description="Lower third"/><entry name="plain"/></entry>)"};
    trevo::node root = t.root;
    trevo::node status = trevo::treeutil::get_entry(root, "handler");
    std::shared_ptr<plexo_test::queue_serializer> serializer = std::make_shared<plexo_test::queue_serializer>();
    memory_logger log{100};
};

TEST_F(answers_fixture, handle_answer_table) {
    struct row {
        std::string answer;
        std::string context;
        std::string element;
        std::string status;
        std::string line;
    };
    for (auto const& r : std::vector<row>{
             {"ERROR T", "", "plain", "error: T", "T\n"},
             {"ERROR T", "host:6100", "plain", "error: host:6100 T", "host:6100 T\n"},
             {"ERROR ", "", "plain", "error: ", "\n"},
             {"ERROR ", "A", "plain", "error: A ", "A \n"},
             {"ERROR", "", "plain", "good: Commands processed", " has no response logic.\n"},
             {"error x", "", "plain", "good: Commands processed", " has no response logic.\n"},
             {"OK", "", "el", "good: Lower third", " has no response logic.\n"},
         }) {
        SCOPED_TRACE(r.answer);
        log.target->clear();
        schedule::item i(serializer, trevo::treeutil::get_entry(root, r.element));
        handle_answer(i, r.answer, r.context, status, log.logger);
        EXPECT_EQ(status->get_attribute("status"), r.status);
        EXPECT_NE(log.text().find(r.line), std::string::npos) << log.text();
    }
}

TEST_F(answers_fixture, report_error_answer_keeps_a_text_without_the_prefix_and_fails_the_item) {
    struct failing : ::feedback_base {
        bool failed = false;
        void declare_failure() override { failed = true; }
    };
    schedule::item i(serializer, trevo::treeutil::get_entry(root, "plain"));
    auto feedback = std::make_shared<failing>();
    i.set_actor_data(feedback);
    report_error_answer(i, "No such scene", "", status, log.logger);
    EXPECT_EQ(status->get_attribute("status"), "error: No such scene");
    EXPECT_TRUE(feedback->failed);
    // The null item: the status is written all the same.
    report_error_answer(schedule::item(), "ERROR z", "", status, nullptr);
    EXPECT_EQ(status->get_attribute("status"), "error: z");
    report_good_answer(schedule::item(), status, nullptr);
    EXPECT_EQ(status->get_attribute("status"), "good: Commands processed");
}

TEST(scene_ids, of_answers) {
    EXPECT_EQ(scene_id_of_answer(""), "");
    EXPECT_EQ(scene_id_of_answer("SCENE*"), "");
    EXPECT_EQ(scene_id_of_answer("SCENE*copy_1"), "copy_1");
    EXPECT_EQ(scene_id_of_answer("1234567"), "7");
}

struct node_removed : ::testing::Test {
    std::unique_ptr<test_document> t = std::make_unique<test_document>(R"(<entry><entry name="a"/><entry name="b"/></entry>)");
    trevo::node root = t->root;
    std::vector<std::pair<std::string, std::uint64_t>> calls;
    node_removed_callback record(std::string key) {
        return [this, key](std::uint64_t id) { calls.emplace_back(key, id); };
    }
    trevo::node take(std::string const& name) {
        auto n = trevo::treeutil::get_entry(root, name);
        return n;
    }
};

TEST_F(node_removed, removing_the_node_calls_every_callback_in_key_order_with_its_identity) {
    auto n = take("a");
    auto const id = trevo::node_identity(n);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id, trevo::node_identity(take("a")));
    EXPECT_NE(id, trevo::node_identity(take("b")));
    EXPECT_EQ(trevo::node_identity(trevo::node()), 0u);
    auto d2 = add_node_removed_callback(n, "zeta", record("zeta"));
    auto d1 = add_node_removed_callback(n, "alpha", record("alpha"));
    auto d3 = add_node_removed_callback(n, "alpha", record("second alpha")); // kept: the first
    root->remove_child(n);
    n.reset();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<std::string, std::uint64_t>{"alpha", id}));
    EXPECT_EQ(calls[1], (std::pair<std::string, std::uint64_t>{"zeta", id}));
    d1->dispose(); // the node is gone: nothing
    d1->dispose();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(node_removed, disposing_withdraws_and_the_last_one_removes_the_component) {
    auto n = take("b");
    EXPECT_EQ(n->get_component(node_removed_notifier_component), nullptr);
    auto d1 = add_node_removed_callback(n, "k1", record("k1"));
    auto d2 = add_node_removed_callback(n, "k2", record("k2"));
    d1->dispose();
    EXPECT_NE(n->get_component(node_removed_notifier_component), nullptr);
    d1->dispose();
    d2->dispose();
    EXPECT_EQ(n->get_component(node_removed_notifier_component), nullptr);
    root->remove_child(n);
    n.reset();
    EXPECT_TRUE(calls.empty());
}

TEST_F(node_removed, disposing_the_document_calls_the_callbacks) {
    auto d = add_node_removed_callback(take("a"), "k", record("k"));
    root.reset();
    t.reset();
    EXPECT_EQ(calls.size(), 1u);
}

} // namespace
