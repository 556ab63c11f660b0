#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"

namespace tollary::schedule {

class atom_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a component's user hears when its atom loses the component.
class atom_observer {
public:
    atom_observer() = default;
    atom_observer(atom_observer const&) = default;
    atom_observer& operator=(atom_observer const&) = default;
    virtual ~atom_observer();

    // Another atom took the component over; its use starts at `when`.
    virtual void taken_over_at(moment when) = 0;
    // The atom was replaced by one without a component of this name.
    virtual void released() = 0;
};

// Arbitrates named components between atoms: groups of items that go on
// air together. An atom lives as the handler data of its atom item; the
// atom of any item is the one of the item itself or of its nearest
// ancestor that has one. Whoever uses a name last owns it; the atom that
// owned it before is told and deactivated.
//
// Runs on the engine thread under the document lock; no lock of its own.
// Observers are called and items deactivated in the middle of an
// operation: the records being worked on are taken out or copied first,
// so a call back into the resolver from there sees a consistent atom.
class atom_conflict_resolver {
public:
    class atom : public kerrow::body {
    public:
        struct component {
            weak_item component_item;
            std::string name;
            moment when;
            std::shared_ptr<atom_observer> observer; // set once activated
        };

        explicit atom(item const& atom_item) : atom_item(atom_item) {}

        std::vector<component> components; // in the order prepared
        weak_item atom_item;
    };

    explicit atom_conflict_resolver(kerrow::logger_ptr logger);
    atom_conflict_resolver(atom_conflict_resolver const&);
    atom_conflict_resolver(atom_conflict_resolver&&) noexcept;
    atom_conflict_resolver& operator=(atom_conflict_resolver const&);
    atom_conflict_resolver& operator=(atom_conflict_resolver&&) noexcept;
    ~atom_conflict_resolver();

    // Makes sure the item belongs to an atom (a new one on the item when
    // neither it nor an ancestor has one; it replaces the item's data).
    void prepare_atom(item i);
    // Registers the item as a component of its atom. atom_error when the
    // item is registered already.
    void prepare_component(item i, std::string const& name, moment const& when);
    // The item's atom takes over every name it has prepared.
    void use_atom(item i);
    // As use_atom, then activates the item's component with the observer.
    // atom_error when the item has no component or it is active already;
    // the names stay taken over.
    void use_component(item i, std::shared_ptr<atom_observer> const& observer);
    // The item's atom takes over only the item's own component name; only
    // the previous owner's active records of that name end.
    void steal_component(item i, std::shared_ptr<atom_observer> const& observer);
    // Forgets every component record of the item, telling nobody.
    void remove_dead_component(item i);
    // The atom item of the item's atom; null without atom or when it is gone.
    item get_atom_item(item i);

private:
    std::shared_ptr<atom> get_atom(item i) const;
    std::shared_ptr<atom> acquire_atom(item i);
    std::shared_ptr<atom> get_active_atom(std::string const& name) const;
    void internal_use_component(item i, std::shared_ptr<atom_observer> const* observer);
    void set_component_owner(std::string const& name, std::shared_ptr<atom> const& owner);
    void activate_component(std::shared_ptr<atom> const& a, item const& i,
                            std::shared_ptr<atom_observer> const& observer);
    void log_not_prepared() const;

    std::map<std::string, weak_item> owners_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::schedule
