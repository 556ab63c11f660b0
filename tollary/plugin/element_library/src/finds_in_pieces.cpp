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
    pending_finds(std::weak_ptr<element_collection> c, std::unique_ptr<find_preparation> w, trevo::document d,
                  std::function<void()> r)
        : collection(std::move(c)), work(std::move(w)), doc(std::move(d)), ready(std::move(r)) {}
    pending_finds(pending_finds const&) = delete;
    pending_finds& operator=(pending_finds const&) = delete;
    ~pending_finds() {
        trevo::document_lock lock(doc);
        work.reset();
    }

    std::weak_ptr<element_collection> collection;
    std::unique_ptr<find_preparation> work;
    trevo::document doc;
    std::function<void()> ready;
};

enum class piece_result { more, done, collection_gone };

// Under the lock.
piece_result take_piece(pending_finds& pending) {
    // The preparation reads the collection's manager: only while it
    // lives (a last holder here lets go of it under the lock).
    std::shared_ptr<element_collection> const held = pending.collection.lock();
    if (!held) return piece_result::collection_gone;
    return pending.work->step(std::chrono::steady_clock::now() + find_pieces.piece_time) ? piece_result::done
                                                                                        : piece_result::more;
}

void next_piece(std::shared_ptr<pending_finds> pending, boost::asio::io_context& io) {
    kerrow::post_behind_ready_io(io, [pending = std::move(pending), &io]() mutable {
        piece_result result;
        {
            trevo::document_lock lock(pending->doc);
            if (find_pieces.between) find_pieces.between();
            result = take_piece(*pending);
        }
        if (result == piece_result::more) return next_piece(std::move(pending), io);
        // Out of the lock: what waited may start a turn of its own here.
        std::function<void()> ready = std::move(pending->ready);
        pending.reset();
        if (result == piece_result::done && ready) ready();
    });
}

} // namespace

void prepare_finds_in_pieces(std::shared_ptr<element_collection> const& collection, trevo::document const& doc,
                             boost::asio::io_context& io, std::function<void()> ready) {
    if (!collection) {
        if (ready) ready();
        return;
    }
    std::shared_ptr<pending_finds> pending;
    piece_result result;
    {
        trevo::document_lock lock(doc);
        pending = std::make_shared<pending_finds>(collection, collection->prepare_finds(), doc, std::move(ready));
        // Most often there is nothing to read (a small collection, an
        // index another connection read): then the caller need not wait.
        result = take_piece(*pending);
    }
    if (result == piece_result::more) return next_piece(std::move(pending), io);
    std::function<void()> const done = std::move(pending->ready);
    pending.reset();
    if (done) done();
}

} // namespace tollary::plugin
