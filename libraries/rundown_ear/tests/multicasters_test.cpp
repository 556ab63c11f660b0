/*
 * Exercises two levels of event forwarding: a multicaster that passes playlist events to its
 * listeners, and a document-wide one that tells ears when a playlist is activated or deactivated.
 * Listeners and ears write to one log and one list of items in the shared fixture, so a test fires
 * on a multicaster and then compares lines and their order. The two levels meet in the activation
 * tests, where an ear is handed a publisher and adds an event listener to it. Around that path,
 * the tests pin down disposal, calls made during forwarding, exceptions, copying and the storage
 * of the multicaster in the document.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "rundown_ear/multicasters.hpp"
#include "trevo/document.hpp"
#include "trevo/errors.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace tollary::plugin::rundown_ear;
using tollary::schedule::item;
using tollary::trevo::node;
using lines = std::vector<std::string>;

// A document with a playlist and one entry, and an item of the playlist.
struct playlist_fixture : testing::Test {
    // Must stay above `doc`, whose initializer calls scope.document(); members are initialized in
    // declaration order and destroyed in reverse, so the nodes and the document handle go before
    // the scope.
    tollary::trevo::scoped_document scope;
    tollary::trevo::document doc = scope.document();
    node playlist, entry;
    item event_item;
    // The refusal checks read level-30 lines from `log_target`, so this logger has to let that
    // level through.
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("playlists", 100);
    std::shared_ptr<kerrow::memory_log_target> log_target = std::make_shared<kerrow::memory_log_target>();
    // Shared by the listeners and ears of a test, so the order of lines across them shows the
    // order in which they were called.
    lines log;
    // The items listeners received, to check that each got one of its own.
    std::vector<item> received;

    // Builds /storage/playlists/p with the child e1. Tests that write the path
    // "/storage/playlists/p/e1" out by hand depend on these two names.
    playlist_fixture() {
        logger->set_log_target(log_target);
        playlist = tollary::trevo::treeutil::acquire_entry(doc.as_node(), "/storage/playlists/p");
        entry = tollary::trevo::treeutil::acquire_child_element(playlist, "e1");
        event_item = item(kerrow::weak_task_serializer(), playlist);
    }
};

// Turns a callback into one line made of its name, the event and the arguments, such as "A added
// /storage/playlists/p/e1". It holds the fixture by reference and must not be called after the
// fixture is gone.
class event_listener : public playlist_event_listener {
public:
    event_listener(playlist_fixture& f, std::string name) : f_(f), name_(std::move(name)) {}
    // Empty unless a test sets it. It runs inside the forwarding call, which lets a test call back
    // into the multicaster or throw from the middle of it.
    std::function<void()> hook;

    void entry_added(item i, std::string const& p) override { put(i, "added " + p); }
    void entry_removed(item i, std::string const& p, node const& r) override {
        // A null node is written as "null" instead of being dereferenced; the exception test
        // passes one.
        put(i, "removed " + p + " " + (r ? r->get_entry_name() : "null"));
    }
    void entry_moved(item i, std::string const& p) override { put(i, "moved " + p); }
    void entry_modified(item i, std::string const& p) override { put(i, "modified " + p); }
    void entry_attribute_changed(item i, std::string const& p, std::string const& a, std::string const& b,
                                 std::string const& c) override {
        put(i, "attribute " + p + " " + a + " " + b + " " + c);
    }
    void meta_child_inserted(item i, std::string const& p) override { put(i, "meta_inserted " + p); }
    void meta_child_removed(item i, std::string const& p, node const& r) override {
        put(i, "meta_removed " + p + " " + (r ? r->get_entry_name() : "null"));
    }
    void meta_child_text_changed(item i, std::string const& p, std::string const& a, std::string const& b) override {
        put(i, "meta_text " + p + " " + a + " " + b);
    }

private:
    // Records first and runs the hook last, so a listener whose hook throws still leaves its line
    // in the log.
    void put(item const& i, std::string const& what) {
        f_.log.push_back(name_ + " " + what);
        f_.received.push_back(i);
        if (hook) hook();
    }
    playlist_fixture& f_;
    std::string name_;
};

// One row of the parameterized tests: an event to fire and the text expected in either outcome.
struct event_case {
    char const* title;
    // Takes the listener interface, since the multicaster is itself a listener and is fired by
    // calling the event on it. Only the two removal rows use the node argument.
    std::function<void(playlist_event_listener&, item const&, std::string const&, node const&)> fire;
    char const* recorded;     // what a listener writes, after its name
    char const* refused_text; // the level-30 line's start for a missing path; null: no check
};

// WithParamInterface is used instead of TestWithParam because the fixture already derives from
// testing::Test, and a second Test base would make the class ambiguous.
class forwarded_events : public playlist_fixture, public testing::WithParamInterface<event_case> {};

// Every listener, in the order of adding, with an item of its own.
TEST_P(forwarded_events, reach_listeners_in_order_when_the_path_exists) {
    // Owned by a shared_ptr because add_listener throws std::bad_weak_ptr without such an owner.
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    auto a = m->add_listener(std::make_shared<event_listener>(*this, "A"));
    auto b = m->add_listener(std::make_shared<event_listener>(*this, "B"));
    std::string const path = tollary::trevo::treeutil::path(entry);
    GetParam().fire(*m, event_item, path, entry);
    std::string const what = std::string(GetParam().recorded);
    EXPECT_EQ(log, (lines{"A " + what, "B " + what}));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0], received[1]);
    // The item a listener gets is a child of the fired one: a different item, with event_item as
    // its parent and the same element.
    for (item const& own : received) {
        EXPECT_NE(own, event_item);
        EXPECT_EQ(own.parent(), event_item);
        EXPECT_EQ(own.element(), event_item.element());
    }
    EXPECT_TRUE(log_target->messages().empty());
}

// A removal is reported once the node has left the tree, so its path is expected to lead nowhere
// and the event must still go on. The other events make no sense without their node and are
// stopped with one log line.
TEST_P(forwarded_events, for_a_missing_path_only_the_removals_go_on) {
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    auto a = m->add_listener(std::make_shared<event_listener>(*this, "A"));
    // Keeps a handle on the node so that it can still be passed to the removal events, which read
    // its entry name after it has left the playlist.
    node gone = entry;
    playlist->remove_child(entry);
    // Written out because the entry is already detached here and its path can no longer be taken
    // from the tree.
    std::string const path = "/storage/playlists/p/e1";
    GetParam().fire(*m, event_item, path, gone);
    auto messages = log_target->messages();
    // Null in the two removal rows, which selects the forwarding branch. For entry_moved the
    // expected line is "Entry moved event was fired with non-existed trevo node at path:
    // /storage/playlists/p/e1.\n".
    if (GetParam().refused_text) {
        EXPECT_TRUE(log.empty());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].level, 30);
        EXPECT_EQ(messages[0].text, std::string(GetParam().refused_text) + "trevo node at path: " + path + ".\n");
    } else {
        EXPECT_EQ(log, lines{"A " + std::string(GetParam().recorded)});
        EXPECT_TRUE(messages.empty());
    }
}

// The last argument names the instances after their titles, so a title has to be unique and made
// of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    events, forwarded_events,
    testing::Values(
        event_case{"entry_added", [](auto& m, auto const& i, auto const& p, auto const&) { m.entry_added(i, p); },
                   "added /storage/playlists/p/e1", "Entry added event was fired with non-existed "},
        event_case{"entry_removed",
                   [](auto& m, auto const& i, auto const& p, auto const& n) { m.entry_removed(i, p, n); },
                   "removed /storage/playlists/p/e1 e1", nullptr},
        event_case{"entry_moved", [](auto& m, auto const& i, auto const& p, auto const&) { m.entry_moved(i, p); },
                   "moved /storage/playlists/p/e1", "Entry moved event was fired with non-existed "},
        event_case{"entry_modified",
                   [](auto& m, auto const& i, auto const& p, auto const&) { m.entry_modified(i, p); },
                   "modified /storage/playlists/p/e1", "Entry modified event was fired with non-existed "},
        event_case{"entry_attribute_changed",
                   [](auto& m, auto const& i, auto const& p, auto const&) {
                       // Three different values, so that swapped arguments would show up in the
                       // recorded "k old new".
                       m.entry_attribute_changed(i, p, "k", "old", "new");
                   },
                   "attribute /storage/playlists/p/e1 k old new",
                   "Entry attribute changed event was fired with non-existed "},
        event_case{"meta_child_inserted",
                   [](auto& m, auto const& i, auto const& p, auto const&) { m.meta_child_inserted(i, p); },
                   "meta_inserted /storage/playlists/p/e1", "Meta child inserted event was fired with non-existed "},
        event_case{"meta_child_removed",
                   [](auto& m, auto const& i, auto const& p, auto const& n) { m.meta_child_removed(i, p, n); },
                   "meta_removed /storage/playlists/p/e1 e1", nullptr},
        event_case{"meta_child_text_changed",
                   [](auto& m, auto const& i, auto const& p, auto const&) {
                       m.meta_child_text_changed(i, p, "a", "b");
                   },
                   "meta_text /storage/playlists/p/e1 a b",
                   "Meta child text changed event was fired with non-existed "}),
    [](testing::TestParamInfo<event_case> const& info) { return std::string(info.param.title); });

using event_multicaster = playlist_fixture;

// B is the middle one of three, so the remaining lines also show that A and C keep their order.
// The second dispose() must not take out a neighbour that moved into B's place.
TEST_F(event_multicaster, disposal_removes_one_listener_once) {
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    auto a = m->add_listener(std::make_shared<event_listener>(*this, "A"));
    auto b = m->add_listener(std::make_shared<event_listener>(*this, "B"));
    auto c = m->add_listener(std::make_shared<event_listener>(*this, "C"));
    b->dispose();
    b->dispose();
    m->entry_modified(event_item, "/storage/playlists/p/e1");
    EXPECT_EQ(log, (lines{"A modified /storage/playlists/p/e1", "C modified /storage/playlists/p/e1"}));
    m.reset();
    a->dispose(); // the multicaster is gone: nothing happens
}

// The returned disposable is destroyed at the end of the statement. That does not count as a
// disposal: the listener still hears the event.
TEST_F(event_multicaster, dropped_disposable_keeps_the_listener) {
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    m->add_listener(std::make_shared<event_listener>(*this, "A"));
    m->entry_modified(event_item, "/storage/playlists/p/e1");
    EXPECT_EQ(log.size(), 1u);
}

// The hook makes both calls while entry_modified is still running, and both must throw trevo_error
// instead of changing the listener list under the loop.
TEST_F(event_multicaster, add_and_dispose_are_refused_while_forwarding) {
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    auto l = std::make_shared<event_listener>(*this, "A");
    auto own = m->add_listener(l);
    lines errors;
    l->hook = [&] {
        // The steps are tried separately, so the refusal of the first does not keep the second
        // from running.
        for (auto step : {std::function<void()>([&] { m->add_listener(std::make_shared<event_listener>(*this, "X")); }),
                          std::function<void()>([&] { own->dispose(); })}) {
            try {
                step();
            } catch (tollary::trevo::trevo_error const& e) {
                errors.push_back(e.what());
            }
        }
    };
    m->entry_modified(event_item, "/storage/playlists/p/e1");
    EXPECT_EQ(errors, (lines{"Adding of listeners while handling events is not allowed.",
                             "Disposal of listeners while handling events is not allowed."}));
    l->hook = nullptr;
    // Outside forwarding the same disposable works, so the refused attempt did not use it up.
    // Otherwise the next event would add a second line to the log.
    own->dispose();
    m->entry_modified(event_item, "/storage/playlists/p/e1");
    EXPECT_EQ(log.size(), 1u);
}

// A throws, so B is never reached and the exception comes out to the caller. The path "/x" does
// not exist, but a removal is forwarded without that check.
TEST_F(event_multicaster, listener_exception_stops_forwarding_and_clears_the_flag) {
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    auto a = std::make_shared<event_listener>(*this, "A");
    a->hook = [] { throw std::runtime_error("listener failed"); };
    auto da = m->add_listener(a);
    auto db = m->add_listener(std::make_shared<event_listener>(*this, "B"));
    EXPECT_THROW(m->entry_removed(event_item, "/x", node()), std::runtime_error);
    EXPECT_EQ(log, lines{"A removed /x null"});
    // Both this call and the next would be refused if the multicaster still believed it was
    // forwarding.
    EXPECT_NO_THROW(da->dispose());
    EXPECT_NO_THROW(m->add_listener(std::make_shared<event_listener>(*this, "C")));
}

// The object lives on the stack, so no shared_ptr owns it and add_listener cannot get a weak
// reference for the disposable.
TEST_F(event_multicaster, needs_a_shared_owner) {
    playlist_event_multicaster unowned(logger);
    EXPECT_THROW(unowned.add_listener(std::make_shared<event_listener>(*this, "A")), std::bad_weak_ptr);
    // Nothing was left registered by the refused call.
    unowned.entry_modified(event_item, "/storage/playlists/p/e1");
    // The entry exists, so the event was not stopped for its path; the empty log means that no
    // listener was registered.
    EXPECT_TRUE(log.empty());
}

// A copy has its own list, filled at the time of copying. Disposing through the original leaves
// the copy's listener alone, so exactly one line appears: a shared list would give none, an
// ineffective disposal two.
TEST_F(event_multicaster, copies_take_the_listeners) {
    auto m = std::make_shared<playlist_event_multicaster>(logger);
    auto a = m->add_listener(std::make_shared<event_listener>(*this, "A"));
    auto copy = std::make_shared<playlist_event_multicaster>(*m);
    a->dispose();
    copy->entry_modified(event_item, "/storage/playlists/p/e1");
    m->entry_modified(event_item, "/storage/playlists/p/e1");
    EXPECT_EQ(log, lines{"A modified /storage/playlists/p/e1"});
}

// -- activations ------------------------------------------------------------

class ear : public rundown_ear {
public:
    ear(playlist_fixture& f, std::string name) : f_(f), name_(std::move(name)) {}
    // The publisher from the latest activation, not owned. It is usable only while the multicaster
    // behind it lives, and deactivation does not clear it.
    playlist_event_publisher* publisher = nullptr;
    void playlist_activated(item i, playlist_event_publisher& p, std::string const& playlist,
                            std::string const& profile) override {
        publisher = &p;
        put(i, "activated " + playlist + " " + profile);
    }
    void playlist_deactivated(item i, std::string const& playlist, std::string const& profile) override {
        put(i, "deactivated " + playlist + " " + profile);
    }

private:
    // Writes to the same log and item list as the event listeners, without a hook.
    void put(item const& i, std::string const& what) {
        f_.log.push_back(name_ + " " + what);
        f_.received.push_back(i);
    }
    playlist_fixture& f_;
    std::string name_;
};

using activations = playlist_fixture;

TEST_F(activations, reach_every_ear_of_the_document_in_order) {
    auto first = std::make_shared<ear>(*this, "first");
    auto second = std::make_shared<ear>(*this, "second");
    auto d1 = add_rundown_ear(doc, first);
    auto d2 = add_rundown_ear(doc, second);
    // Repeated calls return the same object, which is how ears added through add_rundown_ear are
    // reached by events fired through a later acquire call.
    EXPECT_EQ(acquire_playlist_changed_multicaster(doc), acquire_playlist_changed_multicaster(doc));

    auto events = std::make_shared<playlist_event_multicaster>(logger);
    acquire_playlist_changed_multicaster(doc)->playlist_activated(event_item, *events, "p", "profile1");
    acquire_playlist_changed_multicaster(doc)->playlist_deactivated(event_item, "p", "profile1");
    EXPECT_EQ(log, (lines{"first activated p profile1", "second activated p profile1", "first deactivated p profile1",
                          "second deactivated p profile1"}));
    // The ear gets the very object that was passed in, not a copy, so listeners it adds will hear
    // what is fired on `events`.
    EXPECT_EQ(first->publisher, events.get());
    // Two ears times two events.
    ASSERT_EQ(received.size(), 4u);
    for (item const& own : received) EXPECT_EQ(own.parent(), event_item);
    EXPECT_NE(received[0], received[1]);

    // An ear adds its event listeners to the publisher it was given.
    auto d3 = first->publisher->add_listener(std::make_shared<event_listener>(*this, "L"));
    // Drops the four activation lines so that only the new listener's line is compared.
    log.clear();
    events->entry_added(event_item, "/storage/playlists/p/e1");
    EXPECT_EQ(log, lines{"L added /storage/playlists/p/e1"});
}

// As with event listeners, a second disposal changes nothing and the other ear stays registered.
TEST_F(activations, disposed_ear_hears_nothing_more) {
    auto first = std::make_shared<ear>(*this, "first");
    auto second = std::make_shared<ear>(*this, "second");
    auto d1 = add_rundown_ear(doc, first);
    auto d2 = add_rundown_ear(doc, second);
    d1->dispose();
    d1->dispose();
    acquire_playlist_changed_multicaster(doc)->playlist_deactivated(event_item, "p", "x");
    EXPECT_EQ(log, lines{"second deactivated p x"});
}

// The disposable may outlive the multicaster it refers to; disposing then must be harmless.
TEST_F(activations, disposal_after_the_document_dropped_the_multicaster) {
    auto d = add_rundown_ear(doc, std::make_shared<ear>(*this, "first"));
    doc->remove_component("playlist_changed_multicaster");
    EXPECT_NO_THROW(d->dispose());
}

// The component name may already be taken by an object of another type. Acquiring then puts a
// wrapped_multicaster in its place, and later calls find that one.
TEST_F(activations, foreign_component_is_replaced) {
    doc->set_component("playlist_changed_multicaster", std::make_shared<kerrow::body>());
    auto m = acquire_playlist_changed_multicaster(doc);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(dynamic_cast<wrapped_multicaster*>(doc->get_component("playlist_changed_multicaster")), nullptr);
    EXPECT_EQ(acquire_playlist_changed_multicaster(doc), m);
}

// The multicaster belongs to a document and is not global, so ears of one document do not hear
// activations fired in another.
TEST_F(activations, two_documents_have_two_multicasters) {
    tollary::trevo::scoped_document other;
    EXPECT_NE(acquire_playlist_changed_multicaster(doc), acquire_playlist_changed_multicaster(other.document()));
}

} // namespace
