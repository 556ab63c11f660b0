// The plug-in "lanepicker": tree logic (re)distributes a profile's channels
// over the items of a playlist. Every item that carries the channel
// attribute gets a channel so that neighbours alternate, cued and playing
// items keep theirs, and "channel_status" says "assigned", "unassigned"
// or "conflict".

#include "lanepicker/lanepicker.hpp"

#include "allocation_context.hpp"
#include "deal_in_pieces.hpp"
#include "lanepicker/allocation_table.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

lanepicker::lanepicker(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()), engine_(engine.get_weak_reference()), logger_(engine.get_logger(settings)) {}

void lanepicker::pre(schedule::item i) { i.move_to_run_queue(); }

void lanepicker::run(schedule::item i) {
    // A deal in pieces keeps the item's place until it is written: a later
    // deal reads what the one before wrote.
    i.go_on_after([this, &i](schedule::phase_end end) { deal(i, std::move(end)); });
}

void lanepicker::deal(schedule::item const& i, schedule::phase_end end) {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    auto context = std::make_shared<allocation_context>(i, logger_);
    if (context->channels().empty()) return;
    if (!context->playlist() || !context->profile() || !context->cursor() || context->channel_type().empty()) {
        if (logger_) logger_->log(20, "Unable to run allocation\n");
        return;
    }
    deal_in_pieces(engine, std::move(context), kerrow::owned_by(std::weak_ptr<char const>(life_)), std::move(end));
}

} // namespace tollary::plugin
