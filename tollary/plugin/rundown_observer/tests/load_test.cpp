// Load: many entries inserted in one tree change.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "observer_host.hpp"

namespace tollary::schedule::testing {
namespace {

using namespace observer;

// For every added entry: how often it was announced.
struct readiness_ear : re::rundown_ear {
    struct listener : re::playlist_event_listener {
        readiness_ear& ear;
        explicit listener(readiness_ear& e) : ear(e) {}
        void entry_added(item, std::string const& path) override {
            ++ear.added[path];
        }
        void entry_removed(item, std::string const&, trevo::node const&) override {}
        void entry_moved(item, std::string const&) override {}
        void entry_modified(item, std::string const&) override {}
        void entry_attribute_changed(item, std::string const&, std::string const&, std::string const&,
                                     std::string const&) override {}
        void meta_child_inserted(item, std::string const&) override {}
        void meta_child_removed(item, std::string const&, trevo::node const&) override {}
        void meta_child_text_changed(item, std::string const&, std::string const&, std::string const&) override {}
    };
    std::map<std::string, int> added;
    void playlist_activated(item, re::playlist_event_publisher& publisher, std::string const&,
                            std::string const&) override {
        publisher.add_listener(std::make_shared<listener>(*this));
    }
    void playlist_deactivated(item, std::string const&, std::string const&) override {}
};

TEST(rundown_observer_load, ten_thousand_entries_inserted_at_once) {
    observer_host h(R"(<entry><scheduler><log_level>50</log_level></scheduler>)"
                    R"(<logic><entry name="steps"><rundown_observer name="run"/></entry></logic>)"
                    R"(<profiles><entry name="p1"/></profiles>)"
                    R"(<show><entry name="pl"><entry name="elements"/></entry></show></entry>)");
    auto ear = std::make_shared<readiness_ear>();
    auto registration =
        h.host.with_document([&](trevo::node root) { return re::add_rundown_ear(root->get_document(), ear); });
    h.run("activate", "/show/pl", "/profiles/p1");
    int const entries = 10000;
    h.host.with_document([&](trevo::node root) {
        auto elements = tu::get_entry(root, "/show/pl/elements");
        auto d = elements->get_document();
        auto batch = d->create_element("batch");
        for (int k = 0; k < entries; ++k) {
            auto e = d->create_element("element");
            e->set_attribute("name", "e" + std::to_string(k));
            batch->insert_before(e, trevo::node());
        }
        // One tree change: the whole batch moves in, child by child, within one lock.
        while (auto first = batch->first_child()) elements->insert_before(first, trevo::node());
        return 0;
    });
    ASSERT_TRUE(h.host.run_until_idle(60));
    EXPECT_EQ(ear->added.size(), static_cast<std::size_t>(entries));
    int announced_more_than_once = 0;
    for (auto const& [path, times] : ear->added) announced_more_than_once += times != 1;
    EXPECT_EQ(announced_more_than_once, 0);
    // Every entry carries its playlist-entry state (its readiness written).
    int const stateless = h.host.with_document([&](trevo::node root) {
        int missing = 0;
        for (auto n = tu::get_entry(root, "/show/pl/elements")->first_child(); n; n = n->next_sibling())
            missing += n->get_attribute("available").empty();
        registration->dispose();
        return missing;
    });
    EXPECT_EQ(stateless, 0);
}

} // namespace
} // namespace tollary::schedule::testing
