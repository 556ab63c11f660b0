// What a change tells the document's element listeners.

#include "element_library/element_notification.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "test_support.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

struct change_recorder : trevo::element_listener {
    std::vector<std::string> events;
    void element_created(std::string const& p) override { events.push_back("created " + p); }
    void element_modified(std::string const& p) override { events.push_back("modified " + p); }
    void element_deleted(std::string const& p) override { events.push_back("deleted " + p); }
};

TEST(element_notification, tells_what_became_of_the_path) {
    test_document d("<entry><entry name='a'/><entry name='c'/></entry>");
    auto const recorder = std::make_shared<change_recorder>();
    auto const registration = d.doc->element_changed_multicaster()->add_listener(recorder);
    auto const yes = [] { return true; };
    change_with_element_notification(d.doc, [] { return std::string("/a"); }, yes);
    change_with_element_notification(
        d.doc,
        [&] {
            trevo::treeutil::acquire_entry(d.doc.as_node(), "/b");
            return std::string("/b");
        },
        yes);
    change_with_element_notification(
        d.doc,
        [&] {
            d.root->remove_child(d.at("/a"));
            return std::string("/a");
        },
        yes);
    change_with_element_notification(d.doc, [] { return std::string("/none"); }, yes);
    change_with_element_notification(d.doc, [] { return std::string("/b"); }, [] { return false; });
    // A change that fails announces nothing, also for what it did.
    EXPECT_THROW(change_with_element_notification(
                     d.doc,
                     [&]() -> std::string {
                         d.root->remove_child(d.at("/c"));
                         throw std::runtime_error("half done");
                     },
                     yes),
                 std::runtime_error);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"modified /a", "created /b", "deleted /a"}));
    EXPECT_THROW(change_with_element_notification(d.doc, {}, yes), std::bad_function_call);
    registration->dispose();
}

} // namespace
} // namespace tollary::plugin
