#pragma once

// The root of the element model. An element object is a short-lived view
// of an element node: it holds no data of its own, so two objects made for
// one node see the same state. It keeps its node alive, also after the
// node has left the document.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The element kinds, listed once: every visitor's overloads derive from
// this list (X is called with each kind's class name).
#define TOLLARY_ELEMENT_KINDS(X)                                                                                   \
    X(group_element)                                                                                               \
    X(videowall_element)                                                                                           \
    X(composite_element)                                                                                           \
    X(video_element)                                                                                               \
    X(weather_element)                                                                                             \
    X(playlist_element) /* a quenby element arrives here too */                                                   \
    X(sarkel_4layer_element)                                                                                       \
    X(sarkel_simple_element)                                                                                       \
    X(ref_element)                                                                                                 \
    X(null_element)

#define TOLLARY_ELEMENT_DECLARE(kind) class kind;
TOLLARY_ELEMENT_KINDS(TOLLARY_ELEMENT_DECLARE)
#undef TOLLARY_ELEMENT_DECLARE

// In a visitor's class: one `void visit(KIND& e) override;` per kind.
#define TOLLARY_ELEMENT_VISIT_OVERRIDE(kind) void visit(kind& e) override;
#define TOLLARY_ELEMENT_VISITS_OVERRIDDEN TOLLARY_ELEMENT_KINDS(TOLLARY_ELEMENT_VISIT_OVERRIDE)

class generic_element_visitor;

class generic_element : public std::enable_shared_from_this<generic_element> {
public:
    generic_element(trevo::node node, std::shared_ptr<kerrow::logger_base> logger);
    virtual ~generic_element();
    generic_element(generic_element const&) = delete;
    generic_element& operator=(generic_element const&) = delete;

    virtual void set_description(std::string const& text) = 0;
    virtual std::string get_name() const = 0;
    // get_attribute("description"), through the virtual call.
    virtual std::string get_description() const;
    // "Unknown Author".
    virtual std::string get_author() const;
    // The element node's attribute; empty when absent.
    virtual std::string get_attribute(std::string const& name) const;
    // One visit with the element as its own kind.
    virtual void accept(std::shared_ptr<generic_element_visitor> visitor) = 0;

    trevo::node get_node() const { return node_; }
    std::string get_path() const;
    // The `updated` attribute, stamped now when it is empty.
    std::string get_updated() const;
    // Sets an attribute; touches nothing.
    void set_attribute(std::string const& name, std::string const& value);
    // touch_ancestors of the element node.
    void touch();
    // Takes the node out of its parent and touches the parent; a node
    // without parent is left alone.
    void remove();

protected:
    std::shared_ptr<kerrow::logger_base> const& logger() const { return logger_; }

private:
    trevo::node node_;
    std::shared_ptr<kerrow::logger_base> logger_;
};

// Double dispatch over the element kinds.
class generic_element_visitor : public std::enable_shared_from_this<generic_element_visitor> {
public:
    virtual ~generic_element_visitor();
#define TOLLARY_ELEMENT_VISIT_PURE(kind) virtual void visit(kind& e) = 0;
    TOLLARY_ELEMENT_KINDS(TOLLARY_ELEMENT_VISIT_PURE)
#undef TOLLARY_ELEMENT_VISIT_PURE
};

// Refreshes `updated` (now, RFC 3339 UTC) on the node and upward, skipping
// nodes named "elements", up to and including the first element
// collection node or "quenbydb" node; without one, to the top.
void touch_ancestors(trevo::node const& n);

} // namespace tollary::plugin
