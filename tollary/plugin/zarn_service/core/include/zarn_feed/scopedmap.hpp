#pragma once
// A map whose entries come and go in nested scopes, as namespace
// declarations do along a path of XML elements. One shared table holds,
// per key, the values of every live scope that set it, in scope order; a
// handle names one scope and sees the values of that scope and its parents.
// Not locked: a handle and its copies are used by one thread at a time.

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tollary::plugin::util::xpath {

template <class Key, class Value>
class scopedmap {
public:
    struct shared_table {
        // Per key: (scope id, value) in scope-id order.
        std::map<Key, std::list<std::pair<std::uint64_t, Value>>> entries;
        std::uint64_t counter = 0;
    };

    class scope {
    public:
        scope(std::shared_ptr<shared_table> table, std::shared_ptr<scope> parent, std::uint64_t id,
              std::vector<Key> keys)
            : table_(std::move(table)), parent_(std::move(parent)), id_(id), keys_(std::move(keys)) {}

        // Takes its entries out of the table. A long chain of parents that
        // only this scope holds ends in a loop, not in nested destructors.
        ~scope() {
            for (auto const& key : keys_) {
                auto it = table_->entries.find(key);
                if (it == table_->entries.end()) continue;
                // Inner scopes end first, so their entries are found at the back.
                auto& list = it->second;
                for (auto e = list.end(); e != list.begin();) {
                    if ((--e)->first != id_) continue;
                    list.erase(e);
                    break;
                }
                if (it->second.empty()) table_->entries.erase(it);
            }
            auto p = std::move(parent_);
            while (p && p.use_count() == 1) {
                auto next = std::move(p->parent_);
                p.reset();
                p = std::move(next);
            }
        }
        scope(scope const&) = delete;
        scope& operator=(scope const&) = delete;

        std::uint64_t id() const noexcept { return id_; }
        std::shared_ptr<scope> const& parent() const noexcept { return parent_; }
        std::vector<Key> const& keys() const noexcept { return keys_; }

    private:
        std::shared_ptr<shared_table> table_;
        std::shared_ptr<scope> parent_;
        std::uint64_t id_;
        std::vector<Key> keys_;
    };

    // A fresh table whose first scope (id 0) is empty.
    scopedmap() : table_(std::make_shared<shared_table>()) {
        scope_ = std::make_shared<scope>(table_, nullptr, table_->counter++, std::vector<Key>{});
    }

    // A child scope with the entries; without any, a copy of this handle.
    scopedmap derive(std::vector<std::pair<Key, Value>> const& entries) const {
        if (entries.empty()) return *this;
        std::uint64_t id = table_->counter++;
        std::vector<Key> keys;
        for (auto const& [key, value] : entries) {
            table_->entries[key].emplace_back(id, value);
            keys.push_back(key);
        }
        scopedmap child(*this);
        child.scope_ = std::make_shared<scope>(table_, scope_, id, std::move(keys));
        return child;
    }

    // The value the innermost scope of this handle's chain set for the key;
    // null when none did.
    Value const* find(Key const& key) const {
        auto it = table_->entries.find(key);
        if (it == table_->entries.end()) return nullptr;
        for (auto s = scope_.get(); s; s = s->parent().get()) {
            if (std::find(s->keys().begin(), s->keys().end(), key) == s->keys().end()) continue;
            for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
                if (e->first == s->id()) return &e->second;
        }
        return nullptr;
    }

    std::shared_ptr<shared_table> const& table() const noexcept { return table_; }
    std::shared_ptr<scope> const& current() const noexcept { return scope_; }

private:
    std::shared_ptr<shared_table> table_;
    std::shared_ptr<scope> scope_;
};

} // namespace tollary::plugin::util::xpath
