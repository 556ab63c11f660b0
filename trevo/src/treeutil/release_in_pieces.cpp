#include "trevo/treeutil/release_in_pieces.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "kerrow/async/post_behind_ready_io.hpp"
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

void next_piece(std::shared_ptr<pending_release> pending, boost::asio::io_context& io) {
    kerrow::post_behind_ready_io(io, [pending = std::move(pending), &io]() mutable {
        document const doc = pending->doc;
        document_lock lock(doc);
        auto const until = std::chrono::steady_clock::now() + release_pieces.piece_time;
        while (!pending->release->step(release_pieces.removals_per_look))
            if (std::chrono::steady_clock::now() >= until) {
                if (release_pieces.between) release_pieces.between();
                return next_piece(std::move(pending), io);
            }
        pending.reset();
    });
}

} // namespace

void release_in_pieces(node subtree, document const& doc, boost::asio::io_context& io) {
    if (!subtree) return;
    std::size_t const at_once = release_pieces.at_once;
    if (count_descendants(subtree.get(), at_once + 1) <= at_once) return;
    next_piece(std::make_shared<pending_release>(std::move(subtree), doc), io);
}

} // namespace tollary::trevo::treeutil
