#pragma once

// A "ref" node stands for the element at the path its text holds: the
// reference answers with its own attributes first and falls back to the
// element it refers to, or to a null element when the path leads nowhere
// (or back into the chain of references being resolved). The weather
// element is the runnable element of a weather playlist entry.

#include <memory>
#include <string>
#include <vector>

#include "element_library/runnable_element.hpp"

namespace tollary::plugin {

class ref_element : public runnable_element {
public:
    // Where a chain of references leads back into itself: `from` is the
    // path of the reference whose target is already on the chain (or
    // being resolved on this thread), `to` the path of that target.
    struct loop {
        std::string from;
        std::string to;
    };

    // Builds the referred element: a chain of references is followed link
    // by link (not by recursion, so a chain of any length is built), the
    // element at its end with create_element. A path that leads nowhere,
    // or to a reference already on the chain or being resolved, gives a
    // null element on a detached node; a loop is kept (chain_loop), not
    // logged: the walk that meets it tells of it once for its work.
    ref_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                std::shared_ptr<kerrow::logger_base> logger);
    ~ref_element() override;

    // Sets its own `description`.
    void set_description(std::string const& text) override;
    // get_description.
    std::string get_name() const override;
    // get_attribute("author"): empty when neither has one.
    std::string get_author() const override;
    // Its own attribute, else the referred element's (down the chain).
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
    // The next link: a reference, the element the chain ends at, or a null
    // element.
    std::shared_ptr<generic_element> const& get_referred_element() const { return referred_; }
    // The first element down the chain from here that is no reference: a
    // null element where the chain leads nowhere or back into itself.
    std::shared_ptr<generic_element> const& end_of_chain() const { return end_; }
    // The references of the chain, this one first.
    std::vector<ref_element*> links();
    // Where the chain leads back into itself; null when it ends.
    std::shared_ptr<loop const> const& chain_loop() const { return loop_; }
    // The loop in words ("The references from A lead round a loop: B
    // refers back to C."); empty when the chain ends.
    std::string loop_text() const;

    // A link of a chain that the reference at its head builds.
    class link_key {
        friend class ref_element;
        link_key() = default;
    };
    ref_element(link_key, trevo::node node, trevo::node referenced, std::shared_ptr<generic_element> referred,
                std::shared_ptr<generic_element> end, std::shared_ptr<loop const> loop,
                std::shared_ptr<kerrow::logger_base> logger);

private:
    trevo::node referenced_;
    std::shared_ptr<generic_element> referred_;
    std::shared_ptr<generic_element> end_;
    std::shared_ptr<loop const> loop_;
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
