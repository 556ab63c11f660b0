/*
 * Connects the engine's pre, run and post steps to the state of one carousel. The first pre of an
 * item builds a carousel_impl and hangs it on the item in a tag; a later pre finds that tag and
 * only plans again. Markers carry tags of the same type, so run reaches the same state through
 * them. Post works without the state: it reads the ttl attributes of the entry and removes,
 * deactivates or pools it.
 */
#include "carousel/carousel.hpp"

#include <memory>

#include "carousel/carousel_impl.hpp"
#include "carousel/entry_marks.hpp"
#include "handler_capabilities/capabilities.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

char const* const capability_names[] = {"cursor_on_carousel", "next_on_carousel", "set_as_next_pr_feed",
                                        "time_to_live", "default_carousel_duration"};

} // namespace

carousel::carousel(schedule::sequencer const& engine, trevo::node const& handler)
    : actor_impl(handler), logger_(engine.get_logger(handler)), engine_(engine.get_weak_reference()) {
    if (!handler) return;
    trevo::node const caps = capabilities::acquire_capabilities(handler);
    // Old capabilities go first, so building the actor again on the same handler does not pile up
    // duplicates.
    capabilities::clear_children(caps);
    for (char const* name : capability_names) capabilities::add_capability(caps, name, "yes");
}

void carousel::pre(schedule::item i) {
    schedule::sequencer const engine = engine_.lock();
    // The actor holds the engine weakly; once the engine is gone there is nothing left to plan
    // with.
    if (!engine) return;
    auto tag = i.get_actor_data<carousel_item_tag>();
    if (!tag) {
        auto state = std::make_shared<carousel_impl>(i, configuration(), logger_, engine.get_task_serializer(),
                                                     engine.get_timer(), engine.get_deprecation_manager());
        tag = std::make_shared<carousel_item_tag>(std::move(state));
        i.set_actor_data(tag);
    }
    tag->plan();
}

void carousel::run(schedule::item i) {
    if (auto const tag = i.get_actor_data<carousel_item_tag>()) tag->run(i);
}

void carousel::post(schedule::item i) {
    trevo::node const e = i.element();
    // The carousel's name is read from the grandparent, so an entry must sit at least two levels
    // deep.
    if (!e || !e->parent() || !e->parent()->parent()) return;
    // Only a ttl of exactly 0 is used up. A missing or unreadable one becomes -1 here and leaves
    // the entry alone.
    if (parse_whole_number(e->get_attribute("ttl")).value_or(-1) != 0) return;
    trevo::node const parent(e->parent());
    std::string const carousel_name = e->parent()->parent()->get_entry_name();
    std::string const action = e->get_attribute("ttl_action");
    if (action == "remove") {
        // Found before the entry leaves its place, so that a path relative
        // to it still leads where it did; looked up, never made.
        std::string const also = e->get_attribute("element");
        trevo::node const other = also.empty() ? trevo::node() : trevo::treeutil::get_entry(e, also);
        parent->remove_child(e);
        if (!other || !other->parent() || other == e) return;
        if (other->parent()->type() == trevo::node_types::document_node) {
            if (logger_->should_log(20))
                logger_->stream(20) << "Not removing " << trevo::treeutil::path(other) << " with "
                                    << trevo::treeutil::path(e) << ": it is the document's top element.\n";
            return;
        }
        trevo::node(other->parent())->remove_child(other);
        return;
    }
    if (action == "inactive") {
        // The element names under feeds are the feed attributes; the loop empties each of them on
        // the entry, which stays in place but is no longer active for those feeds.
        trevo::node const feeds =
            trevo::treeutil::acquire_entry(e, "/config/carousel/" + carousel_name + "/feeds");
        for (trevo::node_impl* feed = feeds ? feeds->first_child() : nullptr; feed; feed = feed->next_sibling())
            if (feed->type() == trevo::node_types::element_node) e->set_attribute(feed->get_entry_name(), "");
        // With the counter back at its start value, the entry can be activated again for a full
        // round.
        e->set_attribute("ttl", e->get_attribute("start_ttl"));
        return;
    }
    trevo::node const pool = trevo::treeutil::acquire_entry(e, "/data/carousel/" + carousel_name + "/pool");
    // For any other ttl_action the entry moves to the pool. Without a pool it stays where it is
    // and keeps its ttl of 0.
    if (!pool) return;
    pool->insert_before(e, trevo::node());
    e->set_attribute("ttl", e->get_attribute("start_ttl"));
}

} // namespace tollary::plugin
