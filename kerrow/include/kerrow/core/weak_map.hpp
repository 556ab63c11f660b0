#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kerrow {

template <class T, class Key>
class weak_map;

// Deleter of the objects a weak_map hands out: when the last holder lets
// go it removes the object's key from the map (when the map still exists
// and the key still names this object), then destroys the object.
template <class T, class Key = std::string>
class weak_deleter {
public:
    weak_deleter(Key key, std::weak_ptr<weak_map<T, Key>> map) : key_(std::move(key)), map_(std::move(map)) {}

    void operator()(T* object) const {
        if (auto map = map_.lock()) map->forget(key_);
        delete object;
    }

    Key const& key() const noexcept { return key_; }

private:
    Key key_;
    std::weak_ptr<weak_map<T, Key>> map_;
};

// A registry that finds objects by key while somebody holds them, without
// holding them itself: an ordered map from key to weak pointer. Objects
// made through it carry a weak_deleter, so a key always names a living
// object (except while that object is being released). Create it with
// create(): the deleters refer to it through a weak pointer, and objects
// that outlive the map no longer touch it.
//
// Safe for use from several threads; the factory and visitor run without
// the map's lock held, so they may use the map themselves.
template <class T, class Key = std::string>
class weak_map : public std::enable_shared_from_this<weak_map<T, Key>> {
    struct private_tag {};

public:
    using key_type = Key;
    using pointer = std::shared_ptr<T>;

    explicit weak_map(private_tag) {}
    weak_map(weak_map const&) = delete;
    weak_map& operator=(weak_map const&) = delete;

    static std::shared_ptr<weak_map> create() { return std::make_shared<weak_map>(private_tag{}); }

    // The living object of the key, or empty.
    pointer find(Key const& key) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        return it == entries_.end() ? pointer() : it->second.lock();
    }

    // The living object of the key; when there is none, `make()` (giving a
    // std::unique_ptr<T>) builds one, which is registered under the key. An
    // entry whose object is being released is replaced by the new one.
    template <class Factory>
    pointer acquire(Key const& key, Factory&& make) {
        if (pointer existing = find(key)) return existing;
        std::unique_ptr<T> made = std::forward<Factory>(make)();
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end())
            if (pointer raced = it->second.lock()) return raced; // made by another thread meanwhile
        pointer p(made.release(), weak_deleter<T, Key>(key, this->weak_from_this()));
        entries_.insert_or_assign(key, p);
        return p;
    }

    // Calls f(key, object) for every living object, in key order. The
    // objects are held during the walk.
    void for_each(std::function<void(Key const&, pointer const&)> const& f) const {
        std::vector<std::pair<Key, pointer>> living;
        {
            std::lock_guard lock(mutex_);
            for (auto const& [key, weak] : entries_)
                if (pointer p = weak.lock()) living.emplace_back(key, std::move(p));
        }
        for (auto const& [key, p] : living) f(key, p);
    }

    // Number of keys (objects being released may still count).
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    bool contains(Key const& key) const { return find(key) != nullptr; }

private:
    friend class weak_deleter<T, Key>;

    // Removes the key unless it already names a newer, living object.
    void forget(Key const& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.expired()) entries_.erase(it);
    }

    mutable std::mutex mutex_;
    std::map<Key, std::weak_ptr<T>> entries_;
};

} // namespace kerrow
