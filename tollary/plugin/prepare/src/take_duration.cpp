#include "prepare/take_duration.hpp"

#include <vector>

#include "kerrow/time/time.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace tu = trevo::treeutil;

namespace {

kerrow::timedelta parse_or_zero(std::string const& text) {
    try {
        return kerrow::timedelta::from_string(text);
    } catch (kerrow::bad_time_value const&) {
        return kerrow::timedelta::zero();
    }
}

} // namespace

bool is_direct_take(schedule::item const& item) {
    std::vector<std::string> names;
    for (auto i = item; i && i.parent(); i = i.parent()) {
        auto e = i.element();
        names.push_back(e ? e->name() : std::string());
    }
    if (names.empty()) return false;
    std::string const& top = names.back();
    std::string below;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (*it != top) {
            below = *it;
            break;
        }
    return top == "sendoff" || top == "element" || (top == "ref" && below == "element");
}

schedule::moment_diff get_take_duration(schedule::item const& item, trevo::node const& element) {
    auto cfg = tu::acquire_entry(element, TAKE_DURATION_CONFIG);
    bool ignore = false;
    if (is_direct_take(item)) ignore = tu::acquire_child_element_text(cfg, "ignore_on_direct_take", "no") == "yes";
    auto const text = schedule::get_string(item, element, "take_duration");
    if (ignore || text.empty()) return schedule::moment_diff(kerrow::timedelta::zero());
    auto const take = parse_or_zero(text);
    auto const offset = parse_or_zero(tu::acquire_child_element_text(cfg, "out_offset", "0.0"));
    return schedule::moment_diff((kerrow::time::zero + take + offset) - kerrow::time::zero);
}

std::string get_take_out_command(trevo::node const& element) {
    auto cfg = tu::acquire_entry(element, TAKE_DURATION_CONFIG);
    return tu::acquire_child_element_text(cfg, "scene_based_out_command", "out");
}

} // namespace tollary::plugin::prepare
