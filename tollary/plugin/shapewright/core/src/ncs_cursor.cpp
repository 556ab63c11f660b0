// The NCS cursor: the entry `ncs_cursor` of the playlist's home node (the
// playlist element, or in the old structure the show entry) whose text is
// the path of the story the newsroom last gave an air date.

#include "shapewright/shapewright_parser.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

void shapewright_parser::set_ncs_cursor(std::string const& value, device_context_impl const& device,
                                        playlist_context_impl const& playlist) {
    trevo::node const container = playlist_container(device, playlist);
    trevo::node home(container->parent());
    // Old structure: container the playlist group, its parent the show's
    // element list, and that one's parent the show.
    if (device.use_old_show_structure && home) home = trevo::node(home->parent());
    if (!home || home->type() != trevo::node_types::element_node) {
        log(20, "Failed to update NCS cursor.\n");
        return;
    }
    trevo::node const cursor = tu::acquire_entry(home, "ncs_cursor");
    trevo::node_impl* text = cursor->first_child();
    if (!text || text->type() != trevo::node_types::text_node) {
        trevo::node const made = document_->create_text_node(std::string());
        cursor->insert_before(made, trevo::node(text));
        text = made.get();
    }
    // An equal value leaves the tree alone, so listeners hear nothing.
    if (text->value() != value) text->value(value);
}

void shapewright_parser::clear_ncs_cursor(device_context_impl const& device, playlist_context_impl const& playlist) {
    set_ncs_cursor(std::string(), device, playlist);
    log(95, "shapewright: Clearing ncs_cursor.\n");
}

} // namespace tollary::plugin::shapewright
