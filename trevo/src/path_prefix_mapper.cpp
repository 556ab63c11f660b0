/*
 * Keeps path listeners in a map ordered by path and registration number, so that those at or below
 * a path form one run of keys. A listener registers itself through connect and keeps the position
 * it was given, while the map holds it weakly. Whichever goes first undoes the link: a dying
 * listener erases its entry, a dying mapper clears the listener's pointer. The prefix lookups
 * return shared pointers, which keep the listeners alive while the caller goes through them.
 */
#include "trevo/path_prefix_mapper.hpp"

#include <iostream>

namespace tollary::trevo {

namespace {
// The closing slash makes a prefix match whole steps: "/a/b" becomes "/a/b/", which "/a/bc/" does
// not start with. An empty path becomes "/".
std::string key_of(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}
} // namespace

// ---------------------------------------------------------------------------
// path_prefix_mapper

path_prefix_mapper::~path_prefix_mapper() {
    // A listener that outlives its mapper must not reach back into it.
    for (auto& [key, weak] : entries_)
        if (std::shared_ptr<path_listener_base> l = weak.lock()) l->mapper_ = nullptr;
}

path_prefix_mapper::position path_prefix_mapper::add_path_listener(std::shared_ptr<path_listener_base> const& l,
                                                                  std::uint64_t number) {
    std::string path = key_of(l->get_path());
    // A former number gives the listener its old place among those of the same path: with 3 it
    // comes before one numbered 5. If that key is taken, it gets the next new number.
    if (number != 0 && number <= last_number_) {
        auto [at, added] = entries_.try_emplace(key{path, number}, l);
        if (added) return at;
    }
    return entries_.try_emplace(key{std::move(path), ++last_number_}, l).first;
}

void path_prefix_mapper::remove_path_listener(position p) {
    if (p != entries_.end()) entries_.erase(p);
}

std::list<std::shared_ptr<path_listener_base>>
path_prefix_mapper::get_all_listeners_with_prefix(std::string path) const {
    std::string const low = key_of(std::move(path));
    std::string high = low;
    ++high.back(); // the trailing "/" becomes "0": just past every key below
    std::list<std::shared_ptr<path_listener_base>> found;
    for (auto it = entries_.lower_bound(low), end = entries_.lower_bound(high); it != end; ++it)
        found.emplace_back(it->second); // throws std::bad_weak_ptr for a listener that is gone
    return found;
}

// The test gets the rest of the key: for "/a/b" that is "c/" for a listener of "/a/b/c" and
// nothing for one of "/a/b" itself. It must not remove entries, since the loop stands on one.
std::list<std::shared_ptr<path_listener_base>>
path_prefix_mapper::listeners_with_prefix_where(std::string path,
                                                std::function<bool(std::string_view below)> const& test) const {
    std::string const low = key_of(std::move(path));
    std::string high = low;
    ++high.back();
    std::list<std::shared_ptr<path_listener_base>> found;
    for (auto it = entries_.lower_bound(low), end = entries_.lower_bound(high); it != end; ++it)
        if (test(std::string_view(it->first.path).substr(low.size()))) found.emplace_back(it->second);
    return found;
}

std::list<std::shared_ptr<path_listener_base>> path_prefix_mapper::listeners_of_leaf(std::string path) const {
    std::list<std::shared_ptr<path_listener_base>> found;
    // Keys are `low` followed by slashes and then nothing or a "." step:
    // for each run of slashes, its own key, then the keys going on with ".",
    // then those with one more slash (key order: '.' sorts before '/').
    for (std::string low = key_of(std::move(path));; low += '/') {
        std::string dot = low + '.', past_dot = low + '/';
        for (auto it = entries_.lower_bound(low), end = entries_.upper_bound(low); it != end; ++it)
            found.emplace_back(it->second);
        for (auto it = entries_.lower_bound(dot), end = entries_.lower_bound(past_dot); it != end; ++it)
            found.emplace_back(it->second);
        // The jump goes past the dot keys. For "/a/b" it may land on "/a/b/c/", which does not
        // start with "/a/b//": no longer run of slashes is left, and the loop ends without
        // visiting the ordinary keys below.
        auto const more = entries_.lower_bound(past_dot);
        if (more == entries_.end() || more->first.path.compare(0, past_dot.size(), past_dot) != 0) return found;
    }
}

std::vector<std::weak_ptr<path_listener_base>> path_prefix_mapper::weak_listeners_of(std::string path) const {
    auto const [from, to] = entries_.equal_range(key_of(std::move(path)));
    std::vector<std::weak_ptr<path_listener_base>> found;
    found.reserve(static_cast<std::size_t>(std::distance(from, to)));
    for (auto it = from; it != to; ++it) found.push_back(it->second);
    return found;
}

// A cursor over one path's listeners, `after` excluded and `until` included: with numbers 2, 5 and
// 9, after 3 until 7 gives 5, and after 5 gives an empty pair.
std::pair<std::uint64_t, std::weak_ptr<path_listener_base>>
path_prefix_mapper::next_listener_of(std::string const& path, std::uint64_t after, std::uint64_t until) const {
    // Also keeps after + 1 from wrapping, as the largest number is at or past any `until`.
    if (after >= until) return {};
    key const from{key_of(path), after + 1};
    auto const it = entries_.lower_bound(from);
    if (it == entries_.end() || it->first.path != from.path || it->first.number > until) return {};
    return {it->first.number, it->second};
}

// ---------------------------------------------------------------------------
// path_listener_base

path_listener_base::path_listener_base(std::string const& path) : path_(path) {}

path_listener_base::path_listener_base(path_listener_base const& other)
    : std::enable_shared_from_this<path_listener_base>(other), path_(other.path_) {}

path_listener_base& path_listener_base::operator=(path_listener_base const& other) {
    if (this != &other) {
        connect(nullptr); // its key was made from the old path
        path_ = other.path_;
    }
    return *this;
}

// A null mapper makes connect return before shared_from_this, which would throw in a destructor.
path_listener_base::~path_listener_base() { connect(nullptr); }

void path_listener_base::connect(path_prefix_mapper* mapper, std::uint64_t number) {
    if (mapper_) {
        mapper_->remove_path_listener(registration_);
        mapper_ = nullptr;
        registration_ = {};
    }
    // A listener of a relative path stays unconnected, without an error.
    if (path_.empty() || path_.front() != '/') return;
    if (!mapper) return;
    std::shared_ptr<path_listener_base> self = shared_from_this(); // before any state changes
    registration_ = mapper->add_path_listener(self, number);
    mapper_ = mapper;
}

// ---------------------------------------------------------------------------

path_prefix_mapper* get_path_prefix_mapper(document const& doc) {
    if (doc) {
        if (auto* mapper = dynamic_cast<path_prefix_mapper*>(doc->get_component("path_prefix_mapper")))
            return mapper;
    }
    std::cerr << "get_path_prefix_mapper() failed - no mapper found\n";
    return nullptr;
}

} // namespace tollary::trevo
