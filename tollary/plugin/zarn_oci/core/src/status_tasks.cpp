#include "zarn_oci/status_tasks.hpp"

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin {

void post_set_attribute(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::node const& node,
                        std::string const& name, std::string const& value) {
    if (!event_loop) return;
    event_loop->add_task(
        [node, name, value] {
            if (!node) return;
            trevo::document const doc = node->get_document();
            trevo::document_lock lock(doc);
            node->set_attribute(name, value);
        },
        "dbhandler: set attr.");
}

} // namespace tollary::plugin
