/*
 * Sums the load and availability progress of a playlist collection and shows both sums as
 * attributes on the collection node. The status is a component of that node: two progress sets
 * feed two adapters with a maximum of 100, whose notifications come back here and go out through
 * the attribute setter. Erasing cuts the setter off first and then drops the component; a status
 * with many members has its sums taken over beforehand and let go of in steps.
 */
#include "cuecard/collection_status.hpp"

#include <algorithm>
#include <utility>

#include "trevo/document_lock.hpp"

#include "format.hpp"
#include "registry.hpp"

namespace tollary::cuecard {

namespace {

std::string const status_body = "playlist_collection_status";

// The sums of a status taken off its node, let go of in steps: by the
// runner of their pieces, which lets go of what is left under the
// document lock (the steps' holder must be such a chain).
struct sums_release {
    // Spends one allowance of count members across both sums and returns true once neither is
    // left. With sums of 30 and 50 members and a count of 40, the first goes whole and the second
    // is asked to let go of 10; a finished sum is null and later calls skip it.
    bool step(std::size_t count) {
        for (auto& s : sets) {
            if (!s) continue;
            std::size_t const before = s->get_observed_resources().size();
            if (!s->let_go_of(count)) return false;
            s.reset();
            count -= std::min(count, before);
        }
        return true;
    }

    std::shared_ptr<observable_progress_set> sets[2];
};

} // namespace

playlist_collection_status::playlist_collection_status(kerrow::weak_task_serializer serializer,
                                                       trevo::node const& collection)
    : collection_(collection), loaded_set_(std::make_shared<observable_progress_set>()),
      available_set_(std::make_shared<observable_progress_set>()),
      loaded_adapter_(std::make_shared<range_adapter>("loaded")),
      available_adapter_(std::make_shared<range_adapter>("available")),
      setter_(std::make_unique<attribute_setter>(collection, std::move(serializer))) {
    update_node_attribute("has_loaded_error", "");
    update_node_attribute("has_available_error", "");
    update_node_attribute("is_loading", "");
    loaded_adapter_->set_new_max(100);
    loaded_adapter_->assign_observed_progress(loaded_set_);
    loaded_subscription_ = loaded_adapter_->add_observer(this);
    // The sum was assigned before observing began, so its first value is written by hand instead
    // of waiting for a change.
    update_status_on_node(*loaded_adapter_);
    available_adapter_->set_new_max(100);
    available_adapter_->assign_observed_progress(available_set_);
    available_subscription_ = available_adapter_->add_observer(this);
    update_status_on_node(*available_adapter_);
}

playlist_collection_status::~playlist_collection_status() {
    // The adapters notify this object by address, so both subscriptions end before its members go.
    loaded_subscription_->dispose();
    available_subscription_->dispose();
    setter_.reset();
}

void playlist_collection_status::update_node_attribute(std::string const& name, std::string const& value) {
    if (!name.empty() && setter_) setter_->set_attribute(name, value);
}

void playlist_collection_status::update_status_on_node(observable_progress const& progress) {
    std::string const name = progress.get_name();
    update_node_attribute(name, format_progress_value(progress));
    if (name == "loaded") update_node_attribute("is_loading", format_in_progress(progress));
}

void playlist_collection_status::state_changed(observable_progress const& progress, status const&) {
    update_status_on_node(progress);
}

void playlist_collection_status::errors_changed(observable_progress const& progress, error_set const& previous) {
    error_set const* now = progress.get_errors();
    bool const had = !previous.empty(), has = now && !now->empty();
    // Only the step between no errors and some errors matters: going from two errors to one writes
    // nothing, and a missing set counts as none.
    if (had == has) return;
    update_node_attribute("has_" + progress.get_name() + "_error", has ? "yes" : "");
}

// Later notifications write nothing, since update_node_attribute tests setter_.
void playlist_collection_status::disconnect() { setter_.reset(); }

playlist_collection_status* acquire_playlist_collection_status(schedule::sequencer engine, trevo::node collection) {
    if (auto* existing = get_playlist_collection_status(collection)) return existing;
    std::shared_ptr<playlist_collection_status> made(
        new playlist_collection_status(engine ? engine.get_low_pri_task_serializer() : nullptr, collection));
    auto* raw = made.get();
    collection->set_component(status_body, std::move(made));
    return raw;
}

playlist_collection_status* get_playlist_collection_status(trevo::node collection) {
    return detail::find_body<playlist_collection_status>(collection, status_body);
}

int erase_playlist_collection_status(trevo::node collection) {
    auto* status = get_playlist_collection_status(collection);
    if (!status) return 0;
    status->disconnect();
    collection->remove_component(status_body);
    return 1;
}

// The node has lost its status on return either way; empty steps mean that nothing is left to let
// go of. The limit is compared with both sums together, so 60 and 50 members count as 110.
release_steps take_playlist_collection_status(trevo::node collection) {
    auto* status = get_playlist_collection_status(collection);
    if (!status) return {};
    std::size_t const members = status->loaded_set_->get_observed_resources().size() +
                                status->available_set_->get_observed_resources().size();
    if (members <= collection_status_release.at_once) {
        erase_playlist_collection_status(collection);
        return {};
    }
    // The sums outlive the status, which stops observing them as it goes.
    auto sums = std::make_shared<sums_release>(sums_release{{status->loaded_set_, status->available_set_}});
    erase_playlist_collection_status(collection);
    return [sums](std::size_t count) { return sums->step(count); };
}

int release_playlist_collection_status(trevo::node collection, boost::asio::io_context& io) {
    if (!get_playlist_collection_status(collection)) return 0;
    // Read before the next statement moves collection away, because the pieces still need the
    // document for their lock.
    auto const doc = collection->get_document();
    if (auto steps = take_playlist_collection_status(std::move(collection)))
        kerrow::steps_in_pieces(io,
                                {.what = "a playlist's collection status release",
                                 .sizes = &collection_status_release,
                                 .hold = trevo::piece_lock(doc)},
                                std::move(steps));
    // Says that there was a status, not that its members are all released yet.
    return 1;
}

} // namespace tollary::cuecard
