/*
 * Keeps a process-wide list of component types and, in each store, a table of untyped values under
 * the same indices. Values are made on demand: reading an absent one yields the type's default,
 * while acquire() copies that default into storage of its own. Size, copying and destruction come
 * from the registered type object. The registry takes a mutex; the store methods take none for
 * their table.
 */
#include "kerrow/core/component.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

namespace kerrow {

component_type_interface::~component_type_interface() = default;

namespace {
struct registry_state {
    std::mutex mutex;
    std::vector<std::unique_ptr<component_type_interface>> types;
};
registry_state& registry() {
    static registry_state* state = new registry_state; // outlives every static store
    return *state;
}
} // namespace

std::size_t component_registry::register_type(std::unique_ptr<component_type_interface> type) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.types.push_back(std::move(type));
    // The index is the position in the list, so entries are appended and never removed or
    // reordered.
    return r.types.size() - 1;
}

component_type_interface const& component_registry::type(std::size_t index) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (index >= r.types.size()) throw std::out_of_range("kerrow: unknown component type");
    // The reference outlives the lock: a growing vector moves its unique_ptrs, not the type
    // objects.
    return *r.types[index];
}

std::size_t component_registry::count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.types.size();
}

// A null entry means that the default applies.
struct component_store::table {
    std::vector<void*> values;
};

void* component_store::slot(std::size_t index) const noexcept {
    if (!table_ || index >= table_->values.size()) return nullptr;
    return table_->values[index];
}

// A table holding only nulls counts as empty too, as when the copy in acquire() threw.
bool component_store::empty() const noexcept {
    if (!table_) return true;
    for (void* v : table_->values)
        if (v) return false;
    return true;
}

void const* component_store::get(std::size_t index) const {
    if (void* v = slot(index)) return v;
    return component_registry::type(index).default_value();
}

void* component_store::acquire(std::size_t index) {
    if (void* v = slot(index)) return v;
    auto const& type = component_registry::type(index);
    if (!table_) table_ = new table;
    if (table_->values.size() <= index) table_->values.resize(index + 1, nullptr);
    void* raw = ::operator new(type.size(), std::align_val_t(alignof(std::max_align_t)));
    try {
        type.copy_construct(raw, type.default_value());
    } catch (...) {
        ::operator delete(raw, std::align_val_t(alignof(std::max_align_t)));
        throw;
    }
    table_->values[index] = raw;
    return raw;
}

void component_store::set(std::size_t index, void const* value) {
    auto const& type = component_registry::type(index);
    // An absent default stays absent, but a value already stored is replaced even by the default.
    if (!has(index) && type.equals_default(value)) return;
    void* target = acquire(index);
    // The caller may pass the stored value itself, which is then already in place.
    if (target == value) return;
    // Replace by destroy and copy-construct: the types need no assignment.
    void* fresh = ::operator new(type.size(), std::align_val_t(alignof(std::max_align_t)));
    try {
        // Copied before the old value is destroyed, so a throwing copy leaves the slot with a live
        // object.
        type.copy_construct(fresh, value);
    } catch (...) {
        ::operator delete(fresh, std::align_val_t(alignof(std::max_align_t)));
        throw;
    }
    type.destroy(target);
    ::operator delete(target, std::align_val_t(alignof(std::max_align_t)));
    table_->values[index] = fresh;
}

void component_store::destroy_all() noexcept {
    if (!table_) return;
    table* t = table_;
    // Detached first, so a destructor that looks at this store finds it empty, not half destroyed.
    table_ = nullptr;
    for (std::size_t i = 0; i < t->values.size(); ++i) {
        if (void* v = t->values[i]) {
            component_registry::type(i).destroy(v);
            ::operator delete(v, std::align_val_t(alignof(std::max_align_t)));
        }
    }
    delete t;
}

} // namespace kerrow
