// The Pennork event dispatcher over a real document: when it registers
// with the document, and who gets a change while senders come and go in
// the middle of a notification.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "twiglet/pennork_event_dispatcher.hpp"
#include "twiglet/protocol_sender.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
using tollary::plugin::parlex::pennork_event_dispatcher;
using tollary::plugin::parlex::protocol_sender;

// Records the attribute changes it is told of, and runs a hook first.
class recording_sender : public protocol_sender {
public:
    // The log is borrowed, not owned: senders of one test share it, so its order is the order in
    // which they were told, and it must outlive them.
    recording_sender(std::shared_ptr<kerrow::asyncore> const& loop, std::string name, std::vector<std::string>* log)
        : protocol_sender(loop), name_(std::move(name)), log_(log) {}
    void attribute_changed(trevo::node const&, std::string const& key, std::string const&,
                           std::string const& value) override {
        // The entry is written before the hook runs, so a sender that detaches itself or others in
        // its hook has already logged this change.
        log_->push_back(name_ + ":" + key + "=" + value);
        if (hook) {
            // Moved out and cleared before the call, so a hook runs for one change only and may
            // set a new one while it runs.
            auto h = std::move(hook);
            hook = nullptr;
            h();
        }
    }
    std::function<void()> hook;

private:
    std::string name_;
    std::vector<std::string>* log_;
};

class pennork_dispatcher_test : public ::testing::Test {
protected:
    pennork_dispatcher_test() {
        trevo::document_lock lock(doc());
        root = doc()->create_element("entry");
        doc()->insert_before(root, {});
    }
    // The dispatcher and the node are let go here, under the lock, because the members' own
    // destruction comes after this body, when the lock has been released.
    ~pennork_dispatcher_test() override {
        trevo::document_lock lock(doc());
        dispatcher.reset();
        root.reset();
    }
    trevo::document& doc() { return scope_.document(); }
    std::shared_ptr<recording_sender> make(std::string const& name) {
        return std::make_shared<recording_sender>(loop, name, &log);
    }
    // Takes the lock itself although the tests call it with the lock already held, so it relies on
    // one thread being able to take the document lock again.
    void change(std::string const& key, std::string const& value) {
        trevo::document_lock lock(doc());
        root->set_attribute(key, value);
    }

    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>();
    std::vector<std::string> log;

private:
    // Declared before root and dispatcher: the dispatcher's initializer calls doc(), which needs
    // this member constructed, and members are destroyed in reverse order, so the document scope
    // outlives both.
    trevo::scoped_document scope_;

protected:
    trevo::node root;
    std::unique_ptr<pennork_event_dispatcher> dispatcher = std::make_unique<pennork_event_dispatcher>(doc());
};

TEST_F(pennork_dispatcher_test, it_is_registered_only_while_a_sender_is_attached) {
    auto a = make("a");
    auto b = make("b");
    trevo::document_lock lock(doc());
    EXPECT_FALSE(dispatcher->registered());
    change("k", "0");
    EXPECT_TRUE(log.empty());
    dispatcher->add_sender(a.get());
    dispatcher->add_sender(b.get());
    EXPECT_TRUE(dispatcher->registered());
    change("k", "1");
    EXPECT_EQ(log, (std::vector<std::string>{"a:k=1", "b:k=1"}));
    // Detaching one that is not attached changes nothing.
    auto c = make("c");
    // Two senders are still attached here, so this call must neither drop one of them nor end the
    // registration.
    dispatcher->remove_sender(c.get());
    EXPECT_TRUE(dispatcher->registered());
    dispatcher->remove_sender(a.get());
    dispatcher->remove_sender(b.get());
    EXPECT_FALSE(dispatcher->registered());
    log.clear();
    change("k", "2");
    EXPECT_TRUE(log.empty());
}

TEST_F(pennork_dispatcher_test, a_sender_detached_during_a_pass_gets_no_more_of_it) {
    auto a = make("a");
    auto b = make("b");
    trevo::document_lock lock(doc());
    dispatcher->add_sender(a.get());
    dispatcher->add_sender(b.get());
    // The hook runs inside a's notification, before b's turn in the same pass, so b must be
    // skipped although it was attached when the change began.
    a->hook = [&] { dispatcher->remove_sender(b.get()); };
    change("k", "1");
    EXPECT_EQ(log, (std::vector<std::string>{"a:k=1"}));
    // The slot b held is gone by the time the change returns, not merely emptied.
    EXPECT_EQ(dispatcher->slot_count(), 1u);
    change("k", "2");
    EXPECT_EQ(log, (std::vector<std::string>{"a:k=1", "a:k=2"}));
}

TEST_F(pennork_dispatcher_test, a_sender_attached_during_a_pass_joins_after_it_last) {
    auto a = make("a");
    auto b = make("b");
    auto late = make("late");
    trevo::document_lock lock(doc());
    dispatcher->add_sender(a.get());
    dispatcher->add_sender(b.get());
    // The hook is used up by the first change, so late is added once. It misses k=1, the pass it
    // was added in, and comes after a and b for k=2.
    a->hook = [&] { dispatcher->add_sender(late.get()); };
    change("k", "1");
    EXPECT_EQ(log, (std::vector<std::string>{"a:k=1", "b:k=1"}));
    change("k", "2");
    EXPECT_EQ(log, (std::vector<std::string>{"a:k=1", "b:k=1", "a:k=2", "b:k=2", "late:k=2"}));
}

// Removing the last sender inside a pass empties the slots but does not end the registration; the
// next remove_sender outside a pass does.
TEST_F(pennork_dispatcher_test, the_last_sender_detached_during_a_pass_leaves_it_registered_until_later) {
    auto a = make("a");
    trevo::document_lock lock(doc());
    dispatcher->add_sender(a.get());
    a->hook = [&] { dispatcher->remove_sender(a.get()); };
    change("k", "1");
    EXPECT_TRUE(dispatcher->registered());
    EXPECT_EQ(dispatcher->slot_count(), 0u);
    // a is no longer attached, yet the call still matters: with no slots left, it takes the
    // dispatcher off the document.
    dispatcher->remove_sender(a.get());
    EXPECT_FALSE(dispatcher->registered());
}

TEST_F(pennork_dispatcher_test, a_registered_dispatcher_leaves_the_document_when_destroyed) {
    auto a = make("a");
    trevo::document_lock lock(doc());
    dispatcher->add_sender(a.get());
    // Destroyed with a still attached and the lock held; the change that follows would reach a
    // dead object if the document kept its registration.
    dispatcher.reset();
    // The document no longer calls it.
    change("k", "1");
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace twiglet_testing
