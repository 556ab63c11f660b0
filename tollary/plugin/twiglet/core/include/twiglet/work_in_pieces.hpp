#pragma once

#include <functional>
#include <utility>

#include "kerrow/core/life_guard.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin::parlex {

// A command's work that a control protocol leaves to pieces on the loop
// (its work_later): the piece function, called under the document lock,
// true once the command is over; it gets the owner (the protocol or
// parser) to answer through while `life` says it lives, else null.
template <class Owner> struct work_in_pieces {
    using piece_function = std::function<bool(Owner* answer_to)>;

    work_in_pieces(piece_function p, trevo::document d, kerrow::life_guard::flag l, Owner* o)
        : piece(std::move(p)), doc(std::move(d)), life(std::move(l)), owner(o) {}
    work_in_pieces(work_in_pieces const&) = delete;
    work_in_pieces& operator=(work_in_pieces const&) = delete;
    // What the pieces hold (nodes, items) goes under the lock, also when
    // the loop ends and drops the work unfinished.
    ~work_in_pieces() {
        if (!piece || !doc) return;
        try {
            trevo::document_lock lock(doc);
            piece = nullptr;
        } catch (...) {
            // Nothing may leave a destructor.
        }
    }

    piece_function piece;
    trevo::document doc;
    kerrow::life_guard::flag life;
    Owner* owner;
};

} // namespace tollary::plugin::parlex
