#pragma once

// Strips a media-asset service's bookkeeping from an asset entry before
// it is stored as a video field's value: every node a blacklist checker
// names goes, the rest is written back tab-indented.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kerrow_atom/namespace_resolver.hpp"

namespace tollary::plugin::util::asset_entry_pruning {

class asset_entry_pruning_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class blacklist_checker {
public:
    virtual ~blacklist_checker();
    virtual bool is_blacklisted(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) const = 0;
};

// The expanded name is one of the service's bookkeeping elements.
class element_checker : public blacklist_checker {
public:
    bool is_blacklisted(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) const override;
};
// An Atom link to one of the service's own operations.
class link_rel_checker : public blacklist_checker {
public:
    bool is_blacklisted(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) const override;
};
// A Media RSS content of the index media types.
class content_media_type_checker : public blacklist_checker {
public:
    bool is_blacklisted(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) const override;
};
// An Atom category of the workflow schemes.
class category_scheme_checker : public blacklist_checker {
public:
    bool is_blacklisted(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) const override;
};

using checker_list = std::vector<std::shared_ptr<blacklist_checker const>>;

// The four checkers, in the order above.
checker_list default_checkers();

class blacklist_node_remover {
public:
    explicit blacklist_node_remover(checker_list checkers) : checkers_(std::move(checkers)) {}
    // Some checker, asked in order, names the node.
    bool matches(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) const;
    // Removes every matching node of the subtree, the node itself included.
    void remove_from(pugi::xml_node node) const;

private:
    checker_list checkers_;
};

// The entry pruned and printed with one tab per level, no declaration.
// Raises asset_entry_pruning_error for text that is not XML or nested too
// deeply to print back ("Got an invalid asset entry xml: " + the text)
// and for a root that is itself removed ("Got an non-xml value: ").
std::string prune_asset_entry_xml(std::string const& text);

} // namespace tollary::plugin::util::asset_entry_pruning
