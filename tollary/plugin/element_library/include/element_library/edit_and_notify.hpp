#pragma once

// The story-line commands' name for change_with_element_notification: one
// edit of the tree announced to the document's element-change listeners by
// what it did to the path it names.

#include "element_library/element_notification.hpp"

namespace tollary::plugin {

inline void edit_and_notify(trevo::document const& doc, std::function<std::string()> const& edit,
                            std::function<bool()> const& condition) {
    change_with_element_notification(doc, edit, condition);
}

} // namespace tollary::plugin
