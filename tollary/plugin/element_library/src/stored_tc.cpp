#include "element_library/stored_tc.hpp"

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

void clear_stored_tc_offset(trevo::node const& handler) {
    if (!handler)
        return;
    if (auto const stored = trevo::treeutil::get_entry(handler, "stored_tc"))
        handler->remove_child(stored);
}

} // namespace tollary::plugin
