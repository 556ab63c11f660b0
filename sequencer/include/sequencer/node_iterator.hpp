#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

class node_filter;

// The answer of node_iterator_impl::set_as_next.
enum san_result {
    san_failed = 0,  // not done
    san_set = 1,     // the named node is the next one
    san_ignored = 2, // accepted without changing the next node
};

// Base of the iterators that decide which node a handler runs next for an
// item. Plug-ins derive from it and register an iterator factory.
class node_iterator_impl {
public:
    node_iterator_impl(sequencer engine, trevo::node settings, trevo::node element, item context,
                       kerrow::logger_ptr logger);
    // Both nodes stay null.
    node_iterator_impl(sequencer engine, item context, kerrow::logger_ptr logger);
    node_iterator_impl(node_iterator_impl const&) = default;
    node_iterator_impl& operator=(node_iterator_impl const&) = default;
    virtual ~node_iterator_impl();

    virtual void reset() = 0;
    virtual bool endless() = 0;
    // The next node, or the null node when there is none.
    virtual trevo::node get_next(item i, node_filter& f) = 0;
    virtual san_result set_as_next(std::string const& name) = 0;
    // The nodes the iterator depends on; the base lists none.
    virtual void get_monitor_nodes(std::vector<trevo::node>& nodes);

    kerrow::logger_ptr iter_logger;
    trevo::node handler_settings;
    sequencer iter_engine;
    trevo::node iterated_element;
    item context_item;
};

// Handle of an iterator; copies share it.
class node_iterator {
public:
    // The null iterator, logging to the thread's logger context.
    node_iterator();
    // Takes ownership of `impl` (made with new, not null); the handle logs
    // to the implementation's logger.
    explicit node_iterator(node_iterator_impl* impl);

    bool is_null() const noexcept { return !p_; }
    node_iterator_impl* impl() const noexcept { return p_.get(); }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    // The iterated element; the null node for the null iterator.
    trevo::node get_iterator_node() const;

    // The implementation's operations. The null iterator logs at level 20
    // for get_next (the null node) and set_as_next (san_failed); its
    // reset and get_monitor_nodes do nothing and it is not endless.
    trevo::node get_next(item i, node_filter& f) const;
    // With a filter that uses every node.
    trevo::node get_next(item i) const;
    san_result set_as_next(std::string const& name) const;
    void reset() const;
    bool endless() const;
    void get_monitor_nodes(std::vector<trevo::node>& nodes) const;

private:
    kerrow::logger_ptr logger_;
    std::shared_ptr<node_iterator_impl> p_;
};

// The engine's iterator for elements whose handler offers none: the
// element itself, once, when the filter uses it.
class default_node_iterator : public node_iterator_impl {
public:
    default_node_iterator(sequencer engine, trevo::node settings, trevo::node element, item context,
                          kerrow::logger_ptr logger);

    void reset() override { delivered = false; }
    bool endless() override { return false; }
    trevo::node get_next(item i, node_filter& f) override;
    // Any name without "/" re-arms the iterator.
    san_result set_as_next(std::string const& name) override;

    bool delivered = false;
    trevo::node single_node;
};

} // namespace tollary::schedule
