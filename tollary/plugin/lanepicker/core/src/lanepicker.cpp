// The plug-in "lanepicker": tree logic (re)distributes a profile's channels
// over the items of a playlist. Every item that carries the channel
// attribute gets a channel so that neighbours alternate, cued and playing
// items keep theirs, and "channel_status" says "assigned", "unassigned"
// or "conflict".

#include "lanepicker/lanepicker.hpp"

#include "allocation_context.hpp"
#include "lanepicker/allocation_table.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

lanepicker::lanepicker(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()), logger_(engine.get_logger(settings)) {}

void lanepicker::pre(schedule::item i) { i.move_to_run_queue(); }

void lanepicker::run(schedule::item i) {
    allocation_context context(i, logger_);
    if (context.channels().empty()) return;
    if (!context.playlist() || !context.profile() || !context.cursor() || context.channel_type().empty()) {
        if (logger_) logger_->log(20, "Unable to run allocation\n");
        return;
    }
    allocation_table table(context.channels(), context.channel_attribute(), context.logger());
    context.fill_table(table);
    if (table.size() == 0) return;
    table.allocate();
    context.write_back(table);
}

} // namespace tollary::plugin
