/*
 * Runs an edit on the document and then tells the multicaster whether the path it returned was
 * created, modified or deleted, judged by whether that path existed before and after.
 */
#include "element_library/edit_and_notify.hpp"

#include "trevo/element_changed_multicaster.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

void edit_and_notify(trevo::document const& doc, std::function<std::string()> const& edit,
                     std::function<bool()> const& condition) {
    // Must come before the edit, as the old state cannot be told afterwards. With no root element,
    // nothing counts as having existed.
    trevo::node const root = doc->first_child();
    // O(1): the edit copies what it changes, the snapshot keeps the rest.
    trevo::const_node_data_ptr const before = root ? root->create_snapshot() : trevo::const_node_data_ptr();
    auto const multicaster = doc->element_changed_multicaster();
    if (!edit) throw std::bad_function_call();
    std::string const path = edit();
    bool const existed = before && tu::snapshot::get_entry(before, path) != nullptr;
    bool const exists = static_cast<bool>(tu::get_entry(doc.as_node(), path));
    // Asked only when an event is due, and after the edit, so it can judge the new state.
    auto const wanted = [&] {
        if (!condition) throw std::bad_function_call();
        return condition();
    };
    if (existed) {
        if (!exists) {
            if (wanted()) multicaster->element_deleted(path);
        } else if (wanted()) {
            // Reported for a path present on both sides, without comparing its content.
            multicaster->element_modified(path);
        }
    } else if (exists && wanted()) {
        multicaster->element_created(path);
    }
}

} // namespace tollary::plugin
