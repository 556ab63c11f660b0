#include "twiglet/release_in_pieces.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

namespace tollary::plugin::parlex {

namespace {

// Removals between two looks at the clock, and how long one piece takes.
constexpr std::size_t removals_per_look = 256;
constexpr auto piece_time = std::chrono::milliseconds(1);

// What is left of the subtree; whatever is left when the loop drops the
// task (it ends first) still goes under the lock.
struct pending_release {
    pending_release(trevo::node top, trevo::document d) : release(std::move(top)), doc(std::move(d)) {}
    pending_release(pending_release const&) = delete;
    pending_release& operator=(pending_release const&) = delete;
    ~pending_release() {
        if (release->done()) return;
        trevo::document_lock lock(doc);
        release.reset();
    }

    std::optional<trevo::treeutil::piecewise_release> release;
    trevo::document doc;
};

void next_piece(std::shared_ptr<pending_release> pending, boost::asio::io_context& io) {
    boost::asio::post(io, [pending = std::move(pending), &io]() mutable {
        trevo::document const doc = pending->doc;
        trevo::document_lock lock(doc);
        auto const until = std::chrono::steady_clock::now() + piece_time;
        while (!pending->release->step(removals_per_look))
            if (std::chrono::steady_clock::now() >= until) return next_piece(std::move(pending), io);
        pending.reset();
    });
}

} // namespace

void release_in_pieces(trevo::node subtree, trevo::document const& doc, boost::asio::io_context& io) {
    if (!subtree) return;
    if (trevo::treeutil::count_descendants(subtree.get(), release_at_once + 1) <= release_at_once) return;
    next_piece(std::make_shared<pending_release>(std::move(subtree), doc), io);
}

} // namespace tollary::plugin::parlex
