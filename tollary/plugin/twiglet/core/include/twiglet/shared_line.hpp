#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "trevo/node_data.hpp"
#include "twiglet/parlex_message.hpp"

namespace kerrow::xml {
class xml_stream_tree_consumer;
}

namespace tollary::plugin::parlex {

// The text of one outgoing line, made once and then shared, unchanged, by
// the queues of every connection that sends it (one event to all the
// clients whose XML takes the same form).
//
// An XML line of a small subtree is made in one task of the event loop; a
// larger one (more than `loop_nodes` nodes) on a thread of its own, which
// reads only the immutable snapshot and posts its end to the loop; either
// way the line is complete only on the loop, and its
// bytes are exactly those of a trevo_message of the same prefix, snapshot
// and writer form. A walk that fails leaves the text written up to then,
// ended as a line, and marks it failed.
class shared_line_text {
public:
    static constexpr std::size_t default_loop_nodes = 2000;

    // Starts making the line of `prefix`, a blank and the whole XML of
    // `snapshot` as `writer` writes it; the writer is the line's own.
    static std::shared_ptr<shared_line_text>
    make_xml_line(boost::asio::io_context& io, std::string prefix, trevo::const_node_data_ptr snapshot,
                  std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer,
                  std::size_t loop_nodes = default_loop_nodes);

    // A finished line, complete at once: `text` (a kerrow::message's text)
    // and CR LF.
    static std::shared_ptr<shared_line_text> make_line(std::string text);
    // The same, its text made by `frame` on a thread of its own ("event
    // text"), from what only it reads (a snapshot of a long text); complete
    // on the loop once made. `frame` must not throw.
    static std::shared_ptr<shared_line_text> make_line_off_loop(boost::asio::io_context& io,
                                                                std::function<std::string()> frame);

    shared_line_text() = default;
    ~shared_line_text();
    shared_line_text(shared_line_text const&) = delete;
    shared_line_text& operator=(shared_line_text const&) = delete;

    // Any thread.
    bool complete() const noexcept { return complete_.load(std::memory_order_acquire); }
    // Once complete: the whole line, CR LF included, and whether its walk failed.
    std::string const& text() const noexcept { return text_; }
    bool failed() const noexcept { return failed_; }
    // `f` runs once the text is complete: at once when it is, else on the
    // loop right after. Never runs when the loop ends first.
    void when_complete(std::function<void()> f);

private:
    void finish(bool failed);

    std::string text_;
    bool failed_ = false;
    std::atomic<bool> complete_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> waiting_;
};

// The lines already made in one pass of tree notifications, so that every
// connection taking the same form (make_xml_writer's flags) shares one
// text. Cleared when the pass ends (the tree may change after it). Used
// under the document lock.
class shared_line_table {
public:
    std::shared_ptr<shared_line_text> xml_line(boost::asio::io_context& io, std::string const& prefix,
                                               trevo::const_node_data_ptr const& snapshot, bool pretty, bool colours);
    void clear() noexcept { entries_.clear(); }
    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct entry {
        std::string prefix;
        trevo::const_node_data_ptr snapshot;
        bool pretty, colours;
        std::shared_ptr<shared_line_text> text;
    };
    std::vector<entry> entries_;
};

// One connection's queued line of a shared text. Until the text is made it
// counts what its prefix does; once made, the sender counts it as a line of
// that text (count_as_made), so a connection that does not read is bounded
// by what its queue stands for.
class shared_line : public parlex_message {
public:
    explicit shared_line(std::shared_ptr<shared_line_text> text, std::size_t prefix_size);
    // Made only: copies the text; a failed walk raises after it.
    void write(std::ostream& out) override;
    std::size_t queued_size() const noexcept override { return counted_; }
    // A made text joins a gathered write, which hands it to the
    // connection in large pieces (never 4 KiB writes of a stream).
    bool gather_into(std::string& text) override;
    bool made() const noexcept override { return text_->complete(); }
    void when_made(std::function<void()> f) override { text_->when_complete(std::move(f)); }
    std::string const* held_text() const noexcept override {
        return made() && !text_->failed() ? &text_->text() : nullptr;
    }
    std::size_t made_size() const noexcept override { return made() ? text_->text().size() : counted_; }
    void count_as_made() noexcept override { counted_ = made_size(); }

private:
    std::shared_ptr<shared_line_text> text_;
    std::size_t counted_;
};

} // namespace tollary::plugin::parlex
