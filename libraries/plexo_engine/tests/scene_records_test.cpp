// Prepared-scene records: the cleanup when the node goes, erasing, records
// made again for one node, and the resource marks.

#include "plexo_engine/scene_records.hpp"

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tollary;
using namespace tollary::plugin::plexo_util;

namespace {

struct records : ::testing::Test {
    records() : lock(scope.document()) {
        doc = scope.document();
        doc->insert_before(trevo::treeutil::xml_to_element(doc, "<entry><h/><a/><b/></entry>"), trevo::node::null);
    }
    trevo::node at(char const* path) { return trevo::treeutil::get_entry(doc.as_node(), path); }
    void remove(char const* path) {
        auto const n = at(path);
        n->parent()->remove_child(n);
    }

    trevo::scoped_document scope;
    trevo::document_lock lock;
    trevo::document doc;
    preparescene_collection collection{"h"};
    std::vector<std::pair<std::uint64_t, std::string>> cleaned;
    std::function<void(std::uint64_t, std::string)> cleanup = [this](std::uint64_t id, std::string copy) {
        cleaned.emplace_back(id, std::move(copy));
    };
};

} // namespace

TEST_F(records, removing_the_node_cleans_up_once_with_its_copy) {
    std::uint64_t const id = trevo::node_identity(at("/a"));
    collection.add(at("/a"), cleanup);
    collection.set_copied_scene(at("/a"), "news_1");
    collection.set_copied_scene(at("/b"), "ignored"); // no record
    remove("/a");
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0], std::make_pair(id, std::string("news_1")));
    EXPECT_TRUE(collection.states().empty());
}

TEST_F(records, erased_and_remade_records_keep_one_registration) {
    EXPECT_EQ(collection.erase(at("/a")), 0u);
    collection.add(at("/a"), cleanup);
    // Made again (a new preparation after a failure): still one cleanup.
    collection.add(at("/a"), cleanup);
    collection.replace_callback(at("/a"), [this](std::uint64_t id, std::string) { cleaned.emplace_back(id, "replaced"); });
    remove("/a");
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0].second, "replaced");

    collection.add(at("/b"), cleanup);
    EXPECT_EQ(collection.erase(at("/b")), 1u);
    remove("/b");
    EXPECT_TRUE(cleaned.size() == 1u); // erased: the registration went with the record
    EXPECT_THROW(collection.replace_callback(at("/h"), cleanup), std::logic_error);
}

TEST_F(records, resource_marks_use_the_nodes_identity) {
    EXPECT_EQ(prepared_scene_resource(at("/a"), at("/h")), nullptr);
    mark_prepared_scene_loading(at("/a"), at("/h"));
    auto const first = prepared_scene_resource(at("/a"), at("/h"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->get_status().in_progress);
    first->add_error("old");
    mark_prepared_scene_loading(at("/a"), at("/h"));
    EXPECT_EQ(prepared_scene_resource(at("/a"), at("/h")), first);
    EXPECT_TRUE(first->get_errors()->empty());
    EXPECT_EQ(node_identity_text(at("/a")), std::to_string(trevo::node_identity(at("/a"))));
}
