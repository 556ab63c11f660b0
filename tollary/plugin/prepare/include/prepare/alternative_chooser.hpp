#pragma once

// The choice of one option of a layer selector from an element's
// alternatives and its defaults.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "prepare/scene_info_element.hpp"

namespace tollary::plugin::prepare {

// An option (the ref's attributes and its template path) or a choice; an
// empty path means that nothing was chosen.
struct alternative_selection {
    alternative_map values;
    std::string path;
};
using scene_candidate = alternative_selection;

// The options of one selector in the master template's order.
struct candidate_list {
    std::string layer_alternative;
    std::vector<scene_candidate> candidates;
};

struct alternative_comparison {
    std::size_t agreements = 0;
    std::set<std::string> conflicts;
};

// Names present in both maps: equal values agree, different ones conflict.
alternative_comparison compare_alternatives(alternative_map const& a, alternative_map const& b);
std::vector<scene_candidate> consistent_candidates(candidate_list const& list, alternative_map const& map);
std::pair<std::vector<scene_candidate>, std::set<std::string>>
consistent_candidates_with_conflicts(candidate_list const& list, alternative_map const& map);
// "concept", the layer alternative, "variant", then the rest ascending.
std::vector<std::string> alternative_priority(candidate_list const& list, std::set<std::string> const& names);
scene_candidate choose_candidate(candidate_list const& list, scene_candidate const& choices,
                                 scene_candidate const& defaults, std::set<std::string> const& names);

class alternative_chooser {
public:
    explicit alternative_chooser(std::string layer_alternative) { list_.layer_alternative = std::move(layer_alternative); }
    void add_option(alternative_selection const& option) { list_.candidates.push_back(option); }
    // Never throws for a missing value; the empty selection when no option fits.
    alternative_selection choose(alternative_map const& item_alternatives, alternative_map const& default_alternatives,
                                 std::set<std::string> const& required_names) const;
    candidate_list const& options() const noexcept { return list_; }

private:
    candidate_list list_;
};

} // namespace tollary::plugin::prepare

namespace tollary::plugin::prepare {

// The element library's view of the same choice: variants with
// conditions and a value (the leaf template's path).
struct template_variant {
    alternative_map conditions;
    std::string value;
};

class template_alternative {
public:
    explicit template_alternative(std::string name) : chooser_(std::move(name)) {}
    void add_variant(template_variant const& v) { chooser_.add_option({v.conditions, v.value}); }
    // The empty variant when nothing fits.
    template_variant choose(alternative_map const& explicit_selection, alternative_map const& fallback,
                            std::set<std::string> const& required) const {
        auto chosen = chooser_.choose(explicit_selection, fallback, required);
        return {std::move(chosen.values), std::move(chosen.path)};
    }
    std::vector<std::string> narrowing_order(std::set<std::string> const& keys) const {
        return alternative_priority(chooser_.options(), keys);
    }

private:
    alternative_chooser chooser_;
};

} // namespace tollary::plugin::prepare
