#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"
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
// the command was read, from a snapshot of their parent taken then, each
// named by the reference of the node that stood there and described as it
// was; the events of what changed meanwhile wait behind it, so that a
// client that applies them to the answer holds the tree as it is. The
// references are counted by the sender as every description's are (one of
// a node that has gone since is still written, counted nowhere). Without
// changes the bytes are those of the descriptions sent one by one.
//
// Which node presents a frozen content is known from the content while
// nothing under the parent has changed. The first change under it (or
// one that takes the parent away) fixes the nodes of the siblings still to
// come, once, from the tree as it stood just before that change; until
// then what the message holds does not grow with the count.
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
    class watch;
    // The nodes a description names beside its parent.
    struct identity {
        trevo::weak_node self;
        trevo::weak_node first_child;
    };

    // Descriptions from next_ on appended to `text` until `out` says a piece
    // is due (every one without `out`); under the lock.
    void describe_into(std::string& text, piece_output* out);
    bool over() const noexcept { return next_ >= end_; }
    trevo::node_data const& frozen(std::size_t i) const noexcept;
    // Under the lock; i below the number of frozen siblings.
    identity identity_at(std::size_t i) const;
    // Called by the watch, under the lock, after a change: `origins` are
    // the nodes whose contents it changed (null entries are skipped),
    // `moved` a child it took from `old_parent` (its previous sibling
    // there `old_previous`) to `new_parent` (null: out of this tree),
    // `taken` a child it took out.
    struct change {
        trevo::node const* origins[3] = {nullptr, nullptr, nullptr};
        trevo::node const* moved = nullptr;
        trevo::node const* old_parent = nullptr;
        trevo::node const* new_parent = nullptr;
        trevo::node const* old_previous = nullptr;
        trevo::node const* taken = nullptr;
    };
    void changed(change const& c);
    void fix_identities(trevo::node const& parent, change const& c);
    void stop_watching() noexcept;

    std::weak_ptr<twiglet_sender> sender_;
    trevo::document doc_;
    // The parent's content when the command was read.
    trevo::const_node_data_ptr run_;
    trevo::weak_node parent_;
    bool parent_is_document_ = false;
    // Indexes among the frozen children: the next to describe, one past the
    // last one.
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    // The sibling before next_ (the last one described).
    trevo::weak_node previous_;
    // Once fixed: the identities from fixed_from_ on, to one past end_.
    std::vector<identity> fixed_;
    std::size_t fixed_from_ = 0;
    bool is_fixed_ = false;
    std::unique_ptr<watch> watch_;
    // Set and cleared under the lock; read without it when the message goes.
    std::atomic<bool> watching_ = false;
    kerrow::message line_;
};

} // namespace tollary::plugin::parlex
