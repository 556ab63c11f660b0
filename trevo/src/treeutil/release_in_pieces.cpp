/*
 * Hands a large subtree to a piecewise_release that runs in steps through io, and lets a small one
 * go at once when the parameter is destroyed.
 */
#include "trevo/treeutil/release_in_pieces.hpp"

#include <memory>
#include <utility>

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

namespace tollary::trevo::treeutil {

void release_in_pieces(node subtree, document const& doc, boost::asio::io_context& io) {
    if (!subtree) return;
    std::size_t const at_once = release_pieces.at_once;
    // Counting stops at at_once + 1, which is enough to tell that a subtree is too large without
    // walking all of it. The count leaves out the subtree's top node.
    if (count_descendants(subtree.get(), at_once + 1) <= at_once) return;
    kerrow::steps_in_pieces(io, {.what = "a removed subtree's release", .sizes = &release_pieces, .hold = piece_lock(doc)},
                            std::make_shared<piecewise_release>(std::move(subtree)),
                            [](piecewise_release& release, std::size_t removals) { return release.step(removals); });
}

} // namespace tollary::trevo::treeutil
