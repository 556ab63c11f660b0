#include "lanewatch_core/merge.hpp"

namespace tollary::plugin::lanewatch {

void report_conflict(kerrow::logger_base& logger, layer_state& channel) {
    if (logger.should_log(20)) logger.stream(20) << "Conflicting state for several engines of the same channel\n";
    channel.set(unknown_state{});
}

namespace {

// Same layer names with the same state names, walked together; the scene
// uses of each of the engine's layers join the channel's.
bool merge_transition_logic(tl_state& c, tl_state& p) {
    if (c.layers.empty()) return p.layers.empty();
    if (c.layers.size() != p.layers.size()) return false;
    auto pi = p.layers.begin();
    for (auto ci = c.layers.begin(); ci != c.layers.end(); ++ci, ++pi)
        if (ci->first != pi->first || ci->second.state != pi->second.state) return false;
    pi = p.layers.begin();
    for (auto ci = c.layers.begin(); ci != c.layers.end(); ++ci, ++pi) {
        auto& to = ci->second.graphic.extra_records;
        auto const& from = pi->second.graphic.extra_records;
        to.insert(to.end(), from.begin(), from.end());
    }
    return true;
}

} // namespace

void merge_engine_layer(kerrow::logger_base& logger, layer_state& c, layer_state& p) {
    auto const ck = c.kind.index();
    auto const pk = p.kind.index();
    if (ck == 4) {
        c.set(std::move(p.kind));
        return;
    }
    if (ck == 3 || pk == 4) return; // unknown stays; an empty engine adds nothing
    if (ck == 0) {
        if (pk != 0) report_conflict(logger, c);
    } else if (ck == 1) {
        if (pk != 1 || !merge_transition_logic(std::get<tl_state>(c.kind), std::get<tl_state>(p.kind)))
            report_conflict(logger, c);
    } else if (ck == 2) {
        if (pk != 2) {
            report_conflict(logger, c);
            return;
        }
        auto& to = std::get<graphic_state>(c.kind).extra_records;
        auto const& from = std::get<graphic_state>(p.kind).extra_records;
        to.insert(to.end(), from.begin(), from.end());
    }
}

} // namespace tollary::plugin::lanewatch
