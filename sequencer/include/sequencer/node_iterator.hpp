#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

// Node iterators decide which node a handler runs next for an item. Plug-ins
// register iterator factories by name (sequencer::add_iterator_factory);
// without one the engine offers the element itself, once. Used on the
// engine thread under the document lock.

namespace tollary::schedule {

// The answer of node_iterator_impl::set_as_next.
enum san_result {
    san_failed = 0,  // not done
    san_set = 1,     // the named node is the next one
    san_ignored = 2, // accepted without changing the next node
};

// What a walk of at most so many steps gives (get_next_within): the node,
// or none; `more` when the steps ran out before the walk ended (asked
// again, it goes on from there).
struct next_within {
    trevo::node node;
    bool more = false;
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
    // get_next in steps (a child looked at is one, `steps` counted down),
    // for a caller that walks in pieces. The base's walk is get_next, one
    // step, never `more`.
    virtual next_within get_next_within(item i, node_filter& f, std::size_t& steps);
    virtual san_result set_as_next(std::string const& name) = 0;
    // The nodes the iterator depends on; the base lists none.
    virtual void get_monitor_nodes(std::vector<trevo::node>& nodes);

    kerrow::logger_ptr iter_logger;
    trevo::node handler_settings;
    sequencer iter_engine;
    trevo::node iterated_element;
    item context_item;
};

// Handle of an iterator; copies share it. The null iterator offers nothing
// and logs the calls that expect an answer (level 20).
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

    trevo::node get_next(item i, node_filter& f) const;
    next_within get_next_within(item i, node_filter& f, std::size_t& steps) const;
    // With the null filter, which uses every node.
    trevo::node get_next(item i) const;
    san_result set_as_next(std::string const& name) const;
    void reset() const;
    // False for the null iterator; the answer is logged at level 95.
    bool endless() const;
    void get_monitor_nodes(std::vector<trevo::node>& nodes) const;
    // The iterated element; the null node for the null iterator.
    trevo::node get_iterator_node() const;

private:
    kerrow::logger_ptr logger_;
    std::shared_ptr<node_iterator_impl> p_;
};

// The engine's iterator for elements without one of their own: it offers
// the iterated element once, when the filter accepts it at that moment.
class default_node_iterator : public node_iterator_impl {
public:
    default_node_iterator(sequencer engine, trevo::node settings, trevo::node element, item context,
                          kerrow::logger_ptr logger);

    // Undelivered again.
    void reset() override;
    bool endless() override;
    // The element when undelivered and accepted by the filter at the
    // engine clock's moment; a rejection is logged at level 95 and leaves
    // the element undelivered.
    trevo::node get_next(item i, node_filter& f) override;
    // A name without "/" re-arms the iterator (san_set); one with "/" is
    // refused (level 20).
    san_result set_as_next(std::string const& name) override;

    bool delivered = false;
    trevo::node single_node;
};

} // namespace tollary::schedule
