#include "lanewatch_core/plexo_state.hpp"

namespace tollary::plugin::lanewatch {

void clear_layer(plexo_state& target) { target.state.set(empty_state{}); }

void set_video(plexo_state& target, trevo::node handler, element_path path, atom a, document_ptr document) {
    auto const k = target.state.kind.index();
    if (k == 4 || k == 0) {
        target.state.set(video_state{std::move(path), std::move(a), std::move(document)});
        target.handler = std::move(handler);
    } else {
        target.state.set(unknown_state{});
    }
}

void set_graphic(plexo_state& target, trevo::node handler, graphic_state graphic, bool use_all_directors) {
    if (std::holds_alternative<empty_state>(target.state.kind)) {
        target.state.set(std::move(graphic));
    } else if (auto* current = std::get_if<graphic_state>(&target.state.kind)) {
        for (auto& use : graphic.extra_records) current->extra_records.push_back(std::move(use));
    } else {
        target.state.set(unknown_state{});
        return;
    }
    target.handler = std::move(handler);
    target.use_all_directors = use_all_directors;
}

void begin_transition_logic(plexo_state& target, trevo::node handler, std::string scene) {
    auto& kind = target.state.kind;
    if (std::holds_alternative<empty_state>(kind)) {
        target.state.set(tl_state{});
        target.scene = std::move(scene);
        target.handler = std::move(handler);
    } else if (std::holds_alternative<tl_state>(kind)) {
        if (target.scene != scene) target.state.set(unknown_state{});
    } else if (!std::holds_alternative<unknown_state>(kind)) {
        target.state.set(unknown_state{});
    }
}

void set_transition_logic_layer(plexo_state& target, std::string const& name, std::string state_name,
                                graphic_state graphic) {
    if (auto* tl = std::get_if<tl_state>(&target.state.kind)) {
        tl->layers.insert_or_assign(name, tl_layer_state{std::move(graphic), std::move(state_name)});
    } else {
        target.state.set(unknown_state{});
    }
}

void apply_layer(plexo_state& target, plexo_state& w) {
    auto& kind = w.state.kind;
    if (auto* v = std::get_if<video_state>(&kind)) {
        set_video(target, w.handler, std::move(v->element), std::move(v->atom), std::move(v->document));
    } else if (auto* tl = std::get_if<tl_state>(&kind)) {
        begin_transition_logic(target, w.handler, w.scene);
        for (auto& [name, entry] : tl->layers)
            set_transition_logic_layer(target, name, std::move(entry.state), std::move(entry.graphic));
    } else if (auto* g = std::get_if<graphic_state>(&kind)) {
        set_graphic(target, w.handler, std::move(*g), w.use_all_directors);
    } else if (std::holds_alternative<unknown_state>(kind)) {
        target.state.set(unknown_state{});
    }
}

document_ptr copy_document(document_ptr const& d) {
    if (!d) return nullptr;
    auto copy = std::make_unique<pugi::xml_document>();
    copy->reset(*d);
    return copy;
}

graphic_state copy_graphic(graphic_state const& g) {
    return graphic_state{element_path(g.element), g.atom, copy_document(g.first_document),
                         copy_document(g.second_document), g.extra_records};
}

layer_content copy_content(layer_content const& c) {
    return std::visit(
        [](auto const& k) -> layer_content {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, video_state>) {
                return video_state{element_path(k.element), k.atom, copy_document(k.document)};
            } else if constexpr (std::is_same_v<K, graphic_state>) {
                return copy_graphic(k);
            } else if constexpr (std::is_same_v<K, tl_state>) {
                tl_state copy;
                for (auto const& [name, entry] : k.layers)
                    copy.layers.emplace(name, tl_layer_state{copy_graphic(entry.graphic), entry.state});
                return copy;
            } else {
                return k;
            }
        },
        c);
}

layer_state copy_layer_state(layer_state const& l) { return layer_state{{}, copy_content(l.kind)}; }

void remove_transition_logic_layer(layer_state& l, std::string const& name) {
    if (auto* tl = std::get_if<tl_state>(&l.kind)) tl->layers.erase(name);
}

void clear_transition_logic_layers(layer_state& l) {
    if (auto* tl = std::get_if<tl_state>(&l.kind)) tl->layers.clear();
}

} // namespace tollary::plugin::lanewatch
