// The legacy event multicaster on its own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rundown_observer/legacy_events.hpp"
#include "trevo/errors.hpp"

namespace tollary::plugin::rundown_observer {
namespace {

struct recording : legacy_event_listener {
    std::string name;
    std::vector<std::string>& seen;
    std::function<void()> during;
    recording(std::string n, std::vector<std::string>& s) : name(std::move(n)), seen(s) {}
    void note(std::string const& e) {
        seen.push_back(name + " " + e);
        if (during) during();
    }
    void playlist_attribute_changed(std::string const& a, std::string const& o, std::string const& n) override {
        note("attr " + a + " " + o + " " + n);
    }
    void initial_playlist() override { note("initial"); }
    void profile_next_flag_changed(std::string const& o, std::string const& n) override { note("next " + o + " " + n); }
    void environment_changed(std::string const& p, std::string const& e, std::string const& o,
                             std::string const& n) override {
        note("env " + p + " " + e + " " + o + " " + n);
    }
    void playlist_node_deleted() override { note("deleted"); }
};

TEST(legacy_event_multicaster, forwards_in_order_and_disposes_once) {
    std::vector<std::string> seen;
    auto m = std::make_shared<legacy_event_multicaster>();
    m->initial_playlist(); // nobody listens
    auto d1 = m->add_listener(std::make_shared<recording>("one", seen));
    auto d2 = m->add_listener(std::make_shared<recording>("two", seen));
    m->playlist_attribute_changed("a", "x", "y");
    m->profile_next_flag_changed("", "1");
    m->environment_changed("/p/environment/e", "e", "", "v");
    m->playlist_node_deleted();
    EXPECT_EQ(seen, (std::vector<std::string>{"one attr a x y", "two attr a x y", "one next  1", "two next  1",
                                              "one env /p/environment/e e  v", "two env /p/environment/e e  v",
                                              "one deleted", "two deleted"}));
    seen.clear();
    d1->dispose();
    d1->dispose();
    m->initial_playlist();
    EXPECT_EQ(seen, std::vector<std::string>{"two initial"});
    m.reset();
    EXPECT_NO_THROW(d2->dispose());
}

TEST(legacy_event_multicaster, refusals_and_a_throwing_listener) {
    std::vector<std::string> seen;
    auto m = std::make_shared<legacy_event_multicaster>();
    auto first = std::make_shared<recording>("one", seen);
    auto d1 = m->add_listener(first);
    m->add_listener(std::make_shared<recording>("two", seen));
    first->during = [&] { m->add_listener(std::make_shared<recording>("three", seen)); };
    try {
        m->initial_playlist();
        FAIL() << "adding during an event was accepted";
    } catch (trevo::trevo_error const& e) {
        EXPECT_STREQ(e.what(), "Adding of listeners while handling events is not allowed.");
    }
    first->during = [&] { d1->dispose(); };
    try {
        m->initial_playlist();
        FAIL() << "disposing during an event was accepted";
    } catch (trevo::trevo_error const& e) {
        EXPECT_STREQ(e.what(), "Disposal of listeners while handling events is not allowed.");
    }
    // The throwing listener stopped the forwarding; the next event is whole.
    EXPECT_EQ(seen, (std::vector<std::string>{"one initial", "one initial"}));
    first->during = nullptr;
    seen.clear();
    m->playlist_node_deleted();
    EXPECT_EQ(seen, (std::vector<std::string>{"one deleted", "two deleted"}));
}

} // namespace
} // namespace tollary::plugin::rundown_observer
