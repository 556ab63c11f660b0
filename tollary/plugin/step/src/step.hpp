#pragma once

#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "trevo/trevo_iterator.hpp"

namespace tollary::plugin {

// The leaf walk of the step filter: only entries marked `iterate` =
// "descend" are entered; text nodes, entries marked "skip" and "run"
// groups whose entries are all skipped are passed over.
class step_iterator : public trevo::trevo_iterator {
public:
    using trevo_iterator::trevo_iterator;

    bool is_leaf(trevo::node const& n) const override;
    bool should_ignore(trevo::node const& n) const override;
};

// The filter "step": the absolute path of the leaf after (or, with
// `direction` = "backward", before) the entry that the child `cursor`
// names, below the entry that the child `top` names; the top's own path
// when the walk runs out. The cursor is only read.
//
// Engine thread, document lock held.
class step : public schedule::filter_impl {
public:
    step(schedule::sequencer const& engine, trevo::node const& settings);

    std::string flatten(schedule::item i) override;

private:
    trevo::node resolve(schedule::item const& i, trevo::node const& element, std::string const& name);
    void log(int level, std::string const& text) const;

    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin
