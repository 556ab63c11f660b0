#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "twiglet/parlex_message.hpp"

namespace tollary::plugin::parlex {

class twiglet_sender;

// The "*" "node" descriptions of a node and its following siblings, up to
// a count (a twiglet `get` of many), queued as one message and written by
// the connection's writer: in pieces (write_pieces) at the client's pace,
// each piece under the document lock, the lock let go before a piece is
// handed on.
//
// The answer is one picture of the tree: the siblings as they were when
// the command was read, from a snapshot of their parent taken then
// (trevo::treeutil::child_snapshot, its journal on two levels for the
// siblings' first children), each named by the reference of the node that
// stood there and described as it was; the events of what changed
// meanwhile wait behind it, so that a client that applies them to the
// answer holds the tree as it is. The references are counted by the
// sender as every description's are (one of a node that has gone since is
// still written, counted nowhere). Without changes the bytes are those of
// the descriptions sent one by one. What the message holds grows with the
// changes made under the parent while it waits, not with the count.
class sibling_descriptions final : public parlex_message {
public:
    // Under the document lock; `first` has a parent.
    sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc, trevo::node const& first,
                         std::uint32_t count);
    ~sibling_descriptions() override;

    // The one-call form: every description at once, under one lock.
    void write(std::ostream& out) override;
    void write_pieces(std::string& text, piece_output& out) override;
    std::size_t queued_size() const noexcept override { return sizeof(*this); }

private:
    // Descriptions from next_ on appended to `text` until `out` says a piece
    // is due (every one without `out`); under the lock.
    void describe_into(std::string& text, piece_output* out);
    bool over() const noexcept { return next_ >= end_; }
    // Under the lock.
    void let_go() noexcept;

    std::weak_ptr<twiglet_sender> sender_;
    trevo::document doc_;
    // The parent's children when the command was read; null once over.
    std::unique_ptr<trevo::treeutil::child_snapshot> siblings_;
    trevo::weak_node parent_;
    bool parent_is_document_ = false;
    // Indexes among the siblings then: the next to describe, one past the
    // last one.
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    // The sibling before next_ (the last one described).
    trevo::weak_node previous_;
    // Set and cleared under the lock; read without it when the message goes.
    std::atomic<bool> holding_ = false;
    kerrow::message line_;
};

} // namespace tollary::plugin::parlex
