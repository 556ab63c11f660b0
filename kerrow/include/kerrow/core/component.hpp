#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace kerrow {

// Describes one kind of value a component_store can hold.
class component_type_interface {
public:
    virtual ~component_type_interface();
    virtual void const* default_value() const = 0;
    virtual bool equals_default(void const* value) const = 0;
    virtual void copy_construct(void* raw, void const* source) const = 0;
    virtual std::size_t size() const = 0;
    virtual std::size_t alignment() const = 0;
    virtual void destroy(void* value) const = 0;
    virtual std::unique_ptr<component_type_interface> clone() const = 0;
};

template <class T, int Tag = 0>
class component_type final : public component_type_interface {
public:
    explicit component_type(T def = T()) : default_(std::move(def)) {}
    void const* default_value() const override { return &default_; }
    bool equals_default(void const* value) const override { return *static_cast<T const*>(value) == default_; }
    void copy_construct(void* raw, void const* source) const override { new (raw) T(*static_cast<T const*>(source)); }
    std::size_t size() const override { return sizeof(T); }
    std::size_t alignment() const override { return 1; }
    void destroy(void* value) const override { static_cast<T*>(value)->~T(); }
    std::unique_ptr<component_type_interface> clone() const override {
        return std::make_unique<component_type>(default_);
    }

private:
    T default_;
};

// Process-wide registry of component types; a type's index is its
// registration order. Registration happens while libraries load.
class component_registry {
public:
    static std::size_t register_type(std::unique_ptr<component_type_interface> type);
    static component_type_interface const& type(std::size_t index);
    static std::size_t count();
};

// At most one value per registered type, created on first acquire. An
// empty store is one null pointer.
class component_store {
public:
    component_store() noexcept = default;
    component_store(component_store const&) = delete;
    component_store& operator=(component_store const&) = delete;
    ~component_store() { destroy_all(); }

    // Most stores are empty: that is answered inline.
    bool has(std::size_t index) const noexcept { return table_ && slot(index) != nullptr; }
    bool empty() const noexcept;
    // Nothing was ever acquired or set (then also empty), answered inline.
    bool never_used() const noexcept { return table_ == nullptr; }
    // The held value, or null when absent (has and acquire in one lookup).
    void* find(std::size_t index) const noexcept { return table_ ? slot(index) : nullptr; }
    template <class T> T* find_as(std::size_t index) const noexcept { return static_cast<T*>(find(index)); }

    // The held value, or the type's default; never allocates.
    void const* get(std::size_t index) const;
    // The held value, created as a copy of the default when absent.
    void* acquire(std::size_t index);
    // Creates nothing when absent and the value equals the default.
    void set(std::size_t index, void const* value);
    void destroy_all() noexcept;

    template <class T> T const& get_as(std::size_t index) const { return *static_cast<T const*>(get(index)); }
    template <class T> T& acquire_as(std::size_t index) { return *static_cast<T*>(acquire(index)); }
    template <class T> void set_as(std::size_t index, T const& value) { set(index, &value); }

private:
    struct table;
    void* slot(std::size_t index) const noexcept;
    table* table_ = nullptr;
};

} // namespace kerrow
