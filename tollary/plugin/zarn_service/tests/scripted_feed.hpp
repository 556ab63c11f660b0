#pragma once
// A change feed whose two sides the test plays: the entry provider over a
// poll side that hands back the first page when asked, and a STOMP side
// whose observer the test calls (changes, connections, errors).

#include "zarn_feed/changelog_entry_provider.hpp"
#include "zarn_feed/changelog_interfaces.hpp"

#include "kerrow/core/disposable.hpp"

#include <memory>
#include <string>

namespace zarn_test {

namespace quenby = tollary::plugin::quenby;

struct scripted_sides : quenby::changelog_poll_interface, quenby::changelog_stomp_interface {
    std::shared_ptr<quenby::changelog_feed_observer> first_page;
    std::shared_ptr<quenby::changelog_observer> stomp;

    kerrow::disposable_ptr get_latest_page(std::shared_ptr<quenby::changelog_feed_observer> observer) override {
        first_page = std::move(observer);
        return std::make_shared<kerrow::generic_disposable>([] {});
    }
    kerrow::disposable_ptr poll_changelog(std::string const&,
                                          std::shared_ptr<quenby::changelog_feed_observer>) override {
        return std::make_shared<kerrow::generic_disposable>([] {});
    }
    kerrow::disposable_ptr subscribe(kerrow::net::uri const&, std::shared_ptr<quenby::changelog_observer> o) override {
        stomp = std::move(o);
        return std::make_shared<kerrow::generic_disposable>([this] { stomp.reset(); });
    }

    // The first page names a STOMP monitor: from now on the test speaks
    // through `stomp`.
    void answer_first_page() {
        auto feed = std::make_shared<quenby::changelog_feed>();
        feed->monitor = kerrow::net::uri::parse("stomp://127.0.0.1:61613/topic/changes");
        first_page->on_feed(feed);
    }
};

inline quenby::changelog_entry_ptr change(std::int32_t operation, std::string const& id,
                                          std::string const& resource = "element") {
    auto e = std::make_shared<quenby::changelog_entry>();
    e->operation = operation;
    e->resource = resource;
    e->quenbydbid = id;
    e->id = "urn:change:" + id + ":" + std::to_string(operation);
    return e;
}

} // namespace zarn_test
