#include "element_library/element_manager.hpp"

#include "element_library/errors.hpp"
#include "trevo/smart_replace.hpp"
#include "trevo/subtree_index.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

namespace {

char const* const iteration_mark = "_echide";

std::shared_ptr<element_filter const> make_filter(std::shared_ptr<element_filter const> extra) {
    auto f = std::make_shared<multi_filter>();
    f->add(std::make_shared<ignore_ref_to_group_filter>());
    if (extra) f->add(std::move(extra));
    return f;
}

bool is_element(trevo::node const& n) { return n->type() == trevo::node_types::element_node; }

// Asked once per decider: one that answers for a tag answers for every tag.
std::optional<bool> enters_groups(depth_traversal_decider const& d) { return d.enters_tag("group"); }

// The key of the index of ids that are an attribute: what get_id gives,
// but for a "ref" without the attribute, whose id is that of the node it
// leads to (which may lie anywhere and change unheard): those are kept
// under "" and asked for their ids at each lookup (no id is empty there).
trevo::subtree_index::keys id_keys(std::string const& attribute) {
    return {[attribute](trevo::node const& n) -> std::optional<std::string> {
                if (!is_element(n)) return std::nullopt;
                std::string id = n->get_attribute(attribute);
                if (!id.empty()) return id;
                if (n->name() == "ref") return std::string();
                return std::nullopt;
            },
            attribute};
}

} // namespace

element_manager::~element_manager() = default;

std::unique_ptr<element_change_in_parts> element_manager::replace_element_node_in_parts(trevo::node const& location,
                                                                                        trevo::node const& target,
                                                                                        trevo::node const& source) {
    return change_at_once([this, location, target, source] { replace_element_node(location, target, source); });
}

bool ignore_ref_to_group_filter::accepts(trevo::node const& n) const {
    if (!is_element(n) || n->name() != "ref") return true;
    trevo::node const target = trevo::treeutil::follow_simple_reference(n);
    return !target || target->name() != "group";
}

playlist_manager::playlist_manager()
    : filter_(make_filter(nullptr)), decider_(std::make_shared<simple_traversal_decider>()),
      enters_groups_(enters_groups(*decider_)) {}

playlist_manager::~playlist_manager() = default;

void playlist_manager::set_id_resolver(std::shared_ptr<element_id_resolver const> resolver) {
    resolver_ = std::move(resolver);
}

void playlist_manager::set_element_filter(std::shared_ptr<element_filter const> filter) {
    filter_ = make_filter(std::move(filter));
}

void playlist_manager::set_traversal_decider(std::shared_ptr<depth_traversal_decider const> decider) {
    decider_ = std::move(decider);
    enters_groups_ = enters_groups(*decider_);
}

bool playlist_manager::is_selectable(trevo::node const& n) const {
    if (!n->get_attribute(iteration_mark).empty()) return false;
    return filter_->accepts(n);
}

std::string playlist_manager::get_element_id(trevo::node const& n) {
    if (resolver_) return resolver_->get_id(n);
    return n->get_entry_name();
}

// Holds handles only, so that the tree may change between steps. In pieces
// each level is the children as they were when the walk began (snapshots:
// the location's taken here, a group's the content it had then, one journal
// of the document's changes since for all), each child resolved to its live
// node as the walk reaches it; at once, under one lock, the live children
// of each level entered.
class playlist_manager::walk final : public element_node_walk {
public:
    walk(playlist_manager const& manager, trevo::node const& location, bool in_pieces)
        : manager_(manager), location_(location), in_pieces_(in_pieces) {
        enter(location, nullptr);
    }

    bool step(std::vector<trevo::node>& out, std::chrono::steady_clock::time_point deadline) override {
        // The clock is read every few nodes: one node is a fraction of a
        // microsecond.
        constexpr int between_looks = 64;
        for (int n = 0; !levels_.empty(); ++n) {
            if (n == between_looks) {
                if (std::chrono::steady_clock::now() >= deadline) break;
                n = 0;
            }
            level& top = levels_.back();
            if (top.next == top.size()) {
                levels_.pop_back();
                continue;
            }
            std::size_t const i = top.next++;
            trevo::node child;
            trevo::const_node_data_ptr then;
            if (top.snapshot) {
                // A text, or a child that left the location since; one moved
                // within it is found in its place then.
                if (!top.snapshot->is_element(i) || !(child = top.snapshot->find(i)) || !below_location(child))
                    continue;
                then = top.snapshot->content(i);
            } else {
                child = std::move(top.children[i]);
                if (!is_element(child)) continue;
            }
            if (manager_.is_selectable(child)) out.push_back(child);
            // `top` may move with the new level.
            if (manager_.decider_->should_traverse(child)) enter(child, std::move(then));
        }
        return levels_.empty();
    }

private:
    struct level {
        std::unique_ptr<trevo::treeutil::child_snapshot> snapshot; // in pieces
        std::vector<trevo::node> children;                        // at once
        std::size_t next = 0;
        std::size_t size() const noexcept { return snapshot ? snapshot->size() : children.size(); }
    };

    void enter(trevo::node const& parent, trevo::const_node_data_ptr then) {
        level& l = levels_.emplace_back();
        if (in_pieces_) {
            namespace tu = trevo::treeutil;
            if (!journal_) {
                // One journal of the whole document from the start, for the
                // groups entered later.
                journal_ = tu::child_journal::of_document(parent->get_document());
                then = parent->create_snapshot();
            }
            l.snapshot = std::make_unique<tu::child_snapshot>(parent, std::move(then), journal_);
            return;
        }
        std::vector<trevo::node_impl*> const owners = parent->children();
        l.children.assign(owners.begin(), owners.end());
    }

    bool below_location(trevo::node const& n) const {
        for (trevo::node_impl const* p = n->parent(); p; p = p->parent())
            if (p == location_.get()) return true;
        return false;
    }

    playlist_manager const& manager_;
    trevo::node location_;
    bool in_pieces_;
    std::shared_ptr<trevo::treeutil::child_journal const> journal_;
    std::vector<level> levels_;
};

element_node_walk::~element_node_walk() = default;

std::unique_ptr<element_node_walk> playlist_manager::walk_element_nodes(trevo::node const& location) {
    return std::make_unique<walk>(*this, location, true);
}

void playlist_manager::collect_element_nodes(trevo::node const& location, std::vector<trevo::node>& out) {
    walk(*this, location, false).step(out, std::chrono::steady_clock::time_point::max());
}

trevo::node playlist_manager::search_below(trevo::node const& parent, std::string const& id) {
    for (trevo::node const child : parent->children()) {
        // Only elements are elements: a text node never answers an id.
        if (is_element(child) && get_element_id(child) == id && is_selectable(child)) return child;
        if (decider_->should_traverse(child)) {
            if (trevo::node found = search_below(child, id)) return found;
        }
    }
    return trevo::node();
}

trevo::node playlist_manager::reached(trevo::node const& location, trevo::node const& n) const {
    // search_below finds it when it reaches it (every node between the
    // location and it entered) and takes it.
    if (!n || n == location || !is_element(n) || !is_selectable(n)) return trevo::node();
    for (trevo::node_impl* p = n->parent(); p; p = p->parent()) {
        if (p == location.get()) return n;
        if (!decider_->should_traverse(trevo::node(p))) return trevo::node();
    }
    return trevo::node();
}

namespace {

trevo::subtree_index* id_index(trevo::node const& location, std::string const& attribute) {
    return trevo::acquire_subtree_index(location, "_element_ids_by_" + attribute, id_keys(attribute));
}

// The index acquired again at each part: a change between two parts may
// have made it anew.
class index_building final : public find_preparation {
public:
    index_building(trevo::node location, std::string attribute)
        : location_(std::move(location)), attribute_(std::move(attribute)) {}
    bool step(std::chrono::steady_clock::time_point deadline) override {
        trevo::subtree_index* const index = id_index(location_, attribute_);
        if (!index) return true;
        if (io_) index->let_go_on(*io_);
        return index->build(deadline);
    }
    void let_go_on(boost::asio::io_context& io) override { io_ = &io; }

private:
    trevo::node location_;
    std::string attribute_;
    boost::asio::io_context* io_ = nullptr;
};

} // namespace

std::unique_ptr<find_preparation> element_manager::prepare_finds(trevo::node const&) {
    return finds_ready_at_once();
}

std::unique_ptr<find_preparation> playlist_manager::prepare_finds(trevo::node const& location) {
    if (std::string const* attribute = indexed_attribute())
        return std::make_unique<index_building>(location, *attribute);
    return element_manager::prepare_finds(location);
}

std::optional<std::vector<trevo::node>> playlist_manager::indexed_candidates(trevo::node const& location,
                                                                            std::string const& attribute,
                                                                            std::string const& id) {
    trevo::subtree_index* const index = id_index(location, attribute);
    if (!index) return std::nullopt;
    // Those that cannot wait for its parts read the rest now.
    index->build(std::chrono::steady_clock::time_point::max());
    std::vector<trevo::node> candidates = index->find(id);
    // The refs without an id of their own (the empty key) that give this
    // one, merged in document order: the first that holds is the walk's.
    // Only those are put in order, not every ref at every lookup.
    bool merged = false;
    for (trevo::node& r : index->find_in_any_order(std::string())) {
        if (get_element_id(r) != id) continue;
        candidates.push_back(std::move(r));
        merged = true;
    }
    if (merged) index->in_document_order(candidates);
    return candidates;
}

namespace {
// Without a resolver the id is the entry name: the "name" attribute.
std::string const entry_name = "name";
} // namespace

std::string const* playlist_manager::indexed_attribute() const {
    std::string const* const attribute = resolver_ ? resolver_->id_attribute() : &entry_name;
    // Entry names where the decider enters nothing or reads more than a
    // tag are found without one.
    if (attribute && *attribute == entry_name && enters_groups_ != true) return nullptr;
    return attribute;
}

std::optional<std::vector<trevo::node>> playlist_manager::candidates(trevo::node const& location,
                                                                     std::string const& id) {
    std::optional<trevo::node> const named = resolver_ ? resolver_->node_with_id(location, id) : std::nullopt;
    if (named) return std::vector<trevo::node>{*named};
    // Every element without the attribute has the empty id: the walk.
    if (id.empty()) return std::nullopt;
    if (std::string const* const attribute = indexed_attribute()) return indexed_candidates(location, *attribute, id);
    std::string const* const attribute = resolver_ ? resolver_->id_attribute() : &entry_name;
    // Entry names are unique among siblings: where nothing is entered the
    // one child of that name.
    if (attribute && *attribute == entry_name && enters_groups_ == false)
        return std::vector<trevo::node>{trevo::node(location->child(id))};
    return std::nullopt;
}

trevo::node playlist_manager::find_element_node(trevo::node const& location, std::string const& id) {
    std::optional<std::vector<trevo::node>> const found = candidates(location, id);
    if (!found) return search_below(location, id);
    for (trevo::node const& n : *found)
        if (trevo::node reached_node = reached(location, n)) return reached_node;
    return trevo::node();
}

trevo::node playlist_manager::search_forward(trevo::node const& from, std::string const& id) {
    // A loop rather than recursion upward, so a deep tree cannot exhaust
    // the stack on the climb.
    trevo::node current = from;
    while (current) {
        for (trevo::node s = current->next_sibling(); s; s = s->next_sibling()) {
            if (is_element(s) && get_element_id(s) == id && is_selectable(s)) return s;
            if (decider_->should_traverse(s)) {
                if (trevo::node found = search_below(s, id)) return found;
            }
        }
        trevo::node const parent = current->parent();
        if (!parent || !decider_->should_traverse(parent)) return trevo::node();
        current = parent;
    }
    return trevo::node();
}

trevo::node playlist_manager::next_element_node(trevo::node const& location, std::string const& id) {
    trevo::node const current = find_element_node(location, id);
    if (!current) throw element_collection_not_found("Could not find next element anymore for: " + id);
    current->set_attribute(iteration_mark, "1");
    return search_forward(current, id);
}

void playlist_manager::add_element_node(trevo::node const& location, trevo::node const& element) {
    location->insert_before(element, trevo::node());
}

std::vector<trevo::node> playlist_manager::nodes_with_id(trevo::node const& location, std::string const& id) {
    // Every node find_element_node can give: its candidates, else those of
    // the walk.
    std::vector<trevo::node> nodes;
    std::optional<std::vector<trevo::node>> found = candidates(location, id);
    if (!found) {
        collect_element_nodes(location, nodes);
        return nodes;
    }
    for (trevo::node& n : *found)
        if (reached(location, n)) nodes.push_back(std::move(n));
    return nodes;
}

void playlist_manager::remove_element_nodes(trevo::node const& location, std::string const& id) {
    std::vector<trevo::node> const nodes = nodes_with_id(location, id);
    for (trevo::node const& n : nodes) {
        if (get_element_id(n) != id) continue;
        if (trevo::node const parent = n->parent()) parent->remove_child(n);
    }
}

namespace {

// The merge of equal tags: the content, then the source's attributes
// (whatever the merge emptied that only the target had).
class merge_in_parts final : public element_change_in_parts {
public:
    merge_in_parts(trevo::node target, trevo::node source)
        : target_(std::move(target)), source_(std::move(source)), merge_(target_, source_) {}
    bool step(std::chrono::steady_clock::time_point deadline) override {
        if (!merge_.step(deadline)) return false;
        for (auto const& [name, value] : source_->plain_attributes()) target_->set_attribute(name, value);
        return true;
    }

private:
    trevo::node target_, source_;
    trevo::smart_replacement merge_;
};

} // namespace

std::unique_ptr<element_change_in_parts> playlist_manager::replace_element_node_in_parts(trevo::node const& location,
                                                                                         trevo::node const& target,
                                                                                         trevo::node const& source) {
    if (target->name() == source->name()) return std::make_unique<merge_in_parts>(target, source);
    return element_manager::replace_element_node_in_parts(location, target, source);
}

void playlist_manager::replace_element_node(trevo::node const&, trevo::node const& target, trevo::node const& source) {
    if (target->name() == source->name()) {
        merge_in_parts(target, source).step(std::chrono::steady_clock::time_point::max());
        return;
    }
    for (auto const& [name, value] : target->plain_attributes()) {
        if (source->get_attribute(name).empty()) source->set_attribute(name, value);
    }
    source->set_attribute("name", target->get_entry_name());
    trevo::node const parent = target->parent();
    // Without a parent the target is in no collection: nothing to replace.
    if (parent) parent->replace_child(target, source);
}

void playlist_manager::reset_iteration(trevo::node const& location) {
    for (trevo::node const child : location->children()) {
        // Text nodes carry no attributes.
        if (!is_element(child)) continue;
        if (!child->get_attribute(iteration_mark).empty()) child->set_attribute(iteration_mark, "");
        if (decider_->should_traverse(child)) reset_iteration(child);
    }
}

} // namespace tollary::plugin
