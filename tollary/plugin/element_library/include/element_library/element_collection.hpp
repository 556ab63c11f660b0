#pragma once

// The abstract element collection. Elements are addressed by an id that
// the collection computes from the element node; several elements may
// share one. An element stepped over by find_next_element carries an
// iteration mark and is invisible to the finds until reset_iteration.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "element_library/errors.hpp"
#include "element_library/generic_element.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The elements of get_elements, each made when it is asked for, so that a
// feed of thousands makes each as it writes it rather than all first.
class element_sequence {
public:
    using maker = std::function<std::shared_ptr<generic_element>(trevo::node const&)>;
    // Elements made already.
    explicit element_sequence(std::vector<std::shared_ptr<generic_element>> made);
    // The element nodes, each made by `make` when asked for.
    element_sequence(std::vector<trevo::node> nodes, maker make);

    std::size_t size() const noexcept { return made_.empty() ? nodes_.size() : made_.size(); }
    // The node of element i, without making it.
    trevo::node node(std::size_t i) const;
    std::shared_ptr<generic_element> element(std::size_t i) const;

private:
    std::vector<std::shared_ptr<generic_element>> made_;
    std::vector<trevo::node> nodes_;
    maker make_;
};

// The elements of get_element_sequence found a part at a time, under the
// document lock each, other work between the parts (as element_node_walk
// finds them, where the kind can; else all in the first part).
class element_search {
public:
    virtual ~element_search();
    // Looks until the deadline has passed; true once all are found.
    virtual bool step(std::chrono::steady_clock::time_point deadline) = 0;
    // The elements found, once step answered true.
    virtual element_sequence take() = 0;
};

// A change made a part at a time, each part under the document lock with
// other work between the parts.
class element_change_in_parts {
public:
    virtual ~element_change_in_parts();
    // Works until the deadline has passed; true once the change is made.
    virtual bool step(std::chrono::steady_clock::time_point deadline) = 0;
};

// The change made whole in the first part.
std::unique_ptr<element_change_in_parts> change_at_once(std::function<void()> change);

// What readies a collection's finds by id a part at a time, each part under
// the document lock with other work between the parts (an index the first
// find would otherwise read whole); the finds answer the same either way.
class find_preparation {
public:
    virtual ~find_preparation();
    // Works until the deadline has passed; true once the finds are ready.
    virtual bool step(std::chrono::steady_clock::time_point deadline) = 0;
    // The loop of whoever holds the document lock for the tree's changes
    // (the engine's): an index the preparation reads takes a large subtree
    // that leaves it out in pieces there (trevo::subtree_index::let_go_on),
    // from its next step on and for as long as it is kept. Here nothing.
    virtual void let_go_on(boost::asio::io_context& io);
};

// Ready in the first part.
std::unique_ptr<find_preparation> finds_ready_at_once();

// The ids of get_ids found a part at a time, each part under the document
// lock with other work between the parts (as element_node_walk finds the
// nodes, where the kind can; else all in the first part): an element that
// left the collection before the search reached it is left out, one that
// came since the search began is not found, and an id is the one its node
// has when the search reaches it.
class id_search {
public:
    virtual ~id_search();
    // Under the lock: looks until the deadline has passed; true once all
    // are found.
    virtual bool step(std::chrono::steady_clock::time_point deadline) = 0;
    // Once step answered true: the ids found, in document order, doubles
    // and empty ones too (unique_ids, which needs no lock, makes them the
    // list of get_ids).
    virtual std::vector<std::string> take() = 0;
};

// The ids in their order, each at its first place, the empty id left out.
std::vector<std::string> unique_ids(std::vector<std::string> ids);

class element_collection {
public:
    virtual ~element_collection();

    // Ids in document order, each once, the empty id left out.
    virtual std::vector<std::string> get_ids() = 0;
    virtual void add_element(std::shared_ptr<generic_element> e) = 0;
    virtual void update_element(std::shared_ptr<generic_element> target, std::shared_ptr<generic_element> source) = 0;
    // The same in parts where the kind can (a target of thousands of
    // members merged a part at a time); here at once in the first part.
    // The collection and both elements must outlive it.
    virtual std::unique_ptr<element_change_in_parts> update_element_in_parts(std::shared_ptr<generic_element> target,
                                                                             std::shared_ptr<generic_element> source);
    virtual void remove_element(std::string const& id) = 0;
    virtual std::vector<std::shared_ptr<generic_element>> get_elements() = 0;
    // The same elements, made as they are asked for where the kind can;
    // here all at once.
    virtual element_sequence get_element_sequence() { return element_sequence(get_elements()); }
    // The same in parts; the collection must outlive the search.
    virtual std::unique_ptr<element_search> search_elements();
    // The ids of get_ids in parts (the search made and released under the
    // lock); the collection must outlive it. Here all in the first part.
    virtual std::unique_ptr<id_search> search_ids();
    // Under the lock; the collection must outlive it. Here ready at once.
    virtual std::unique_ptr<find_preparation> prepare_finds();
    virtual std::string get_collection_type() = 0;
    virtual std::string get_updated() = 0;
    virtual void reset_iteration() = 0;
    // The collection node; null once it no longer exists.
    virtual trevo::node get_node() = 0;
    // The first unmarked element with the id, or null.
    virtual std::shared_ptr<generic_element> find_element(std::string const& id) = 0;
    // Marks the first unmarked element with the id and gives the next one,
    // or null; element_collection_not_found when none is unmarked.
    virtual std::shared_ptr<generic_element> find_next_element(std::string const& id) = 0;

    // find_element gives an element; an element_collection_error is false.
    bool contains(std::string const& id);
    // Never null: element_collection_not_found for an empty id or none.
    std::shared_ptr<generic_element> get_element(std::string const& id);
    // find_next_element; element_collection_not_found for an empty id.
    std::shared_ptr<generic_element> next_element(std::string const& id);
};

} // namespace tollary::plugin
