#pragma once

#include "trevo/errors.hpp"

namespace tollary::trevo::treeutil {

// A tree utility was called against its stated preconditions (a null
// handle where a node is required, a text setter on the wrong kind of
// node). The tree is unchanged.
class false_precondition : public trevo_error {
public:
    using trevo_error::trevo_error;
};

} // namespace tollary::trevo::treeutil
