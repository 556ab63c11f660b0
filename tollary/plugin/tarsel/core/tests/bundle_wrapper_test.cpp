// The availability monitoring the plug-in sees: which side follows an
// entry, and which sides hear that a bundle ends.

#include "tarsel_core/availability_entry_monitor.hpp"
#include "tarsel_core/bundle_wrapper.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

// Plays either side of the wrapper and turns each call into one line of text. Both instances in a
// test write to the same vector, so its order shows which side was called first, and the name in
// front tells them apart.
class recording_provider : public availability_entry_provider {
public:
    recording_provider(std::string name, std::shared_ptr<std::vector<std::string>> calls)
        : name_(std::move(name)), calls_(std::move(calls)) {}
    void subscribe(availability_entry_observer_ptr, availability_entry_const_ptr entry,
                   std::string const& bundle_uri) override {
        calls_->push_back(name_ + " subscribe " + entry->edit_uri + " " + bundle_uri);
    }
    void unsubscribe(availability_entry_const_ptr entry, std::string const& bundle_uri) override {
        calls_->push_back(name_ + " unsubscribe " + entry->edit_uri + " " + bundle_uri);
    }
    void unsubscribe_bundle(std::string const& bundle_uri) override {
        calls_->push_back(name_ + " bundle " + bundle_uri);
    }

private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> calls_;
};

// Builds an entry whose edit link doubles as its self link. The monitor link is what the tests
// vary: left empty, the wrapper picks the poll side; filled in, the monitor side.
availability_entry_ptr entry(std::string const& edit, std::string const& monitor = "") {
    auto e = std::make_shared<availability_entry>();
    e->edit_uri = edit;
    e->asset_uri = "http://mam/assets/1";
    e->self_uri = edit;
    e->monitor_uri = monitor;
    return e;
}

// Members are built in the order they are declared, so calls and log must stay above wrapper,
// whose initialiser uses both.
class bundle_wrapper : public ::testing::Test {
protected:
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    memory_logger log;
    availability_entry_monitor_bundle_wrapper wrapper{std::make_shared<recording_provider>("monitor", calls),
                                                      std::make_shared<recording_provider>("poll", calls), log.logger};
    std::shared_ptr<recording_observer> observer = std::make_shared<recording_observer>();
    std::string const stomp = "stomp://mq:61613/?destination=/queue/a";
};

// Bundle b1 has an entry on each side while b2 has only a polled one, so the removals below can
// show that a bundle's end reaches just the sides that hold it.
TEST_F(bundle_wrapper, each_entry_goes_to_its_side_and_the_bundle_to_both) {
    wrapper.add_availability_entry(observer, entry("e1", stomp), "b1");
    wrapper.add_availability_entry(observer, entry("e2"), "b1");
    wrapper.add_availability_entry(observer, entry("e3"), "b2");
    EXPECT_EQ(*calls, (std::vector<std::string>{"monitor subscribe e1 b1", "poll subscribe e2 b1", "poll subscribe e3 b2"}));
    EXPECT_TRUE(wrapper.monitored("b1"));
    EXPECT_TRUE(wrapper.polled("b1"));
    EXPECT_FALSE(wrapper.monitored("b2"));

    calls->clear();
    wrapper.remove_bundle("b1");
    EXPECT_EQ(*calls, (std::vector<std::string>{"monitor bundle b1", "poll bundle b1"}));
    EXPECT_FALSE(wrapper.monitored("b1"));
    EXPECT_FALSE(wrapper.polled("b1"));
    calls->clear();
    // The first removal took b1 out of both sets, so a repeat is as silent as a name that was
    // never added.
    wrapper.remove_bundle("b1");
    wrapper.remove_bundle("never");
    EXPECT_TRUE(calls->empty());
    wrapper.remove_bundle("b2");
    EXPECT_EQ(*calls, std::vector<std::string>{"poll bundle b2"});
}

// The side is chosen from the monitor link of the entry passed in, not from a memory of where it
// was subscribed.
TEST_F(bundle_wrapper, removal_follows_the_entry_as_it_is_now) {
    wrapper.add_availability_entry(observer, entry("e1", stomp), "b1");
    calls->clear();
    // The same entry, its monitor link gone since: the poll side hears it.
    wrapper.remove_availability_entry(entry("e1"), "b1", nullptr);
    wrapper.remove_availability_entry(entry("e1", stomp), "b1", nullptr);
    EXPECT_EQ(*calls, (std::vector<std::string>{"poll unsubscribe e1 b1", "monitor unsubscribe e1 b1"}));
    // The monitor side still counts b1 after its single entry is gone, and the unsubscribe sent to
    // poll does not make b1 polled.
    EXPECT_TRUE(wrapper.monitored("b1")) << "removing entries leaves the sets alone";
    EXPECT_FALSE(wrapper.polled("b1"));
}

TEST_F(bundle_wrapper, an_entry_the_monitor_cannot_follow_is_told_to_its_observer) {
    // The real monitor refuses a link whose port is no number by throwing;
    // the wrapper turns that into the observer's failure.
    auto monitor = std::make_shared<dramsey3_availability_entry_monitor>(
        nullptr, nullptr, kerrow::weak_task_serializer(), std::weak_ptr<kerrow::asyncore>(), log.logger);
    availability_entry_monitor_bundle_wrapper real(monitor, std::make_shared<recording_provider>("poll", calls),
                                                   log.logger);
    EXPECT_NO_THROW(real.add_availability_entry(observer, entry("e1", "stomp://mq:6x/?destination=/queue/a"), "b1"));
    ASSERT_EQ(observer->failures.size(), 1u);
    EXPECT_EQ(observer->failures[0],
              "Could not monitor availability entry. Invalid port number from stomp://mq:6x/?destination=/queue/a.");
    EXPECT_NE(log.text().find(observer->failures[0] + " Edit uri: e1\n"), std::string::npos) << log.text();
    // A refused subscription leaves b1 out of the monitored set, so remove_bundle has no side to
    // tell. Only poll records into calls here, since the monitor is the real one.
    EXPECT_FALSE(real.monitored("b1"));
    real.remove_bundle("b1");
    EXPECT_TRUE(calls->empty());
}

} // namespace
