#include "prepare/data_subtree_preparer.hpp"

#include "kerrow/log/logger.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::prepare {

namespace detail {

subentry::~subentry() {
    try {
        reattach();
    } catch (std::exception const& e) {
        kerrow::get_logger_context()->log(20, std::string("Could not put back entry ") + name_ + ": " + e.what() + "\n");
    }
}

trevo::node subentry::find() {
    if (!entry_) entry_ = trevo::treeutil::get_entry(parent_, name_);
    return entry_;
}

void subentry::ensure() {
    if (find()) return;
    entry_ = parent_->get_document()->create_element("entry");
    entry_->set_attribute("name", name_);
}

trevo::node subentry::detach_for_rebuild() {
    ensure();
    if (auto* parent = entry_->parent()) trevo::node(parent)->remove_child(entry_);
    return entry_;
}

void subentry::reattach() {
    if (entry_ && !entry_->parent()) parent_->insert_before(entry_, trevo::node());
}

} // namespace detail

data_subtree_preparer::data_subtree_preparer(trevo::node element, std::shared_ptr<detail::subentry> data,
                                             std::shared_ptr<std::vector<scene_info_element_ptr> const> templates,
                                             std::shared_ptr<detail::element_snapshot const> snapshot)
    : element_(std::move(element)), data_(std::move(data)), templates_(std::move(templates)),
      snapshot_(std::move(snapshot)) {}

void data_subtree_preparer::collect_entry_data() {
    detail::collected_fields fields;
    if (snapshot_ && templates_) snapshot_->collect_data_fields(*templates_, fields);
    {
        detail::subentry copy(*data_);
        if (!fields.empty()) {
            auto entry = copy.detach_for_rebuild();
            for (auto const& [name, field] : fields) {
                // A nested leaf has no path below "data"; writing it at the
                // empty path would replace the whole entry's text.
                if (field.first.empty()) continue;
                schedule::set_string(entry, field.first, field.second);
            }
        } else {
            copy.ensure();
        }
    }
    if (auto sequence = trevo::treeutil::find_child_element(element_, "data_sequence"))
        sequence->set_attribute("integrated", "yes");
}

} // namespace tollary::plugin::prepare
