#include "sequencer/sequencer.hpp"

namespace tollary::schedule {

item sequencer::create_context(trevo::node const& n) const { return item(*this, n, p_->time()); }

} // namespace tollary::schedule
