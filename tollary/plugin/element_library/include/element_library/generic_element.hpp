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

class group_element;
class videowall_element;
class composite_element;
class video_element;
class weather_element;
class playlist_element;
class sarkel_4layer_element;
class sarkel_simple_element;
class ref_element;
class null_element;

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
    virtual void visit(group_element& e) = 0;
    virtual void visit(videowall_element& e) = 0;
    virtual void visit(composite_element& e) = 0;
    virtual void visit(video_element& e) = 0;
    virtual void visit(weather_element& e) = 0;
    // A quenby element arrives here too.
    virtual void visit(playlist_element& e) = 0;
    virtual void visit(sarkel_4layer_element& e) = 0;
    virtual void visit(sarkel_simple_element& e) = 0;
    virtual void visit(ref_element& e) = 0;
    virtual void visit(null_element& e) = 0;
};

// Refreshes `updated` (now, RFC 3339 UTC) on the node and upward, skipping
// nodes named "elements", up to and including the first element
// collection node or "quenbydb" node; without one, to the top.
void touch_ancestors(trevo::node const& n);

} // namespace tollary::plugin
