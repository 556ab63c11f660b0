#pragma once
// The identity of one run of an element: every atom made from the same
// live item shares one atom id. Made, copied and destroyed on the engine
// thread only (the registry and the key set are process-wide and not locked).

#include "sequencer/item.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::lanewatch {

class atom_id {
public:
    atom_id() = default;
    // Draws a fresh 10-letter key, unique among the keys alive.
    explicit atom_id(std::string path);

    std::string const& path() const { return path_; }
    // Empty for a default id.
    std::string key() const { return key_ ? *key_ : std::string(); }

    friend bool operator==(atom_id const& a, atom_id const& b) { return a.key_ == b.key_; }

private:
    std::string path_;
    std::shared_ptr<std::string const> key_;
};

class atom {
public:
    atom() = default;
    // Shares the id of a live atom of the same item, else makes one from the
    // tree path of the item's element.
    explicit atom(schedule::item const& item);
    atom(atom const& other);
    atom(atom&& other) noexcept;
    atom& operator=(atom const& other);
    atom& operator=(atom&& other) noexcept;
    ~atom();

    explicit operator bool() const { return id_ != nullptr; }
    // Only on a non-empty atom.
    atom_id const& get_id() const { return *id_; }
    std::shared_ptr<atom_id const> const& id_pointer() const { return id_; }
    schedule::weak_item const& item() const { return item_; }

private:
    void enrol();
    void withdraw();

    std::shared_ptr<atom_id const> id_;
    schedule::weak_item item_;
};

} // namespace tollary::plugin::lanewatch
