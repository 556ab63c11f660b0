#include "element_library/finds_in_pieces.hpp"

#include <exception>
#include <utility>

#include "trevo/document_lock.hpp"

namespace tollary::plugin {

namespace {

// What the pieces work on (the runner lets go of it under the lock).
struct pending_finds {
    std::weak_ptr<element_collection> collection;
    std::unique_ptr<find_preparation> work;
    bool collection_gone = false;
};

// One piece, under the lock: true once the finds are ready or the
// collection is gone.
bool take_piece(pending_finds& pending, boost::asio::io_context& io, kerrow::piece const& p) {
    // The preparation reads the collection's manager: only while it
    // lives (a last holder here lets go of it under the lock).
    std::shared_ptr<element_collection> const held = pending.collection.lock();
    if (!held) {
        pending.collection_gone = true;
        return true;
    }
    if (!pending.work) {
        pending.work = held->prepare_finds();
        // What the index reads goes on being let go of on this loop.
        pending.work->let_go_on(io);
    }
    return pending.work->step(p.until());
}

} // namespace

void prepare_finds_in_pieces(std::shared_ptr<element_collection> const& collection, trevo::document const& doc,
                             boost::asio::io_context& io, std::function<void()> ready, kerrow::logger_ptr logger) {
    if (!collection) {
        if (ready) ready();
        return;
    }
    auto const pending = std::make_shared<pending_finds>(pending_finds{collection, nullptr});
    // Most often there is nothing to read (a small collection, an index
    // another connection read): the first piece, here, ends it, and the
    // caller need not wait. A piece that fails ends the preparation: the
    // lookups then read what they need, or meet the error, themselves.
    kerrow::run_in_pieces(
        io,
        {.what = "a collection's index of ids",
         .sizes = &find_pieces,
         .hold = trevo::piece_lock(doc),
         .logger = std::move(logger)},
        [pending, &io](kerrow::piece& p) { return take_piece(*pending, io, p); },
        [pending, ready = std::move(ready)](std::exception_ptr const&) {
            if (!pending->collection_gone && ready) ready();
        });
}

} // namespace tollary::plugin
