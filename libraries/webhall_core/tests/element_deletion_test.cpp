// DELETE of elements in the engine's document: what each kind does, the
// announcement and the failures.

#include "webhall_core/announce_element.hpp"

#include "element_test_support.hpp"

#include "element_library/element_factory.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow/http/errors.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/errors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace plugin = tollary::plugin;

// Keeps the announcements as "verb path" strings in order of arrival, so one comparison of the
// whole list checks kind, path, sequence and number together.
struct change_recorder : tollary::trevo::element_listener {
    std::vector<std::string> events;
    bool fail = false;
    void element_created(std::string const& p) override { events.push_back("created " + p); }
    void element_modified(std::string const& p) override { events.push_back("modified " + p); }
    // The event is recorded before the throw, so a refusing listener still leaves its trace in the
    // list.
    void element_deleted(std::string const& p) override {
        events.push_back("deleted " + p);
        if (fail) throw tollary::trevo::trevo_error("listener refused");
    }
};

// The host must be started before its document is asked for the multicaster. The tests share one
// recorder per fixture, and nothing clears it between two removals in a test.
struct deletion : ::testing::Test {
    deletion() {
        host.start();
        registration = host.document()->element_changed_multicaster()->add_listener(recorder);
    }
    // The destructor's body runs before the members are destroyed, so the listener is taken off
    // while the host and its document still exist.
    ~deletion() override { registration->dispose(); }

    // What DELETE answers: "204", or the client error's code and message.
    std::string remove(std::string const& path, std::string const& collection = "/p") {
        kerrow::scoped_logger_context context(log.logger);
        try {
            // Lookup and visit share one with_document call, so the node found is the one the
            // visitor acts on. A client error leaves through that call and is caught outside it.
            host.with_document([&](auto const&) {
                auto const e = plugin::create_generic_element(
                    tollary::trevo::treeutil::get_entry(host.document().as_node(), path), log.logger);
                e->accept(std::make_shared<delete_element_resource_visitor>(host.document(), collection, log.logger));
                return 0;
            });
            // The visitor reports a refusal by throwing, so getting here is what counts as
            // success.
            return "204";
        } catch (kerrow::http::client_error const& error) {
            // Code and message are joined by a blank, so an error without a message reads "404 "
            // with the blank at the end, and the tests compare it that way.
            return error.code() + " " + error.message();
        }
    }

    tollary::schedule::testing::plugin_test_host host{show_xml()};
    memory_logger log;
    std::shared_ptr<change_recorder> recorder = std::make_shared<change_recorder>();
    std::shared_ptr<kerrow::disposable_interface> registration;
};

TEST_F(deletion, a_playlist_element_goes_with_one_announcement) {
    EXPECT_EQ(remove("/p/elements/1"), "204");
    EXPECT_FALSE(host.exists("/p/elements/1"));
    EXPECT_TRUE(host.exists("/p/elements/nodata"));
    EXPECT_EQ(recorder->events, std::vector<std::string>{"deleted /p/elements/1"});
}

TEST_F(deletion, references_and_four_layer_elements_go) {
    EXPECT_EQ(remove("/p/elements/r"), "204");
    EXPECT_FALSE(host.exists("/p/elements/r"));
    EXPECT_TRUE(host.exists("/p/elements/1"));
    // The collection passed has to be the one the element lies in, here "/s" in place of the
    // default "/p".
    EXPECT_EQ(remove("/s/elements/e", "/s"), "204");
    EXPECT_FALSE(host.exists("/s/elements/e"));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"deleted /p/elements/r", "deleted /s/elements/e"}));
}

TEST_F(deletion, refused_kinds_answer_404_and_leave_the_tree) {
    // The whole document is compared as text, which also shows a partial removal that an existence
    // check of the path would miss.
    std::string const before = host.xml();
    // A plain group too: a 204 would report a removal that did not happen.
    for (char const* path : {"/p/elements/v", "/p/elements/c", "/p/elements/w", "/weather", "/p/elements/g"})
        EXPECT_EQ(remove(path), "404 ") << path;
    EXPECT_EQ(host.xml(), before);
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(deletion, a_null_element_answers_404) {
    kerrow::scoped_logger_context context(log.logger);
    std::string answer;
    host.with_document([&](auto const&) {
        auto const r = std::dynamic_pointer_cast<plugin::ref_element>(
            plugin::create_element(tollary::trevo::treeutil::get_entry(host.document().as_node(), "/p/elements/rm"),
                                   log.logger));
        try {
            // The reference leads to no element, yet accept is called on the result directly: a
            // null element is an object that takes the visitor, not a null pointer.
            r->get_referred_element()->accept(
                std::make_shared<delete_element_resource_visitor>(host.document(), "/p", log.logger));
            answer = "204";
        } catch (kerrow::http::client_error const& error) {
            answer = error.code() + " " + error.message();
        }
        return 0;
    });
    EXPECT_EQ(answer, "404 ");
}

TEST_F(deletion, an_element_gone_from_the_tree_answers_404) {
    std::string answer;
    host.with_document([&](auto const&) {
        auto const node = tollary::trevo::treeutil::get_entry(host.document().as_node(), "/p/elements/1");
        auto const e = plugin::create_generic_element(node, log.logger);
        // Both node and e keep the element alive after it has left its parent, so the visitor
        // meets an element without a place in the tree. Taking the child out this way announces
        // nothing itself, which is why the event list can be expected empty below.
        node->parent()->remove_child(node);
        try {
            e->accept(std::make_shared<delete_element_resource_visitor>(host.document(), "/p", log.logger));
            answer = "204";
        } catch (kerrow::http::client_error const& error) {
            answer = error.code() + " " + error.message();
        }
        return 0;
    });
    EXPECT_EQ(answer, "404 ");
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(deletion, a_trevo_error_answers_500_with_the_line) {
    recorder->fail = true;
    // The text in parentheses is the listener's own, carried over from the trevo_error it throws.
    std::string const line = "Could not resolve the id of the removing element (listener refused).";
    // The listener's error arrives as a client_error with code 500, since remove catches no other
    // type.
    EXPECT_EQ(remove("/p/elements/1"), "500 " + line);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

// The calls build on each other: "/a" is there before and after the first (modified), the second
// makes "/b" (created), the third removes "/a" (deleted).
TEST(announce_element_change, what_became_of_the_path) {
    trevo_test::test_document d("<entry><entry name='a'/></entry>");
    auto const recorder = std::make_shared<change_recorder>();
    auto const registration = d.doc->element_changed_multicaster()->add_listener(recorder);
    auto const yes = [] { return true; };
    announce_element_change(
        d.doc, [&] { return std::string("/a"); }, yes);
    announce_element_change(
        d.doc,
        [&] {
            tollary::trevo::treeutil::acquire_entry(d.doc.as_node(), "/b");
            return std::string("/b");
        },
        yes);
    announce_element_change(
        d.doc,
        [&] {
            d.root->remove_child(d.at("/a"));
            return std::string("/a");
        },
        yes);
    announce_element_change(
        d.doc, [&] { return std::string("/none"); }, yes);
    // The predicate decides.
    announce_element_change(
        d.doc, [&] { return std::string("/b"); }, [] { return false; });
    // Five calls give three events: "/none" exists neither before nor after, and the false
    // predicate silences "/b" although it exists.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"modified /a", "created /b", "deleted /a"}));
    // An empty function is not taken as "nothing to do" or "yes": calling it throws, for the
    // action as for the predicate.
    EXPECT_THROW(announce_element_change(d.doc, {}, yes), std::bad_function_call);
    EXPECT_THROW(announce_element_change(
                     d.doc, [&] { return std::string("/b"); }, {}),
                 std::bad_function_call);
    registration->dispose();
}

} // namespace
