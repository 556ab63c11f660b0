#include "trevo/treeutil/built_apart.hpp"

#include <utility>

#include "trevo/freed_under_lock.hpp"
#include "trevo/known_reference_texts.hpp"

namespace tollary::trevo::treeutil {

built_apart::~built_apart() {
    free_under_lock(doc_, references_);
    free_under_lock(doc_, top_);
}

void built_apart::build(std::function<node()> const& make) noexcept {
    try {
        top_ = make();
        if (top_) references_ = reference_texts_below(top_.get());
    } catch (...) {
        failure_ = std::current_exception();
        references_.clear();
        top_ = node();
    }
}

node built_apart::take() noexcept { return std::exchange(top_, node()); }

std::vector<node> built_apart::take_references() noexcept { return std::exchange(references_, {}); }

} // namespace tollary::trevo::treeutil
