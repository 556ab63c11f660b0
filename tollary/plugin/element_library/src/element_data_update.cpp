/*
 * Brings the field values gathered from an element's templates into its "data" entry. The
 * constructor looks up the templates once; apply then collects the fields before it touches
 * "data", writes them while that entry is out of the tree, and has it put back as the function
 * ends. An error during collection thus leaves the entry where it was.
 */
#include "element_library/element_data_update.hpp"

#include "prepare/template_finder.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// The element's "data", appended again (as last child) when it ends
// without parent, also while an error unwinds.
class data_accessor {
public:
    explicit data_accessor(trevo::node element)
        : element_(std::move(element)), data_(trevo::treeutil::get_entry(element_, "data")) {}
    data_accessor(data_accessor const&) = delete;
    data_accessor& operator=(data_accessor const&) = delete;
    ~data_accessor() {
        if (data_ && !data_->parent()) element_->insert_before(data_, trevo::node());
    }
    trevo::node const& ensure() {
        if (!data_) {
            data_ = element_->get_document()->create_element("entry");
            data_->set_attribute("name", "data");
        }
        return data_;
    }
    trevo::node const& detach() {
        ensure();
        if (trevo::node parent = data_->parent()) parent->remove_child(data_);
        return data_;
    }

private:
    // Declared ahead of data_, whose initializer reads it; the order of these two members must
    // stay.
    trevo::node element_;
    trevo::node data_;
};

std::vector<prepare::scene_info_element_ptr> templates_of(schedule::item const& item, trevo::node const& element) {
    // An empty item names no show (find_show_node needs a real one).
    trevo::node show = item ? prepare::detail::find_show_node(item) : trevo::node();
    prepare::template_finder finder;
    finder.add_element(item, element, show);
    auto set = finder.find_templates(item, element, show);
    // A null set from the finder becomes an empty list.
    return set ? set->templates() : std::vector<prepare::scene_info_element_ptr>{};
}

} // namespace

element_data_update::element_data_update(schedule::item const& item, trevo::node const& element)
    : element_(element), templates_(templates_of(item, element)), collector_(item, element) {}

void element_data_update::apply() {
    prepare::detail::collected_fields pending;
    collector_.collect_data_fields(templates_, pending);
    data_accessor data(element_);
    // With nothing collected, an existing "data" keeps its place among the children. With fields
    // it moves to the end, since detach takes it out and the destructor appends it.
    if (!pending.empty()) {
        trevo::node const& target = data.detach();
        for (auto const& [name, value] : pending) schedule::set_string(target, value.first, value.second);
    } else {
        data.ensure();
    }
    if (trevo::node sequence = trevo::treeutil::get_entry(element_, "data_sequence"))
        sequence->set_attribute("integrated", "yes");
}

} // namespace tollary::plugin
