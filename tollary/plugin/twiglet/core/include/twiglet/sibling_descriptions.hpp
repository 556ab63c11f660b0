#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "twiglet/parlex_message.hpp"

namespace tollary::plugin::parlex {

class twiglet_sender;

// The "*" "node" descriptions of a run of siblings (a twiglet `get` of many),
// queued as one message and written by the connection's writer: in pieces
// (write_pieces) at the client's pace, each piece under the document lock,
// the lock let go before a piece is handed on. The run is the siblings as
// they were when it was asked for, less the nodes that are gone by the time
// their turn comes; each node is described as it is then, with its
// references counted by the sender as every description's are. The bytes
// are those of the descriptions sent one by one.
class sibling_descriptions final : public parlex_message {
public:
    sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc,
                         std::vector<trevo::weak_node> nodes);

    // The one-call form: every description at once, under one lock.
    void write(std::ostream& out) override;
    void write_pieces(std::string& text, piece_output& out) override;
    // What it holds while it waits: the handles of the nodes still to come.
    std::size_t queued_size() const noexcept override { return nodes_.size() * sizeof(trevo::weak_node); }

private:
    // Descriptions from next_ on appended to `text` until `out` says a piece
    // is due (every one without `out`); under the lock.
    void describe_into(std::string& text, piece_output* out);

    std::weak_ptr<twiglet_sender> sender_;
    trevo::document doc_;
    std::vector<trevo::weak_node> nodes_;
    std::size_t next_ = 0;
    kerrow::message line_;
};

} // namespace tollary::plugin::parlex
