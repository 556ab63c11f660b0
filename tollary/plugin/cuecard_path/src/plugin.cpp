// The plug-in "cuecard_path": flattened, the tree path of the playlist
// entry of the item (the nearest item carrying a cuecard); with the
// attribute `previous_sibling_with_template_id` (identifiers separated by
// commas or spaces), the path of the nearest earlier sibling of that
// entry whose graphic element was made from one of them; the siblings'
// identifiers are kept on their parent (element_library/template_ids.hpp).

#include <string>
#include <vector>

#include "cuecard/playlist_functions.hpp"
#include "element_library/template_identifier.hpp"
#include "element_library/template_ids.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

std::vector<std::string> split_identifiers(std::string const& list) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : list) {
        if (c == ',' || c == ' ') {
            if (!piece.empty()) out.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

} // namespace

class cuecard_path : public schedule::filter_impl {
public:
    cuecard_path(schedule::sequencer const& engine, trevo::node const& settings)
        : settings_(settings), logger_(engine.get_logger(settings)) {}

    std::string flatten(schedule::item i) override {
        std::string const wanted = i.element()->get_attribute("previous_sibling_with_template_id");
        schedule::item const entry = cuecard::find_first_marked_item(i, "cuecard");
        if (!entry) return {};
        trevo::node const entry_node = entry.element();
        if (wanted.empty()) return trevo::treeutil::path(entry_node);
        std::vector<std::string> const ids = split_identifiers(wanted);
        // Each entry's cue card looks back over its earlier siblings: their
        // identifiers are kept between looks.
        template_ids* const known = entry_node->parent() ? acquire_template_ids(trevo::node(entry_node->parent())) : nullptr;
        for (trevo::node sibling = entry_node->previous_sibling(); sibling; sibling = sibling->previous_sibling()) {
            if (sibling->type() != trevo::node_types::element_node) continue;
            std::string const id =
                known ? known->identifier(sibling, logger_) : graphic_template_identifier(sibling, logger_);
            for (std::string const& candidate : ids)
                if (id == candidate) return trevo::treeutil::path(sibling);
        }
        return {};
    }

private:
    trevo::node settings_;
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .filter("cuecard_path", make_filter_handler<cuecard_path>("tollary::plugin::cuecard_path"))
        .handler("cuecard_path", "cuecard_path")
        .initialize_filter("cuecard_path", "cuecard_path");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
