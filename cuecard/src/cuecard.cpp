#include "cuecard/cuecard.hpp"

namespace tollary::cuecard {

// No plug-in creates entry objects yet.
cuecard* get_cuecard(trevo::node const&) { return nullptr; }

} // namespace tollary::cuecard
