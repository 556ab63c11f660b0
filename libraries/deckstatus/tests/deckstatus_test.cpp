#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "deckstatus/deckstatus.hpp"
#include "kerrow/core/body.hpp"
#include "trevo/document.hpp"
#include "trevo/memory_document.hpp"

namespace {

using namespace tollary::clip_status;
using lines = std::vector<std::string>;

struct equality_case {
    deckstatus a, b;
    bool equal;
};

class report_equality : public testing::TestWithParam<equality_case> {};

TEST_P(report_equality, compares_path_bytes_and_state) {
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
    EXPECT_EQ(GetParam().b == GetParam().a, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(cases, report_equality,
                         testing::Values(equality_case{{"/a/b", 3}, {"/a/b", 3}, true},
                                         equality_case{{"/a/b", 3}, {"/a/b", 4}, false},
                                         equality_case{{"/a/b", 3}, {"/a/c", 3}, false},
                                         equality_case{{"/a/b", 3}, {"/a/b ", 3}, false},
                                         equality_case{{std::string("a\0b", 3), 1}, {std::string("a\0c", 3), 1}, false},
                                         equality_case{{"", 0}, {"", 0}, true}));

class recording_listener : public deckstatus_listener {
public:
    recording_listener(lines& log, std::string name) : log_(log), name_(std::move(name)) {}
    std::function<void()> hook;
    void on_status(deckstatus const& s) override {
        log_.push_back(name_ + " " + s.path + " " + std::to_string(s.state));
        if (hook) hook();
    }

private:
    lines& log_;
    std::string name_;
};

struct provider_fixture : testing::Test {
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("clip", 100);
    std::shared_ptr<kerrow::memory_log_target> log_target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<deckstatus_provider_impl> provider = std::make_shared<deckstatus_provider_impl>(logger);
    lines log;

    provider_fixture() { logger->set_log_target(log_target); }
    std::shared_ptr<recording_listener> listener(std::string const& name) {
        return std::make_shared<recording_listener>(log, name);
    }
    int unsubscribe_lines() const {
        int n = 0;
        for (auto const& m : log_target->messages()) {
            EXPECT_EQ(m.text, "Unsubscribe deckstatus_listener.\n");
            EXPECT_EQ(m.level, 95);
            ++n;
        }
        return n;
    }
};

TEST_F(provider_fixture, dispatch_reaches_listeners_in_order_until_one_is_disposed) {
    auto a = provider->subscribe(listener("A"));
    auto b = provider->subscribe(listener("B"));
    auto c = provider->subscribe(listener("C"));
    provider->dispatch({"/clip", 1});
    b->dispose();
    provider->dispatch({"/clip", 2});
    EXPECT_EQ(log, (lines{"A /clip 1", "B /clip 1", "C /clip 1", "A /clip 2", "C /clip 2"}));
    EXPECT_EQ(unsubscribe_lines(), 1);
}

TEST_F(provider_fixture, dropping_a_subscription_unsubscribes) {
    provider->subscribe(listener("A"));
    auto kept = provider->subscribe(listener("B"));
    provider->dispatch({"/clip", 1});
    EXPECT_EQ(log, lines{"B /clip 1"});
}

TEST_F(provider_fixture, listener_subscribed_twice_loses_one_entry_per_subscription) {
    auto l = listener("A");
    auto first = provider->subscribe(l);
    auto second = provider->subscribe(l);
    first->dispose();
    first.reset(); // acts only once
    provider->dispatch({"/clip", 1});
    EXPECT_EQ(log, lines{"A /clip 1"});
    EXPECT_EQ(unsubscribe_lines(), 1);
    second.reset();
    provider->dispatch({"/clip", 2});
    EXPECT_EQ(log, lines{"A /clip 1"});
}

TEST_F(provider_fixture, disposal_after_the_provider_is_gone_is_harmless) {
    auto s = provider->subscribe(listener("A"));
    provider.reset();
    s->dispose();
    s.reset();
    EXPECT_EQ(unsubscribe_lines(), 0);
}

TEST_F(provider_fixture, unsubscribe_line_only_when_the_level_is_enabled) {
    logger->set_accepted_level(50);
    provider->subscribe(listener("A"))->dispose();
    EXPECT_EQ(unsubscribe_lines(), 0);
}

TEST_F(provider_fixture, listeners_may_unsubscribe_during_dispatch) {
    auto a = listener("A");
    auto b = listener("B");
    std::shared_ptr<kerrow::disposable_interface> sa = provider->subscribe(a);
    std::shared_ptr<kerrow::disposable_interface> sb = provider->subscribe(b);
    a->hook = [&] {
        sa->dispose();
        sb->dispose();
    };
    provider->dispatch({"/clip", 1});
    provider->dispatch({"/clip", 2});
    EXPECT_EQ(log, (lines{"A /clip 1", "B /clip 1"}));
}

TEST_F(provider_fixture, listener_exception_ends_the_dispatch) {
    auto a = listener("A");
    a->hook = [] { throw std::runtime_error("listener failed"); };
    auto sa = provider->subscribe(a);
    auto sb = provider->subscribe(listener("B"));
    EXPECT_THROW(provider->dispatch({"/clip", 1}), std::runtime_error);
    EXPECT_EQ(log, lines{"A /clip 1"});
}

TEST_F(provider_fixture, copies_keep_listeners_and_logger) {
    auto sa = provider->subscribe(listener("A"));
    auto copy = std::make_shared<deckstatus_provider_impl>(*provider);
    copy->dispatch({"/copy", 1});
    auto sb = copy->subscribe(listener("B"));
    provider->dispatch({"/original", 2});
    EXPECT_EQ(log, (lines{"A /copy 1", "A /original 2"}));
}

TEST(deckstatus_provider, subscribe_needs_a_shared_owner) {
    deckstatus_provider_impl unowned(nullptr);
    lines log;
    EXPECT_THROW(unowned.subscribe(std::make_shared<recording_listener>(log, "A")), std::bad_weak_ptr);
}

TEST(deckstatus_provider, attached_to_a_clip_node) {
    tollary::trevo::scoped_document scope;
    tollary::trevo::document doc = scope.document();
    tollary::trevo::node clip = doc->create_element("clip");
    doc->insert_before(clip, tollary::trevo::node::null);
    EXPECT_EQ(get_deckstatus_provider(clip), nullptr);

    clip->set_component("NAMED_CLIP", std::make_shared<kerrow::body>());
    EXPECT_EQ(get_deckstatus_provider(clip), nullptr) << "a foreign component is no provider";

    lines log;
    auto first = std::make_shared<deckstatus_provider_impl>(nullptr);
    set_deckstatus_provider(clip, first);
    EXPECT_EQ(get_deckstatus_provider(clip), first);
    auto on_first = get_deckstatus_provider(clip)->subscribe(std::make_shared<recording_listener>(log, "A"));

    auto second = std::make_shared<deckstatus_provider_impl>(nullptr);
    set_deckstatus_provider(clip, second);
    EXPECT_EQ(get_deckstatus_provider(clip), second);
    second->dispatch({"/clip", 1});
    first->dispatch({"/clip", 2});
    EXPECT_EQ(log, lines{"A /clip 2"});
}

} // namespace
