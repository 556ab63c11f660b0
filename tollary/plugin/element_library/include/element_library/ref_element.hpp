#pragma once

// A "ref" node stands for the element at the path its text holds: the
// reference answers with its own attributes first and falls back to the
// element it refers to, or to a null element when the path leads nowhere
// (or back into the chain of references being resolved). The weather
// element is the runnable element of a weather playlist entry.

#include <memory>
#include <string>

#include "element_library/runnable_element.hpp"

namespace tollary::plugin {

class ref_element : public runnable_element {
public:
    // Builds the referred element with create_element; a path that leads
    // nowhere, or to a reference already being resolved (logged at 20),
    // gives a null element on a detached node.
    ref_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                std::shared_ptr<kerrow::logger_base> logger);
    ~ref_element() override;

    // Sets its own `description`.
    void set_description(std::string const& text) override;
    // get_description.
    std::string get_name() const override;
    // get_attribute("author"): empty when neither has one.
    std::string get_author() const override;
    // Its own attribute, else the referred element's.
    std::string get_attribute(std::string const& name) const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
    // `channel`, else `plexo_program`, else empty.
    std::string get_channel() const override;
    // The own node's attributes, then the referenced node's where still
    // unset (when that node is a "ref" or an "element").
    schedule::item create_subitem(schedule::item const& i) const override;
    // Tags "ref" and "element".
    bool is_element_node(trevo::node const& n) const override;

    // What the reference led to when built; null when nothing.
    trevo::node get_referenced_node() const { return referenced_; }
    std::shared_ptr<generic_element> const& get_referred_element() const { return referred_; }

private:
    trevo::node referenced_;
    std::shared_ptr<generic_element> referred_;
};

// What a reference to nothing refers to: no data, no name.
class null_element : public runnable_element {
public:
    null_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                 std::shared_ptr<kerrow::logger_base> logger);
    ~null_element() override;

    // element_collection_error "referred element not found".
    void set_description(std::string const& text) override;
    // element_collection_error "referred element not found".
    std::string get_name() const override;
    // Always empty.
    std::string get_attribute(std::string const& name) const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
};

class weather_element : public runnable_element {
public:
    weather_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                    std::shared_ptr<kerrow::logger_base> logger);
    ~weather_element() override;

    // Does nothing.
    void set_description(std::string const& text) override;
    std::string get_name() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
    // Tag "ref".
    bool is_element_node(trevo::node const& n) const override;
};

} // namespace tollary::plugin
