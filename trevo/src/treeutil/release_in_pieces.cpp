#include "trevo/treeutil/release_in_pieces.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

namespace tollary::trevo::treeutil {

namespace {

// What is left of the subtree; whatever is left when the loop drops the
// task (it ends first) still goes under the lock.
struct pending_release {
    pending_release(node top, document d) : release(std::move(top)), doc(std::move(d)) {}
    pending_release(pending_release const&) = delete;
    pending_release& operator=(pending_release const&) = delete;
    ~pending_release() {
        if (release->done()) return;
        document_lock lock(doc);
        release.reset();
    }

    std::optional<piecewise_release> release;
    document doc;
};

} // namespace

void release_in_pieces(node subtree, document const& doc, boost::asio::io_context& io) {
    if (!subtree) return;
    std::size_t const at_once = release_pieces.at_once;
    if (count_descendants(subtree.get(), at_once + 1) <= at_once) return;
    kerrow::steps_in_pieces(io, release_pieces, std::make_shared<pending_release>(std::move(subtree), doc),
                            [](pending_release& pending) { return document_lock(pending.doc); },
                            [](pending_release& pending, std::size_t removals) { return pending.release->step(removals); });
}

} // namespace tollary::trevo::treeutil
