#pragma once

#include <string>

#include "sequencer/filter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The text of a reference element: the flattened text of its target, else
// the element's `default`, else the handler entry's `default`.
class ref_filt : public schedule::filter_impl {
public:
    ref_filt(schedule::sequencer const& engine, trevo::node const& settings);
    std::string flatten(schedule::item i) override;
};

} // namespace tollary::plugin
