/*
 * Decides which atom, a group of component records shared by an item and the items below it, holds
 * each component name. Items are prepared first, which finds or creates the atom and adds records;
 * using an item then takes over all names of its atom, ends the atoms that held them and attaches
 * the observer to the item's record. Stealing takes a single name and leaves the other atom's
 * remaining records in place. Atoms live in the actor data of their items, while the owner table
 * refers to items weakly, so a vanished item counts as no owner.
 */
#include "sequencer/atom_conflict_resolver.hpp"

#include <optional>
#include <set>
#include <utility>

namespace tollary::schedule {

namespace {

using atom = atom_conflict_resolver::atom;

bool is_of(atom::component const& record, item const& i) { return record.component_item.lock() == i; }

// The earliest moment among the records of `name` (the first one on a tie).
std::optional<moment> earliest_moment(atom const& a, std::string const& name) {
    std::optional<moment> earliest;
    // Only the system() times are compared. Records of the name at 12, 8 and 8 give the first 8; a
    // name without records gives an empty result, which give_way turns into released().
    for (atom::component const& c : a.components)
        if (c.name == name && (!earliest || c.when.system() < earliest->system())) earliest = c.when;
    return earliest;
}

// `yielding` gives way to `taking`: every active record hears when its
// successor starts, or that it has none; then the atom item ends. The
// records are copied first, so callbacks may change the atoms.
void give_way(std::shared_ptr<atom> const& yielding, std::shared_ptr<atom> const& taking) {
    std::vector<atom::component> const records = yielding->components;
    // If the yielding atom has active records for A and B, and the taking one has A at 14 and 10,
    // A's observer hears 10 and B's hears that it is released. A record without an observer was
    // prepared but is not in use, so there is nobody to tell.
    for (atom::component const& r : records) {
        if (!r.observer) continue;
        if (std::optional<moment> successor = earliest_moment(*taking, r.name))
            r.observer->taken_over_at(*successor);
        else
            r.observer->released();
    }
    if (item a = yielding->atom_item.lock()) a.deactivate();
}

} // namespace

atom_observer::~atom_observer() = default;

atom_conflict_resolver::atom_conflict_resolver(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}
atom_conflict_resolver::atom_conflict_resolver(atom_conflict_resolver const&) = default;
atom_conflict_resolver::atom_conflict_resolver(atom_conflict_resolver&&) noexcept = default;
atom_conflict_resolver& atom_conflict_resolver::operator=(atom_conflict_resolver const&) = default;
atom_conflict_resolver& atom_conflict_resolver::operator=(atom_conflict_resolver&&) noexcept = default;
atom_conflict_resolver::~atom_conflict_resolver() = default;

// -- finding atoms -----------------------------------------------------------

std::shared_ptr<atom> atom_conflict_resolver::get_atom(item i) const {
    // The search starts at the item itself and climbs, so the nearest atom wins and items below a
    // prepared ancestor share its atom.
    for (item at = std::move(i); at; at = at.parent())
        if (auto a = at.get_actor_data<atom>()) return a;
    return nullptr;
}

std::shared_ptr<atom> atom_conflict_resolver::acquire_atom(item i) {
    if (auto a = get_atom(i)) return a;
    // Without an atom on the way up, the item becomes the root of a new one. The order of
    // preparation matters: a parent prepared before its children gives them one common atom, while
    // children prepared first get one each.
    auto a = std::make_shared<atom>(i);
    i.set_actor_data(a);
    return a;
}

std::shared_ptr<atom> atom_conflict_resolver::get_active_atom(std::string const& name) const {
    auto it = owners_.find(name);
    if (it == owners_.end()) return nullptr;
    item owner = it->second.lock();
    return owner ? get_atom(owner) : nullptr;
}

void atom_conflict_resolver::set_component_owner(std::string const& name, std::shared_ptr<atom> const& owner) {
    owners_[name] = owner->atom_item;
}

void atom_conflict_resolver::log_not_prepared() const {
    if (logger_ && logger_->should_log(20))
        logger_->stream(20) << "Attempted to use component that was not prepared.\n";
}

// -- operations --------------------------------------------------------------

void atom_conflict_resolver::prepare_atom(item i) { acquire_atom(std::move(i)); }

void atom_conflict_resolver::prepare_component(item i, std::string const& name, moment const& when) {
    std::shared_ptr<atom> a = acquire_atom(i);
    // An item has at most one record per atom, whatever the name, because activation and removal
    // find a record by its item alone. The new record starts with a null observer, which marks it
    // as not yet in use.
    for (atom::component const& r : a->components)
        if (is_of(r, i)) throw atom_error("Attempted to add item twice for component '" + r.name + "'.");
    a->components.push_back(atom::component{weak_item(i), name, when, nullptr});
}

// The null pointer means that no record is activated: the atom only takes over its names.
void atom_conflict_resolver::use_atom(item i) { internal_use_component(std::move(i), nullptr); }

void atom_conflict_resolver::use_component(item i, std::shared_ptr<atom_observer> const& observer) {
    internal_use_component(std::move(i), &observer);
}

void atom_conflict_resolver::internal_use_component(item i, std::shared_ptr<atom_observer> const* observer) {
    std::shared_ptr<atom> taking = get_atom(i);
    if (!taking) {
        log_not_prepared();
        return;
    }
    // The names are collected before any handover, since callbacks may change the records while
    // the loop runs. The set also makes two records of one name cause a single handover.
    std::set<std::string> names;
    for (atom::component const& r : taking->components) names.insert(r.name);
    for (std::string const& name : names) {
        std::shared_ptr<atom> owner = get_active_atom(name);
        if (owner && owner != taking) give_way(owner, taking);
        // Ownership moves after the old atom has given way, so until then a lookup of the name
        // from a callback still finds the old owner.
        set_component_owner(name, taking);
    }
    if (observer) activate_component(taking, i, *observer);
}

void atom_conflict_resolver::steal_component(item i, std::shared_ptr<atom_observer> const& observer) {
    std::shared_ptr<atom> taking = get_atom(i);
    if (!taking) {
        log_not_prepared();
        return;
    }
    // A copy rather than a pointer into the list: its moment is still needed after callbacks that
    // may have changed the records.
    std::optional<atom::component> own;
    for (atom::component const& r : taking->components)
        if (is_of(r, i)) {
            own = r;
            break;
        }
    std::string const name = own ? own->name : std::string();

    std::shared_ptr<atom> owner = get_active_atom(name);
    if (own && owner && owner != taking) {
        // Only the owner's active records of this name end; they leave its
        // list before anybody is told, so callbacks find the atom settled.
        std::vector<atom::component> ended, kept;
        // Records of this name that were only prepared stay with the owner, as do all records of
        // other names.
        for (atom::component& r : owner->components) (r.name == name && r.observer ? ended : kept).push_back(std::move(r));
        owner->components = std::move(kept);
        for (atom::component& r : ended) {
            // The successor's moment is that of the stealing item itself, not the earliest of its
            // atom as in give_way.
            r.observer->taken_over_at(own->when);
            if (item it = r.component_item.lock()) it.deactivate();
            r.observer.reset();
        }
    }
    set_component_owner(name, taking);
    activate_component(taking, i, observer);
}

void atom_conflict_resolver::activate_component(std::shared_ptr<atom> const& a, item const& i,
                                                std::shared_ptr<atom_observer> const& observer) {
    auto& records = a->components;
    std::size_t found = 0;
    while (found < records.size() && !is_of(records[found], i)) ++found;
    if (found == records.size()) throw atom_error("Attempted to use component that was not prepared.");
    if (records[found].observer)
        throw atom_error("Attempted to activate item twice for component '" + records[found].name + "'.");
    records[found].observer = observer;

    // Earlier users of the same name in this atom end. Their observers are
    // cleared before the items go, and released only afterwards.
    std::string const name = records[found].name;
    // These items and observers outlive the loop on purpose: deactivating an item inside it could
    // change the list being walked. The superseded observers get no call, neither taken_over_at
    // nor released, because the name stays within the same atom.
    std::vector<item> superseded;
    std::vector<std::shared_ptr<atom_observer>> dropped;
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (k == found || records[k].name != name || !records[k].observer) continue;
        if (item it = records[k].component_item.lock()) {
            superseded.push_back(std::move(it));
            dropped.push_back(std::move(records[k].observer));
            records[k].observer.reset();
        }
    }
    for (item const& it : superseded) it.deactivate();
}

void atom_conflict_resolver::remove_dead_component(item i) {
    std::shared_ptr<atom> a = get_atom(i);
    if (!a) return;
    std::vector<atom::component> kept, removed;
    // The removed records, and with them their observers, are destroyed on return, when the atom's
    // list is already complete again.
    for (atom::component& r : a->components) (is_of(r, i) ? removed : kept).push_back(std::move(r));
    a->components = std::move(kept);
}

item atom_conflict_resolver::get_atom_item(item i) {
    std::shared_ptr<atom> a = get_atom(std::move(i));
    return a ? a->atom_item.lock() : item();
}

} // namespace tollary::schedule
