/*
 * Implements a collection on top of a document tree, addressed by path. Nodes are looked up afresh
 * from the document for each operation, the manager finds and changes the element nodes under the
 * location, and the creator wraps found nodes as elements. Both must be set before the collection
 * is used, since nothing here checks for them. The searches walk the same location in steps
 * bounded by a deadline, where get_ids and get_elements do it in one go.
 */
#include "element_library/element_collection_impl.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

element_collection_impl::element_collection_impl(trevo::document doc, std::string collection_path)
    : doc_(std::move(doc)), collection_path_(std::move(collection_path)) {}

element_collection_impl::~element_collection_impl() = default;

void element_collection_impl::set_collection_type(std::string type) { collection_type_ = std::move(type); }
void element_collection_impl::set_element_path(std::string path) { element_path_ = std::move(path); }
void element_collection_impl::set_manager(std::unique_ptr<element_manager> manager) { manager_ = std::move(manager); }
void element_collection_impl::set_element_creator(element_creator creator) { creator_ = std::move(creator); }

// Gives a null node when nothing is there; get_element_location is the variant that throws.
trevo::node element_collection_impl::find_element_location() const {
    return trevo::treeutil::get_entry(doc_.as_node(), location_path());
}

trevo::node element_collection_impl::get_element_location() {
    trevo::node location = find_element_location();
    if (!location) throw element_collection_not_found("No node found at location: " + location_path());
    return location;
}

std::vector<trevo::node> element_collection_impl::element_nodes() {
    trevo::node const location = get_element_location();
    std::vector<trevo::node> nodes;
    manager_->collect_element_nodes(location, nodes);
    return nodes;
}

std::vector<std::string> element_collection_impl::get_ids() {
    std::vector<trevo::node> const nodes = element_nodes();
    std::vector<std::string> ids;
    ids.reserve(nodes.size());
    for (trevo::node const& n : nodes) ids.push_back(manager_->get_element_id(n));
    return unique_ids(std::move(ids));
}

// The location is resolved first, so a missing one throws before the tree is changed.
// touch_ancestors then starts from the collection's own node, found by collection_path_ and not by
// the location path.
void element_collection_impl::add_element(std::shared_ptr<generic_element> e) {
    trevo::node const location = get_element_location();
    manager_->add_element_node(location, e->get_node());
    touch_ancestors(get_node());
}

void element_collection_impl::update_element(std::shared_ptr<generic_element> target,
                                             std::shared_ptr<generic_element> source) {
    // The farthest possible deadline lets a single step carry the whole replacement; its return
    // value is not examined.
    update_element_in_parts(std::move(target), std::move(source))->step(std::chrono::steady_clock::time_point::max());
}

std::unique_ptr<element_change_in_parts>
element_collection_impl::update_element_in_parts(std::shared_ptr<generic_element> target,
                                                 std::shared_ptr<generic_element> source) {
    trevo::node const target_node = target->get_node();
    trevo::node const source_node = source->get_node();
    trevo::node const location = get_element_location();
    // Done before any replacing, while target_node still has its place in the tree and its
    // ancestors can be reached. It happens when the change is prepared, not when it is stepped.
    touch_ancestors(target_node);
    return manager_->replace_element_node_in_parts(location, target_node, source_node);
}

void element_collection_impl::remove_element(std::string const& id) {
    trevo::node const location = get_element_location();
    manager_->remove_element_nodes(location, id);
    // Runs whether or not a node matched the id.
    touch_ancestors(get_node());
}

std::vector<std::shared_ptr<generic_element>> element_collection_impl::get_elements() {
    std::vector<std::shared_ptr<generic_element>> out;
    // Makes all elements at once; get_element_sequence leaves that until an element is asked for.
    for (trevo::node const& n : element_nodes()) out.push_back(creator_(n, collection_path_));
    return out;
}

element_sequence::maker element_collection_impl::element_maker() const {
    // Creator and path are copied, so the maker itself holds no pointer to this collection.
    return [creator = creator_, path = collection_path_](trevo::node const& n) { return creator(n, path); };
}

element_sequence element_collection_impl::get_element_sequence() { return element_sequence(element_nodes(), element_maker()); }

namespace {

// Nodes gather in nodes_ over the steps until the walk reports its end. take moves nodes and maker
// out, so it is good for one call.
class walking_search final : public element_search {
public:
    walking_search(std::unique_ptr<element_node_walk> walk, element_sequence::maker make)
        : walk_(std::move(walk)), make_(std::move(make)) {}
    bool step(std::chrono::steady_clock::time_point deadline) override { return walk_->step(nodes_, deadline); }
    element_sequence take() override { return element_sequence(std::move(nodes_), std::move(make_)); }

private:
    std::unique_ptr<element_node_walk> walk_;
    element_sequence::maker make_;
    std::vector<trevo::node> nodes_;
};

// Each node's id read in the part that finds it, under the same lock.
class walking_id_search final : public id_search {
public:
    walking_id_search(std::unique_ptr<element_node_walk> walk, element_manager& manager)
        : walk_(std::move(walk)), manager_(manager) {}
    bool step(std::chrono::steady_clock::time_point deadline) override {
        bool const done = walk_->step(nodes_, deadline);
        // nodes_ holds only this part's nodes because it is cleared right after; otherwise the
        // next step would add the ids of earlier parts again.
        for (trevo::node const& n : nodes_) ids_.push_back(manager_.get_element_id(n));
        nodes_.clear();
        return done;
    }
    // The ids come as read, without the unique_ids pass that get_ids makes.
    std::vector<std::string> take() override { return std::move(ids_); }

private:
    std::unique_ptr<element_node_walk> walk_;
    // A plain reference, so the manager must stay alive until the search is finished; a
    // set_manager call in between would leave it dangling.
    element_manager& manager_;
    std::vector<trevo::node> nodes_;
    std::vector<std::string> ids_;
};

} // namespace

std::unique_ptr<id_search> element_collection_impl::search_ids() {
    return std::make_unique<walking_id_search>(manager_->walk_element_nodes(get_element_location()), *manager_);
}

std::unique_ptr<element_search> element_collection_impl::search_elements() {
    return std::make_unique<walking_search>(manager_->walk_element_nodes(get_element_location()), element_maker());
}

std::string element_collection_impl::get_collection_type() { return collection_type_; }

std::string element_collection_impl::get_updated() {
    trevo::node const n = get_node();
    // A collection node that is gone has no stamp to give.
    if (!n) throw element_collection_not_found("No node found at location: " + collection_path_);
    return trevo::treeutil::acquire_updated(n);
}

std::unique_ptr<find_preparation> element_collection_impl::prepare_finds() {
    // No node there (yet): nothing to read ahead; a lookup tells it.
    trevo::node const location = find_element_location();
    if (!location) return finds_ready_at_once();
    return manager_->prepare_finds(location);
}

void element_collection_impl::reset_iteration() { manager_->reset_iteration(get_element_location()); }

trevo::node element_collection_impl::get_node() { return trevo::treeutil::get_entry(doc_.as_node(), collection_path_); }

// A null node means that no element has this id, while a missing location throws. get_element in
// element_collection turns the null into element_collection_not_found.
std::shared_ptr<generic_element> element_collection_impl::find_element(std::string const& id) {
    trevo::node const location = get_element_location();
    trevo::node const n = manager_->find_element_node(location, id);
    if (!n) return nullptr;
    return creator_(n, collection_path_);
}

std::shared_ptr<generic_element> element_collection_impl::find_next_element(std::string const& id) {
    trevo::node const location = get_element_location();
    trevo::node const n = manager_->next_element_node(location, id);
    if (!n) return nullptr;
    return creator_(n, collection_path_);
}

} // namespace tollary::plugin
