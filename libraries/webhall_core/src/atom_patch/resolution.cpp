// Resolving atom-patch entry ids and destinations on a collection node,
// the insert and reorder edits, and the atomid index.

#include "webhall_core/atom_patch.hpp"

#include "element_library/element_filter.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "webhall_core/announce_element.hpp"

#include <unordered_map>

namespace tollary::plugin::webhall::atom_patch {
namespace {

// Resolves parsed entry ids and destinations to nodes of a collection and carries out the insert
// and reorder edits. Lookups by atomid use an index that is built at the first request, stored on
// the collection as a component and updated by tree notifications. A destination becomes the child
// to insert before, with a null node standing for the end. Reordering first decides whether
// anything has to move and then places one child at a time, so that it can stop at a deadline and
// go on later.
const char* const INDEX_COMPONENT = "_atomid_listener";
const char* const ATOMID = "atomid";

// The children of one collection by "atomid", kept current by the tree's
// notifications. The collection owns it as a component.
class id_attribute_listener : public trevo::read_only_listener, public kerrow::body {
public:
    explicit id_attribute_listener(std::string attribute) : attribute_(std::move(attribute)) {}

    // Children without the attribute are left out, so looking up an empty value finds nothing.
    void index(const trevo::node& child) {
        auto value = child->get_attribute(attribute_);
        if (!value.empty())
            by_value_.emplace(value, child); // the first indexed stays
    }
    void forget(const std::string& value, const trevo::node& child) {
        // Only the child's own entry goes: a second child with the same
        // value never unlists the first.
        auto it = by_value_.find(value);
        if (it != by_value_.end() && it->second == child)
            by_value_.erase(it);
    }
    trevo::node find(const std::string& value) const {
        auto it = by_value_.find(value);
        return it == by_value_.end() ? trevo::node() : it->second;
    }

    void child_inserted(const trevo::node&, const trevo::node& child) override { index(child); }
    void child_removed(const trevo::node&, const trevo::node& child, const trevo::node&) override {
        forget(child->get_attribute(attribute_), child);
    }
    // Tracked too, so that a replaced child is neither found nor kept.
    void child_replaced(const trevo::node&, const trevo::node& old_child, const trevo::node& new_child,
                        const trevo::node&) override {
        forget(old_child->get_attribute(attribute_), old_child);
        index(new_child);
    }
    void child_moved(const trevo::node&, const trevo::node& child, const trevo::node&, const std::string&,
                     const trevo::node&) override {
        index(child);
    }
    void child_moved_away(const trevo::node&, const trevo::node& child, const trevo::node&, const std::string&,
                          const trevo::node&) override {
        forget(child->get_attribute(attribute_), child);
    }
    // The child already carries its new value, so the old entry can be found only by old_value. It
    // goes first, then the child is listed under what it holds now.
    void attribute_changed(const trevo::node& n, const std::string& name, const std::string& old_value,
                           const std::string&) override {
        if (name != attribute_)
            return;
        forget(old_value, n);
        index(n);
    }

private:
    std::string attribute_;
    std::unordered_map<std::string, trevo::node> by_value_;
};

// The first call scans all children; later ones find the component and return at once. The
// listener is registered by bare pointer, and the component keeps it alive.
id_attribute_listener& acquire_atomid_index(const trevo::node& collection) {
    if (auto existing = dynamic_cast<id_attribute_listener*>(collection->get_component(INDEX_COMPONENT)))
        return *existing;
    auto index = std::make_shared<id_attribute_listener>(ATOMID);
    for (trevo::node c = collection->first_child(); c; c = c->next_sibling())
        index->index(c);
    collection->add_child_listener(index.get());
    // Taken before index is moved from. Moving the shared_ptr leaves the object where it is, so
    // the reference stays valid.
    auto& ref = *index;
    collection->set_component(INDEX_COMPONENT, std::move(index));
    return ref;
}

// The URI path is a kind segment followed by the entry's path in the document:
// "/element_collection/a/b" splits at index 19 into "/element_collection" and "/a/b".
trevo::node resolve_url_entry(const trevo::node& collection, const std::string& value) {
    const std::string id = "url:" + value;
    const std::string path = kerrow::net::URI(value).get_path();
    // Searching from 1 skips the leading slash. A path with no second slash names no entry and
    // counts as not existing.
    auto slash = path.find('/', 1);
    if (path.empty() || slash == std::string::npos)
        throw not_exist_entry(id);
    const std::string segment = path.substr(0, slash);
    trevo::node n = trevo::treeutil::get_entry(collection->get_document().as_node(), path.substr(slash));
    if (!n)
        throw not_exist_entry(id);
    // Only direct children qualify; a node deeper down or in another collection gets its own
    // error.
    if (trevo::node(n->parent()) != collection)
        throw not_in_collection_entry(id);
    // The segment must fit the node found: a plain group is addressed through
    // hierarchy_collection, anything else through element_collection. The right path under the
    // wrong segment does not resolve.
    if (segment != (is_plain_group(n) ? "/hierarchy_collection" : "/element_collection"))
        throw not_exist_entry(id);
    return n;
}

trevo::node resolve_atomid_entry(const trevo::node& collection, const std::string& value) {
    auto n = find_entry_by_atomid(collection, value);
    if (!n)
        throw not_exist_entry("atomid:" + value);
    return n;
}

// For ids that name a present child. An inline atom:entry ends in the default case, as it refers
// to nothing in the collection.
trevo::node resolve_existing_entry(const trevo::node& collection, const entry_id& id) {
    switch (id.type) {
    case entry_id_type::url:
        return resolve_url_entry(collection, id.value);
    case entry_id_type::atomid:
        return resolve_atomid_entry(collection, id.value);
    default:
        throw unsupported_identity(entry_id_type_name(id.type));
    }
}

// Adds the id's type and value to the message. Being noreturn, it lets the resolve_entry methods
// end in a catch block without a return.
[[noreturn]] void rethrow_for_entries(const resolve_entry_error& e, const entry_id& id) {
    throw resolve_entry_error("Unable to resolve <entries> due to \"" + std::string(e.what()) + "\".\nError at <" +
                                  entry_id_type_name(id.type) + "> with value: \"" + id.value + "\".",
                              "");
}

// top and bottom need no reference, so the returned node is null for them; only before and after
// look one up, and a failure there is reworded to name the destination.
resolved_destination locate_destination(const trevo::node& collection, const destination& d) {
    auto p = static_cast<int>(d.position);
    if (p < 1 || p > 4)
        return {trevo::node(), position::none};
    if (d.position == position::top || d.position == position::bottom)
        return {trevo::node(), d.position};
    try {
        return {resolve_existing_entry(collection, d.reference), d.position};
    } catch (const resolve_entry_error& e) {
        throw resolve_entry_error("Unable to resolve <destination> due to \"" + std::string(e.what()) + "\"", "");
    }
}

// Gives the child to insert before. Null means the end, which covers bottom, none, an empty
// collection and "after" the last child.
trevo::node insertion_point(const trevo::node& collection, const resolved_destination& where) {
    switch (where.position) {
    case position::top:
        return collection->first_child();
    case position::before:
        return where.reference;
    case position::after:
        return where.reference ? trevo::node(where.reference->next_sibling()) : trevo::node();
    default:
        return trevo::node();
    }
}

// Walks the collection rather than the set, so the result is in document order and set members
// that are not children drop out.
std::vector<trevo::node> children_in_set(const trevo::node& collection, const node_set& set) {
    std::vector<trevo::node> out;
    for (trevo::node c = collection->first_child(); c; c = c->next_sibling())
        if (set.count(c))
            out.push_back(c);
    return out;
}

} // namespace

// Accepts only inline entries, the reverse of reorder_entry_resolver, and has the factory build a
// node from the XML text.
trevo::node insert_entry_resolver::resolve_entry(const entry_id& id) {
    try {
        if (id.type != entry_id_type::atom_entry)
            throw unsupported_identity(entry_id_type_name(id.type));
        return factory_(id.value);
    } catch (const resolve_entry_error& e) {
        rethrow_for_entries(e, id);
    }
}

resolved_destination insert_entry_resolver::resolve_destination(const destination& d) {
    return locate_destination(collection_, d);
}

trevo::node reorder_entry_resolver::resolve_entry(const entry_id& id) {
    try {
        return resolve_existing_entry(collection_, id);
    } catch (const resolve_entry_error& e) {
        rethrow_for_entries(e, id);
    }
}

resolved_destination reorder_entry_resolver::resolve_destination(const destination& d) {
    return locate_destination(collection_, d);
}

trevo::node find_entry_by_atomid(const trevo::node& collection, const std::string& atomid) {
    return acquire_atomid_index(collection).find(atomid);
}

void insert_entry(const trevo::node& collection, const resolved_destination& where, const trevo::node& entry,
                  const std::function<void(trevo::node&)>& prepare) {
    trevo::node point = insertion_point(collection, where);
    trevo::node placed = entry;
    // prepare gets the node by reference and may put another in its place, so everything after it
    // uses placed, not entry.
    if (prepare)
        prepare(placed);
    notify_element_change(
        collection->get_document(),
        [&] {
            // Skipped when the node is already the insertion point, as it cannot go before itself.
            if (placed != point)
                collection->insert_before(placed, point);
            return trevo::treeutil::path(placed);
        },
        [] { return true; });
    touch_ancestors(collection);
}

// With the latest possible deadline, step has no reason to stop early and the whole reorder is
// done in one go.
bool reorder_entries(const trevo::node& collection, const resolved_destination& where, const node_set& sources) {
    piecewise_reorder reorder(collection, where, sources);
    while (!reorder.step(std::chrono::steady_clock::time_point::max())) {
    }
    return reorder.changed();
}

// Only plans the move; step makes the edits. The early returns leave before changed_ and left_ are
// set, so they mark nothing as changed.
piecewise_reorder::piecewise_reorder(trevo::node collection, const resolved_destination& where, const node_set& sources)
    : collection_(std::move(collection)) {
    if (sources.empty())
        return;
    target_ = insertion_point(collection_, where);
    auto pos = where.position;
    // A reference that is itself among the moved children gives no fixed place to move to, so
    // nothing is done.
    if ((pos == position::before || pos == position::after || pos == position::none) && where.reference &&
        sources.count(where.reference))
        return;
    moving_ = children_in_set(collection_, sources);
    if (moving_.empty())
        return;
    // First test: does the last moved child already stand right before the target? In A B C D,
    // moving B and C before D, it does. A target that is itself a source is left to the next test.
    bool move = !sources.count(target_) && trevo::node(moving_.back()->next_sibling()) != target_;
    if (!move) {
        // Second test: a gap between the moved children also calls for a move. With A and C to the
        // top of A B C, A is followed by B, not C, so the children have to be gathered.
        for (std::size_t i = 0; i + 1 < moving_.size() && !move; ++i)
            move = trevo::node(moving_[i]->next_sibling()) != moving_[i + 1];
        if (!move)
            return;
    }
    changed_ = true;
    left_ = moving_.size();
}

// Places the children from last to first, each before the one placed just earlier, which keeps
// their order. Moving A and C to the end of A B C D gives A B D C, then B D A C. Returns false
// while work remains, and the next call goes on from left_.
bool piecewise_reorder::step(std::chrono::steady_clock::time_point deadline) {
    auto const in_collection = [this](const trevo::node& n) {
        return n && trevo::node(n->parent()) == collection_;
    };
    while (left_ > 0) {
        // The last one placed, else the target; one that left meanwhile
        // gives way to the next placed after it (the end when none is).
        trevo::node cur;
        // Looked up afresh for each child, because the tree may have changed between calls.
        for (std::size_t i = left_; i < moving_.size() && !cur; ++i)
            if (in_collection(moving_[i]))
                cur = moving_[i];
        if (!cur && in_collection(target_))
            cur = target_;
        const trevo::node& next = moving_[--left_];
        // A child that has left the collection is skipped, not brought back.
        if (in_collection(next) && next != cur)
            collection_->insert_before(next, cur);
        // Tested after a placement, so even a call with an expired deadline moves on by one child.
        // With none left it is not tested, and the closing work below runs in the same call.
        if (left_ > 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    if (changed_ && !moving_.empty()) {
        touch_ancestors(collection_);
        // Emptying the list keeps a further call from touching the ancestors again.
        moving_.clear();
    }
    return true;
}

} // namespace tollary::plugin::webhall::atom_patch
