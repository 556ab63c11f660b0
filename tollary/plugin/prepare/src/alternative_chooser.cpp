#include "prepare/alternative_chooser.hpp"

namespace tollary::plugin::prepare {

alternative_comparison compare_alternatives(alternative_map const& a, alternative_map const& b) {
    alternative_comparison result;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            if (i->second == j->second)
                ++result.agreements;
            else
                result.conflicts.insert(i->first);
            ++i;
            ++j;
        }
    }
    return result;
}

std::pair<std::vector<scene_candidate>, std::set<std::string>>
consistent_candidates_with_conflicts(candidate_list const& list, alternative_map const& map) {
    std::pair<std::vector<scene_candidate>, std::set<std::string>> result;
    for (auto const& c : list.candidates) {
        auto cmp = compare_alternatives(map, c.values);
        if (cmp.conflicts.empty())
            result.first.push_back(c);
        else
            result.second.insert(cmp.conflicts.begin(), cmp.conflicts.end());
    }
    return result;
}

std::vector<scene_candidate> consistent_candidates(candidate_list const& list, alternative_map const& map) {
    return consistent_candidates_with_conflicts(list, map).first;
}

std::vector<std::string> alternative_priority(candidate_list const& list, std::set<std::string> const& names) {
    std::vector<std::string> result;
    std::set<std::string> rest = names;
    auto take = [&](std::string const& name) {
        if (!name.empty() && rest.erase(name)) result.push_back(name);
    };
    take("concept");
    take(list.layer_alternative);
    take("variant");
    result.insert(result.end(), rest.begin(), rest.end());
    return result;
}

scene_candidate choose_candidate(candidate_list const& list, scene_candidate const& choices,
                                 scene_candidate const& defaults, std::set<std::string> const& names) {
    static scene_candidate const empty;
    auto known = [&](std::string const& name) {
        return choices.values.count(name) != 0 || defaults.values.count(name) != 0;
    };
    if (!list.layer_alternative.empty() && !known(list.layer_alternative)) return empty;
    for (auto const& name : names)
        if (!known(name)) return empty;

    alternative_map current = choices.values;
    auto [fits, contested] = consistent_candidates_with_conflicts(list, current);
    if (fits.empty()) {
        for (auto const& name : contested) {
            auto d = defaults.values.find(name);
            if (d != defaults.values.end()) current[name] = d->second;
        }
        fits = consistent_candidates(list, current);
    }
    if (fits.size() > 1) {
        std::set<std::string> missing;
        for (auto const& [name, value] : defaults.values)
            if (!current.count(name)) missing.insert(name);
        for (auto const& name : alternative_priority(list, missing)) {
            auto d = defaults.values.find(name);
            current[name] = d == defaults.values.end() ? std::string() : d->second;
            auto trial = consistent_candidates(list, current);
            if (trial.size() == 1) {
                fits = std::move(trial);
                break;
            }
            if (trial.empty()) current.erase(name);
        }
    }
    if (fits.size() > 1) {
        scene_candidate const* best = nullptr;
        std::size_t best_score = 0;
        scene_candidate const* equal_to_choices = nullptr;
        for (auto const& c : fits) {
            auto cmp = compare_alternatives(current, c.values);
            if (!cmp.conflicts.empty()) continue;
            if (c.values == current) return c;
            if (!best || cmp.agreements > best_score) {
                best = &c;
                best_score = cmp.agreements;
            }
            if (c.values == choices.values) equal_to_choices = &c;
        }
        if (equal_to_choices) return *equal_to_choices;
        if (best) return *best;
        return empty;
    }
    return fits.empty() ? empty : fits.front();
}

alternative_selection alternative_chooser::choose(alternative_map const& item_alternatives,
                                                  alternative_map const& default_alternatives,
                                                  std::set<std::string> const& required_names) const {
    return choose_candidate(list_, scene_candidate{item_alternatives, {}}, scene_candidate{default_alternatives, {}},
                            required_names);
}

} // namespace tollary::plugin::prepare
