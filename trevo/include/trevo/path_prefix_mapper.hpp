#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "trevo/document.hpp"

namespace tollary::trevo {

class path_listener_base;

// The per-document registry of path listeners, stored on the document node
// as the named component "path_prefix_mapper". Keys are the listeners'
// paths with a trailing "/", so one range lookup finds the listeners of a
// path and of everything below it. Holds weak references only; runs under
// the document lock like every other tree service.
class path_prefix_mapper : public kerrow::body {
public:
    // A listener's key and its registration's number: registrations are
    // numbered from 1 in the order they are made, so equal keys keep that
    // order, and a registration of an instant can be told from a later one.
    struct key {
        std::string path;
        std::uint64_t number = 0;
    };
    struct key_order {
        using is_transparent = void;
        bool operator()(key const& a, key const& b) const {
            int const c = a.path.compare(b.path);
            return c < 0 || (c == 0 && a.number < b.number);
        }
        // A bare path stands for all its keys.
        bool operator()(key const& a, std::string_view b) const { return a.path < b; }
        bool operator()(std::string_view a, key const& b) const { return a < b.path; }
    };
    using registry = std::map<key, std::weak_ptr<path_listener_base>, key_order>;
    using position = registry::iterator;

    path_prefix_mapper() = default;
    // Listeners still connected are disconnected (they stay alive, unconnected).
    ~path_prefix_mapper() override;

    // Adds an entry under the listener's key; equal keys get one entry each.
    // `number`, when not 0 and not in use, is the registration's number (a
    // moved reference keeps its place); otherwise it gets the next one.
    position add_path_listener(std::shared_ptr<path_listener_base> const& l, std::uint64_t number = 0);
    // Erases the entry; the end position is ignored.
    void remove_path_listener(position p);
    std::uint64_t num_path_listeners() const { return entries_.size(); }

    // The listeners of `path` and of every path below it, in key order
    // (equal keys in order of registration); /a/b does not find /a/bc, and
    // "/" or "" finds all. An entry whose listener is gone throws
    // std::bad_weak_ptr.
    std::list<std::shared_ptr<path_listener_base>> get_all_listeners_with_prefix(std::string path) const;
    // The same, only those for which `test` holds; it sees the part of the
    // listener's path below `path` (empty for `path` itself; slashes may
    // lead and trail) before the listener is taken, so that a path with
    // thousands of listeners below it costs no handle for those left out.
    std::list<std::shared_ptr<path_listener_base>>
    listeners_with_prefix_where(std::string path, std::function<bool(std::string_view below)> const& test) const;
    // Of those, the ones an entry at `path` without children can hold: the
    // listeners of `path` itself and those whose path goes on with a step
    // that starts with "." (after any slashes), in key order. A few range
    // lookups, however many listeners lie below `path` (a namespace's root
    // made for its first element has every reference to the namespace below
    // it).
    std::list<std::shared_ptr<path_listener_base>> listeners_of_leaf(std::string path) const;
    // The listeners of `path` itself (with or without a trailing "/"), in
    // order of registration, as weak handles in one vector: a path that
    // thousands of listeners watch costs no handle or list node for each.
    std::vector<std::weak_ptr<path_listener_base>> weak_listeners_of(std::string path) const;
    // The number of the latest registration (0 before the first).
    std::uint64_t last_registration() const noexcept { return last_number_; }
    // The first listener of `path` itself whose registration's number is
    // above `after` and at most `until`, with that number: one lookup,
    // however many listeners the path has, so that the registrations of an
    // instant (`until` = last_registration() then) can be gone through one
    // at a time later, each still registered or not. {0, empty} when none.
    std::pair<std::uint64_t, std::weak_ptr<path_listener_base>> next_listener_of(std::string const& path,
                                                                                std::uint64_t after,
                                                                                std::uint64_t until) const;

private:
    registry entries_;
    std::uint64_t last_number_ = 0;
};

// Watches one absolute path of the document, whether or not an entry exists
// there. Always owned by a std::shared_ptr (connect needs it).
class path_listener_base : public std::enable_shared_from_this<path_listener_base> {
public:
    explicit path_listener_base(std::string const& path);
    // A copy has the same path but is not connected; assigning to a
    // connected listener disconnects it first (its registration is its own).
    path_listener_base(path_listener_base const& other);
    path_listener_base& operator=(path_listener_base const& other);
    virtual ~path_listener_base();

    // An entry now exists at the path.
    virtual void path_inserted() = 0;
    // The entry at the path, or one above it, went away.
    virtual void path_removed() = 0;

    std::string const& get_path() const noexcept { return path_; }
    bool is_connected() const noexcept { return mapper_ != nullptr; }

    // Leaves the mapper it is connected to, then registers with `mapper`
    // when the path is absolute and `mapper` is not null. connect(nullptr)
    // only disconnects. Throws std::bad_weak_ptr when the listener is not
    // owned by a std::shared_ptr.
    // `number`: as add_path_listener's.
    void connect(path_prefix_mapper* mapper, std::uint64_t number = 0);
    // The number of its registration, 0 when not connected.
    std::uint64_t registration_number() const noexcept { return mapper_ ? registration_->first.number : 0; }

private:
    friend class path_prefix_mapper;

    path_prefix_mapper::position registration_{};
    path_prefix_mapper* mapper_ = nullptr;
    std::string path_;
};

// The document node's component "path_prefix_mapper"; without one, writes
// "get_path_prefix_mapper() failed - no mapper found\n" to standard error
// and returns null.
path_prefix_mapper* get_path_prefix_mapper(document const& doc);

} // namespace tollary::trevo
