#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "twiglet/parlex_message.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace tollary::plugin::parlex {

// The lines of a twiglet `list_refed`: for each reference the client holds
// that the request picks, in the order of the reference texts, "*", the
// reference, its count (this mention included), the node's entry name and
// its path. Queued as one message and written by the connection's writer
// in pieces (write_pieces) at the client's pace, each piece under the
// document lock, the lock let go before a piece is handed on.
//
// The answer is one picture: the references, their counts and their nodes'
// names and paths as they were when the command was read. The lines are
// made from the live map and tree as the pieces reach them; what changes
// before a line is made is kept as it was:
// - an entry of the map that is about to change (a mention counted, an
//   unref, a reference made) gets its line made first, with its count as
//   the command found it (the sender tells every listing, in the order the
//   commands were read, before it changes an entry); a reference made
//   since is not listed. A listing's own mention, made as its walk reaches
//   an entry, is one the listings read after it count as made before
//   them: they are told nothing of it, so what they hold grows only with
//   the changes made meanwhile;
// - a node that is moved, renamed, taken out or placed in a tree, with a
//   node still to be listed at or below it, has its path and entry name of
//   then noted (a journal of the first change of each, O(depth) a change),
//   and the path of a node below it is made from that. Whether one is
//   below is a walk of at most walk_at_most nodes of its subtree (a larger
//   one is taken to hold one), so another hand's changes of nodes nothing
//   listed depends on (new nodes anywhere, above all) keep nothing and
//   walk no path. The connection's sender tells the journal of a change
//   before its own events for it, whose mentions make lines.
// Without changes the bytes are those of the lines made at once. What the
// message holds grows only with the changes its lines need, at most one
// note a node above a listed one and a line a reference, and it counts
// against the connection's queue bound as it comes (held_bytes, through
// protocol_sender::count_held): a client that does not read while such
// changes go on is dropped as at any bound, and the listing, which lost
// what it could not keep, ends its line with an error instead of lines.
// `kept_alive` (detached nodes only the map holds) asks how many hold the
// node when its line is made.
class reference_listing final : public parlex_message {
public:
    using request = twiglet_sender::listing_request;

    // Under the document lock; registers with the sender.
    reference_listing(std::shared_ptr<twiglet_sender> const& sender, trevo::document doc, request what);
    ~reference_listing() override;
    reference_listing(reference_listing const&) = delete;
    reference_listing& operator=(reference_listing const&) = delete;

    // The one-call form: every line at once, under one lock.
    void write(std::ostream& out) override;
    void write_pieces(std::string& text, piece_output& out) override;
    // What a listing stands for while it waits, whatever the number of its
    // lines: a client that asks for listings and does not read is still
    // dropped at the queue bound.
    std::size_t queued_size() const noexcept override { return queued_weight; }
    static constexpr std::size_t queued_weight = 64 * 1024;
    // What it holds besides (its journal and the lines made early), counted
    // against the queue bound; nothing once written or let go of.
    std::size_t held_bytes() const noexcept { return held_; }
    // The nodes of a changed node's subtree looked at for one still to be
    // listed.
    static constexpr std::size_t walk_at_most = 64;

    // From the sender, under the lock, before the entry `text` of `refs`
    // changes or is made: its line as of the command, unless made already.
    void before_change(twiglet_sender::reference_map& refs, std::string const& text);
    // From the sender, under the lock: its map was let go of (the
    // connection ended); nothing more is listed.
    void abandon() noexcept;
    // The journal of where nodes stood, for the sender to tell of a change
    // before its own events for it (which may make lines) go out; told
    // again in its own turn, it notes nothing twice.
    trevo::listener& journal() noexcept;

private:
    class place_journal;

    // Lines appended to `text` until `out` says a piece is due (every one
    // without `out`); under the lock.
    void list_into(std::string& text, piece_output* out);
    // The line of the entry `text` now, its mention counted; nothing when
    // the request does not pick it.
    std::optional<std::string> line_of(std::string const& text, twiglet_sender::reference_entry& entry);
    // For the journal: whether the listing is still to be written, and an
    // entry of the sender's map still to be listed.
    bool to_be_written() const noexcept { return !over_ && !lost_; }
    bool still_to_list(twiglet_sender::reference_map const& refs, std::string const& text) const;
    // Counts `bytes` more held against the sender's queue bound; false, and
    // the listing lost for good, once past it.
    bool hold(twiglet_sender& sender, std::size_t bytes);
    void let_go(std::size_t bytes) noexcept;
    static constexpr std::size_t made_overhead = 128;
    static std::size_t made_bytes(std::string const& text, std::optional<std::string> const& line) noexcept;
    bool listed_after(std::string const& text) const { return !started_ || text > cursor_; }
    void finish() noexcept;

    std::weak_ptr<twiglet_sender> sender_;
    trevo::document doc_;
    request what_;
    bool over_ = false;
    // Past the queue bound: the connection is dropped, nothing more kept.
    bool lost_ = false;
    std::size_t held_ = 0;
    // Every entry up to the cursor (reference text) has been listed.
    bool started_ = false;
    std::string cursor_;
    // Entries past the cursor whose line was made before the walk reached
    // them: the line, or nothing (not listed, or made since the command).
    std::map<std::string, std::optional<std::string>> made_;
    std::unique_ptr<place_journal> journal_;
    kerrow::message line_;
};

} // namespace tollary::plugin::parlex
