#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "twiglet/parlex_message.hpp"

namespace tollary::plugin::parlex {

class twiglet_sender;

// The "*" "node" descriptions of a node and its following siblings, up to
// a count (a twiglet `get` of many), queued as one message and written by
// the connection's writer: in pieces (write_pieces) at the client's pace,
// each piece under the document lock, the lock let go before a piece is
// handed on. The walk goes on from where the last piece ended, through the
// siblings as they are when their turn comes, each node described as it
// is then, its references counted by the sender as every description's
// are; it ends early where no further sibling is met (the node whose turn
// it is left the tree meanwhile, or has gone).
// Without changes the bytes are those of the descriptions sent one by one.
// What it holds while it waits does not grow with the count.
class sibling_descriptions final : public parlex_message {
public:
    // Under the document lock.
    sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc, trevo::node const& first,
                         std::uint32_t count);

    // The one-call form: every description at once, under one lock.
    void write(std::ostream& out) override;
    void write_pieces(std::string& text, piece_output& out) override;
    std::size_t queued_size() const noexcept override { return sizeof(*this); }

private:
    // Descriptions from next_ on appended to `text` until `out` says a piece
    // is due (every one without `out`); under the lock.
    void describe_into(std::string& text, piece_output* out);
    bool over() const noexcept { return remaining_ == 0 || next_.is_null(); }

    std::weak_ptr<twiglet_sender> sender_;
    trevo::document doc_;
    // A handle that keeps no node alive: nothing is released off the lock
    // when the line is dropped.
    trevo::weak_node next_;
    std::uint32_t remaining_;
    kerrow::message line_;
};

} // namespace tollary::plugin::parlex
