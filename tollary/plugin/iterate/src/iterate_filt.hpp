#pragma once

#include <string>

#include "sequencer/filter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The filter "iterate". Each flattening reads a cursor kept in the tree (a
// state node whose text is an absolute path), returns the path it held and
// moves it one step, forward or (attribute `direction` = "reverse")
// backward:
//   - tree form (first child `statepath` or `topstate`): to the next or
//     previous leaf below a top node, descending into groups and passing
//     over leaves marked `iterate` = "skip";
//   - flat form (otherwise): to the next or previous sibling.
// Failures set the handler's `status` to a warning and come back as
// "[text]"; the cursor then stays.
//
// Engine thread, document lock held.
class iterate_filt : public schedule::filter_impl {
public:
    iterate_filt(schedule::sequencer const& engine, trevo::node const& settings);

    std::string flatten(schedule::item i) override;

private:
    std::string tree_form(schedule::item const& i, trevo::node const& element, bool reverse);
    std::string flat_form(schedule::item const& i, trevo::node const& element, bool reverse);
    std::string failure(std::string const& text);

    trevo::node settings_;
};

// The leaf walk of the tree form, below `top`. Null when the walk ends.
trevo::node iterate_next_leaf(trevo::node const& n, trevo::node const& top);
trevo::node iterate_previous_leaf(trevo::node const& n, trevo::node const& top);

} // namespace tollary::plugin
