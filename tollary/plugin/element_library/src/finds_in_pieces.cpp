#include "element_library/finds_in_pieces.hpp"

#include <optional>
#include <utility>

#include "kerrow/async/post_behind_ready_io.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin {

namespace {

// The preparation holds nodes: let go of under the lock, also when the
// loop drops the task unrun.
struct pending_finds {
    pending_finds(std::weak_ptr<element_collection> c, std::unique_ptr<find_preparation> w, trevo::document d)
        : collection(std::move(c)), work(std::move(w)), doc(std::move(d)) {}
    pending_finds(pending_finds const&) = delete;
    pending_finds& operator=(pending_finds const&) = delete;
    ~pending_finds() {
        trevo::document_lock lock(doc);
        work.reset();
    }

    std::weak_ptr<element_collection> collection;
    std::unique_ptr<find_preparation> work;
    trevo::document doc;
};

void next_piece(std::shared_ptr<pending_finds> pending, boost::asio::io_context& io) {
    kerrow::post_behind_ready_io(io, [pending = std::move(pending), &io]() mutable {
        trevo::document_lock lock(pending->doc);
        // The preparation reads the collection's manager: only while it
        // lives (a last holder here lets go of it under the lock).
        std::shared_ptr<element_collection> const held = pending->collection.lock();
        if (!held) return;
        if (pending->work->step(std::chrono::steady_clock::now() + find_pieces.piece_time)) return;
        if (find_pieces.between) find_pieces.between();
        next_piece(std::move(pending), io);
    });
}

} // namespace

void prepare_finds_in_pieces(std::shared_ptr<element_collection> const& collection, trevo::document const& doc,
                             boost::asio::io_context& io) {
    if (!collection) return;
    std::unique_ptr<find_preparation> work;
    {
        trevo::document_lock lock(doc);
        work = collection->prepare_finds();
    }
    next_piece(std::make_shared<pending_finds>(collection, std::move(work), doc), io);
}

} // namespace tollary::plugin
