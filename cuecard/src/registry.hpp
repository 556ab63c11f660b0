#pragma once

// Registries kept as named bodies on tree nodes (internal).

#include <memory>
#include <string>
#include <typeinfo>

#include "kerrow/core/body.hpp"
#include "kerrow/core/weak_map.hpp"
#include "trevo/errors.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard::detail {

// The body of type T under `name` on the node, made with `make()` when the
// node has none. A body of another class under that name: std::bad_cast.
template <class T, class Make>
T& acquire_body(trevo::node const& n, std::string const& name, Make&& make) {
    if (kerrow::body* b = n->get_component(name)) return dynamic_cast<T&>(*b);
    std::shared_ptr<T> made = make();
    T& ref = *made;
    n->set_component(name, std::move(made));
    return ref;
}

template <class T>
T* find_body(trevo::node const& n, std::string const& name) {
    kerrow::body* b = n->get_component(name);
    return b ? &dynamic_cast<T&>(*b) : nullptr;
}

template <class T>
using weak_registry = kerrow::body_shell<std::shared_ptr<kerrow::weak_map<T>>>;

template <class T>
std::shared_ptr<kerrow::weak_map<T>> acquire_weak_registry(trevo::node const& n, std::string const& name) {
    return acquire_body<weak_registry<T>>(n, name, [] {
               return std::make_shared<weak_registry<T>>(kerrow::weak_map<T>::create());
           }).value;
}

// An element or the document node, else trevo::wrong_node_type.
inline void require_element_node(trevo::node const& n) {
    if (!n || (n->type() != trevo::node_types::element_node && n->type() != trevo::node_types::document_node))
        throw trevo::wrong_node_type();
}

} // namespace tollary::cuecard::detail
