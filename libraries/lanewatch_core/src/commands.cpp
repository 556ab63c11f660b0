#include "lanewatch_core/commands.hpp"

namespace tollary::plugin::lanewatch {

namespace {

bool single_scene(graphic_state const& g, std::string const* scene = nullptr) {
    return g.extra_records.size() == 1 && (!scene || g.extra_records.front().second == *scene);
}

// Begins W's transition logic on the (emptied or kept) E and adds or
// replaces W's layers.
void put_transition_logic(plexo_state& e, plexo_state& w, tl_state& wtl) {
    begin_transition_logic(e, w.handler, w.scene);
    for (auto& [name, entry] : wtl.layers)
        set_transition_logic_layer(e, name, entry.state, copy_graphic(entry.graphic));
}

} // namespace

bool replace_layer(plexo_state& e, plexo_state& w) {
    auto& wk = w.state.kind;
    if (auto* v = std::get_if<video_state>(&wk)) {
        clear_layer(e);
        set_video(e, w.handler, std::move(v->element), std::move(v->atom), std::move(v->document));
    } else if (auto* g = std::get_if<graphic_state>(&wk)) {
        clear_layer(e);
        set_graphic(e, w.handler, copy_graphic(*g), w.use_all_directors);
    } else if (std::holds_alternative<unknown_state>(wk)) {
        e.state.set(unknown_state{});
    } else if (std::holds_alternative<empty_state>(wk)) {
        clear_layer(e);
    } else {
        auto& wtl = std::get<tl_state>(wk);
        bool result = true;
        auto* etl = std::get_if<tl_state>(&e.state.kind);
        if (etl && e.scene == w.scene) {
            for (auto const& [name, entry] : etl->layers)
                if (!wtl.layers.count(name)) {
                    result = false;
                    break;
                }
        } else {
            clear_layer(e);
        }
        put_transition_logic(e, w, wtl);
        return result;
    }
    return true;
}

bool take_out_layer(plexo_state& e, plexo_state& w) {
    auto& wk = w.state.kind;
    auto const k = wk.index();
    if (k == 0 || k == 2 || k == 3) {
        clear_layer(e);
        return true;
    }
    if (k == 4) return true;
    auto& wtl = std::get<tl_state>(wk);
    auto* etl = std::get_if<tl_state>(&e.state.kind);
    if (!etl) return true;
    if (e.scene == w.scene) {
        for (auto const& [name, entry] : wtl.layers) etl->layers.erase(name);
        return etl->layers.empty();
    }
    clear_layer(e);
    begin_transition_logic(e, w.handler, w.scene);
    return true;
}

void update_layer(plexo_state& e, plexo_state& w) {
    auto& wk = w.state.kind;
    if (auto* g = std::get_if<graphic_state>(&wk)) {
        auto* eg = std::get_if<graphic_state>(&e.state.kind);
        if (single_scene(*g) && eg && single_scene(*eg, &g->extra_records.front().second)) {
            clear_layer(e);
            set_graphic(e, w.handler, copy_graphic(*g), w.use_all_directors);
        } else {
            e.state.set(unknown_state{});
        }
        return;
    }
    auto* wtl = std::get_if<tl_state>(&wk);
    if (!wtl) return; // video, unknown, empty: an update changes nothing
    auto* etl = std::get_if<tl_state>(&e.state.kind);
    if (!etl || e.scene != w.scene) {
        // The scene first: the callbacks already see W's scene.
        e.scene = std::move(w.scene);
        e.state.set(tl_state{});
        return;
    }
    for (auto& [name, entry] : etl->layers) {
        auto found = wtl->layers.find(name);
        if (found == wtl->layers.end()) continue;
        auto& wentry = found->second;
        if (!single_scene(entry.graphic) || !single_scene(wentry.graphic)) continue;
        if (entry.graphic.extra_records.front().second != wentry.graphic.extra_records.front().second) {
            e.state.set(unknown_state{});
            return;
        }
        entry.graphic = copy_graphic(wentry.graphic);
        entry.state = wentry.state;
    }
}

} // namespace tollary::plugin::lanewatch
