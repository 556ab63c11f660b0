#pragma once

// Elements that are collections too: a composite (its children played as
// one picture by a "composite" or "relative" handler), a videowall (its
// children played by a "relative" handler as a wall) and a plain group,
// which only groups and is not run. Each answers the collection
// operations through an inner collection of its own node.

#include <memory>
#include <string>
#include <vector>

#include "element_library/element_collection.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/runnable_element.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

// The collection side: the inner collection answers, except that
// reset_iteration does nothing, find_element is the inner get_element
// (element_collection_not_found instead of null) and find_next_element
// gives null.
class inner_collection_side : public element_collection {
public:
    std::vector<std::string> get_ids() override;
    void add_element(std::shared_ptr<generic_element> e) override;
    void update_element(std::shared_ptr<generic_element> target, std::shared_ptr<generic_element> source) override;
    void remove_element(std::string const& id) override;
    std::vector<std::shared_ptr<generic_element>> get_elements() override;
    // The inner collection's: made as they are asked for.
    element_sequence get_element_sequence() override;
    // The inner collection's: in parts where it can.
    std::unique_ptr<element_search> search_elements() override;
    std::unique_ptr<id_search> search_ids() override;
    std::string get_collection_type() override;
    std::string get_updated() override;
    void reset_iteration() override;
    trevo::node get_node() override;
    std::shared_ptr<generic_element> find_element(std::string const& id) override;
    std::shared_ptr<generic_element> find_next_element(std::string const& id) override;

protected:
    explicit inner_collection_side(std::shared_ptr<element_collection> inner) : inner_(std::move(inner)) {}

private:
    std::shared_ptr<element_collection> inner_;
};

// get_node and get_updated exist on both sides: on a non-const object the
// collection side's, on a const one the element side's (the same node
// while it is in the tree).
class composite_element : public runnable_element, public inner_collection_side, public loopable {
public:
    composite_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                      std::shared_ptr<element_id_resolver const> resolver, std::shared_ptr<element_filter const> filter,
                      std::shared_ptr<kerrow::logger_base> logger);
    ~composite_element() override;

    using runnable_element::get_node;
    using inner_collection_side::get_node;
    using runnable_element::get_updated;
    using inner_collection_side::get_updated;

    void set_description(std::string const& text) override;
    std::string get_name() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
    // `loop` is exactly "yes".
    bool is_looping() const override;
};

class videowall_element : public runnable_element, public inner_collection_side {
public:
    videowall_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                      std::shared_ptr<element_id_resolver const> resolver, std::shared_ptr<element_filter const> filter,
                      std::shared_ptr<kerrow::logger_base> logger);
    ~videowall_element() override;

    using runnable_element::get_node;
    using inner_collection_side::get_node;
    using runnable_element::get_updated;
    using inner_collection_side::get_updated;

    void set_description(std::string const& text) override;
    std::string get_name() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
};

class group_element : public generic_element, public inner_collection_side {
public:
    group_element(trevo::node node, std::shared_ptr<command_map const> commands,
                  std::shared_ptr<element_id_resolver const> resolver, std::shared_ptr<element_filter const> filter,
                  std::shared_ptr<kerrow::logger_base> logger);
    ~group_element() override;

    using generic_element::get_node;
    using inner_collection_side::get_node;
    using generic_element::get_updated;
    using inner_collection_side::get_updated;

    void set_description(std::string const& text) override;
    std::string get_name() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
};

// The handler entry of that name (below /scheduler; none for the empty
// name) has `type` "composite" (resp. "relative").
bool is_composite_handler(trevo::document const& doc, std::string const& name);
bool is_relative_handler(trevo::document const& doc, std::string const& name);
// `instance` names a relative handler and `presentation` is "composite".
bool is_composite_presentation(trevo::document const& doc, trevo::node const& n);
// The tag, or else `instance`, names a relative handler and
// `presentation` is "videowall".
bool is_videowall_node(trevo::document const& doc, trevo::node const& n);

} // namespace tollary::plugin
