// What a change tells the document's element listeners.

#include "element_library/element_notification.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "test_support.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

// Kind and path go into one list in the order they arrive, so a single comparison checks what was
// announced, in which order, and that nothing else was.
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
    // In this form the change itself returns the path it touched. The last argument decides
    // whether the event is sent at all.
    change_with_element_notification(d.doc, [] { return std::string("/a"); }, yes);
    change_with_element_notification(
        d.doc,
        [&] {
            trevo::treeutil::acquire_entry(d.doc.as_node(), "/b");
            return std::string("/b");
        },
        yes);
    // "/a" was there before the change and is gone after it, which makes this a deletion although
    // the returned path no longer leads to a node.
    change_with_element_notification(
        d.doc,
        [&] {
            d.root->remove_child(d.at("/a"));
            return std::string("/a");
        },
        yes);
    // This path exists neither before nor after, so there is nothing to announce.
    change_with_element_notification(d.doc, [] { return std::string("/none"); }, yes);
    // "/b" exists by now and would count as modified, but the last argument answers false and the
    // event is dropped.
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
    // Six changes were made and three events came out. "/none", the refused "/b" and the failed
    // removal of "/c" left no trace in the list.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"modified /a", "created /b", "deleted /a"}));
    // An empty std::function throws std::bad_function_call when it is called, and that exception
    // must reach the caller.
    EXPECT_THROW(change_with_element_notification(d.doc, {}, yes), std::bad_function_call);
    registration->dispose();
}

// The path given before the change: the same answers, and the change is
// made on the tree as it is (no snapshot of the document held across it,
// whose sharing would make the removal copy the group's content).
TEST(element_notification, a_path_given_first_tells_the_same_and_copies_nothing) {
    std::string xml = "<entry><entry name='a'/><entry name='c'/><entry name='g'>";
    // The group gets 3000 members, so a copy of its content would be a large one. The removal
    // below takes a member from the middle.
    for (int i = 0; i < 3000; ++i) xml += "<entry name='m" + std::to_string(i) + "'/>";
    test_document d(xml + "</entry></entry>");
    auto const recorder = std::make_shared<change_recorder>();
    auto const registration = d.doc->element_changed_multicaster()->add_listener(recorder);
    auto const yes = [] { return true; };
    // The counter is read just before the removal and compared right after it. Building the
    // document or the later changes may copy nodes without disturbing the check.
    auto const copies = trevo::node_data::copies_made();
    change_with_element_notification(d.doc, "/g/m1500", [&] { d.at("/g")->remove_child(d.at("/g/m1500")); }, yes);
    EXPECT_EQ(trevo::node_data::copies_made(), copies);
    change_with_element_notification(d.doc, "/a", [] {}, yes);
    change_with_element_notification(
        d.doc, "/b", [&] { trevo::treeutil::acquire_entry(d.doc.as_node(), "/b"); }, yes);
    change_with_element_notification(d.doc, "/none", [] {}, yes);
    change_with_element_notification(d.doc, "/b", [] {}, [] { return false; });
    // The removal of "/c" has taken place when the exception comes, yet no "deleted /c" appears in
    // the events compared below.
    EXPECT_THROW(change_with_element_notification(
                     d.doc, "/c",
                     [&] {
                         d.root->remove_child(d.at("/c"));
                         throw std::runtime_error("half done");
                     },
                     yes),
                 std::runtime_error);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"deleted /g/m1500", "modified /a", "created /b"}));
    EXPECT_THROW(change_with_element_notification(d.doc, "/a", std::function<void()>(), yes), std::bad_function_call);
    // The registration is disposed while the document and its multicaster are still alive.
    registration->dispose();
}

} // namespace
} // namespace tollary::plugin
