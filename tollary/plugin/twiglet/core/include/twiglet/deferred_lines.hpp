#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/container/small_vector.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/node_data.hpp"
#include "twiglet/parlex_message.hpp"
#include "twiglet/shared_line.hpp"

namespace tollary::plugin::parlex {

class deferred_line_blocks;

// The fields of one finished line that tree notifications only queue; its
// text is framed once, afterwards, for every connection that sends it.
class deferred_line {
    // Only its own factories name it: one allocation with the count.
    struct made_here {};

public:
    explicit deferred_line(std::vector<std::string> fields);
    explicit deferred_line(made_here) {}
    // A line of these fields, read where they are, that may be long: a long
    // one is framed at once (its one copy of a long text is the line's own)
    // and keeps no fields; a short one keeps them for framing later.
    static std::shared_ptr<deferred_line> of(std::initializer_list<std::string_view> fields);
    // A line of `fields` and then the text of `text` (a text node's
    // content, frozen): at least `off_loop_text` of it is framed on a
    // thread of its own from that snapshot, so neither its scan nor its
    // copy runs on the loop; a shorter one as `of` frames it.
    static constexpr std::size_t off_loop_text = 1024 * 1024;
    static std::shared_ptr<deferred_line> of_text(std::initializer_list<std::string_view> fields,
                                                  trevo::const_node_data_ptr text);
    // A `set attribute` line of what the change left, framed later: the
    // element's path as `head` (its parent's, shared by the lines of its
    // siblings) and `step` (its entry name; empty: `head` is the whole
    // path), the attribute and its new value. The tree is not read again,
    // so a rename or move after the change leaves the line as it was.
    static std::shared_ptr<deferred_line> attribute(std::shared_ptr<std::string const> head, std::string step,
                                                    std::string name, std::string value);
    // The same, made in `blocks`.
    static std::shared_ptr<deferred_line> attribute(deferred_line_blocks& blocks,
                                                    std::shared_ptr<std::string const> head, std::string step,
                                                    std::string name, std::string value);
    std::vector<std::string> const& fields() const noexcept { return fields_; }
    // The protocol lines it holds: those of its attribute batch, else one.
    std::size_t line_count() const noexcept { return batch_ ? batch_->count : 1; }
    // The text of a kerrow::message of the fields, without CR LF (room for
    // it kept, so that adding it copies nothing).
    std::string framed() const;

    // A line this long (a long `set text`) is not deferred: it is framed at
    // once, a single time, and every connection writes that one text
    // (`shared_text`), so nothing waits for a framing piece.
    static constexpr std::size_t long_line = 64 * 1024;
    bool is_long() const noexcept { return size_ >= long_line; }
    // The framed line and CR LF, made by the first connection that asks
    // (off the loop `io` for a line of a long text's snapshot).
    std::shared_ptr<shared_line_text> const& shared_text(boost::asio::io_context& io) const;

private:
    friend class deferred_lines;
    friend class deferred_run;
    friend class deferred_line_blocks;
    void set_attribute_parts(std::shared_ptr<std::string const> head, std::string step, std::string name,
                             std::string value);
    // The size of the fields of a `set attribute` line of these parts, and
    // its framed text (without CR LF) added to `out`.
    static std::size_t attribute_size(std::string const& head, std::string_view step, std::string_view name,
                                      std::string_view value) noexcept;
    static void frame_attribute(std::string& out, std::string const& head, std::string_view step,
                                std::string_view name, std::string_view value, std::size_t size);
    static std::shared_ptr<deferred_line> of_views(std::span<std::string_view const> fields);
    static std::string frame(std::span<std::string_view const> fields, std::size_t size);
    // The fields, then the text's value when there is one.
    static std::string frame(std::vector<std::string> const& fields, trevo::node_data const* text, std::size_t size);

    // `set attribute` lines of changes in a row, side by side in this one
    // line of a run (deferred_lines::add_attribute_to_open): each change's
    // parts back to back in `bytes`, framed later one line after another.
    // A framing piece that takes it seals it.
    struct attribute_batch {
        static constexpr std::size_t most = 16;
        // Each change's part of `bytes`: its entry name, attribute name
        // and value, in turn, of these sizes.
        struct record {
            std::uint32_t head; // in heads
            std::uint32_t step, name, value;
        };
        boost::container::small_vector<std::shared_ptr<std::string const>, 1> heads;
        std::array<record, most> records;
        std::size_t count = 0;
        std::string bytes;
        bool taken = false;
    };

    std::vector<std::string> fields_;
    std::unique_ptr<attribute_batch> batch_; // instead of the fields, when a batch
    // An attribute line's parts instead of fields_ (head_ null otherwise).
    std::shared_ptr<std::string const> head_;
    std::string step_;
    std::string name_;
    std::string value_;
    trevo::const_node_data_ptr text_snapshot_; // the last field's, when kept so
    std::size_t size_ = 0; // of the fields
    mutable std::once_flag shared_once_;
    mutable std::shared_ptr<shared_line_text> shared_;
    std::string text_;         // framed, CR LF included, once built
    std::uint64_t serial_ = 0; // its place in the framing queue, 0 before
};

// Lines made a block at a time: a burst of attribute changes allocates
// once for many lines rather than once a line. Each line shares the count
// of its block, which goes once its last line does. Not thread-safe (used
// under the document lock).
class deferred_line_blocks {
public:
    static constexpr std::size_t block_lines = 64;
    // A fresh line of a block.
    std::shared_ptr<deferred_line> next();

private:
    // Every line made at once, each in its place (a line does not move).
    struct block {
        block();
        ~block();
        block(block const&) = delete;
        block& operator=(block const&) = delete;
        deferred_line& at(std::size_t i) noexcept { return reinterpret_cast<deferred_line*>(storage)[i]; }
        alignas(deferred_line) unsigned char storage[block_lines * sizeof(deferred_line)];
    };
    std::shared_ptr<block> current_;
    std::size_t used_ = block_lines;
};

// One connection's deferred lines that came in a row, queued on its sender
// as one line (or, shared by the connections that take the same lines,
// through a deferred_run_part on each): made once every line in it is
// framed and it takes no more (deferred_lines::close, or the framing piece
// after it was begun). Its
// bytes are those of the lines' simple_messages one after the other.
class deferred_run : public parlex_message {
public:
    void write(std::ostream& out) override;
    std::size_t queued_size() const noexcept override { return counted_; }
    bool gather_into(std::string& text) override;
    // Its lines once made (the run takes no more then); one before.
    std::size_t line_count() const noexcept override { return made() ? line_count_from(0) : 1; }
    // A run of one line, once made, is written from that line's text, not
    // copied into the connection's gathered write (a long line would be
    // copied for every connection).
    std::string const* held_text() const noexcept override;
    bool made() const noexcept override { return complete_.load(std::memory_order_acquire); }
    void when_made(std::function<void()> f) override;
    std::size_t made_size() const noexcept override;
    void count_as_made() noexcept override { counted_ = made_size(); }

private:
    friend class deferred_lines;
    friend class deferred_run_part;
    void complete();
    // The same for the lines from `from` on.
    void write_from(std::size_t from, std::ostream& out) const;
    void gather_from(std::size_t from, std::string& text) const;
    std::string const* held_text_from(std::size_t from) const noexcept;
    std::size_t made_size_from(std::size_t from) const noexcept;

    // The protocol lines of lines_ from `from` on, once made.
    std::size_t line_count_from(std::size_t from) const noexcept;

    // Under deferred_lines' mutex until made; read only afterwards.
    std::vector<std::shared_ptr<deferred_line>> lines_;
    std::size_t count_ = 0; // the protocol lines of lines_
    std::uint64_t last_ = 0; // the highest serial among lines_
    bool closed_ = false;
    std::size_t counted_ = 0;
    std::atomic<bool> complete_{false};
    std::mutex waiting_mutex_;
    std::vector<std::function<void()>> waiting_;
};

// One connection's part of a run that every connection taking the same
// lines shares (deferred_lines::add_shared): the run's lines from the one
// it joined at, counted for this connection alone. While it is its
// connection's open run, each line the run takes is one for it too; the
// connection closes the run (for all) before anything else of its own.
class deferred_run_part : public parlex_message {
public:
    deferred_run_part(std::shared_ptr<deferred_run> run, std::size_t from) : run_(std::move(run)), from_(from) {}
    void write(std::ostream& out) override { run_->write_from(from_, out); }
    std::size_t queued_size() const noexcept override { return counted_; }
    bool gather_into(std::string& text) override;
    std::size_t line_count() const noexcept override { return made() ? run_->line_count_from(from_) : 1; }
    std::string const* held_text() const noexcept override { return made() ? run_->held_text_from(from_) : nullptr; }
    bool made() const noexcept override { return run_->made(); }
    void when_made(std::function<void()> f) override { run_->when_made(std::move(f)); }
    std::size_t made_size() const noexcept override { return made() ? run_->made_size_from(from_) : counted_; }
    void count_as_made() noexcept override { counted_ = made_size(); }

private:
    std::shared_ptr<deferred_run> run_;
    std::size_t from_;
    std::size_t counted_ = 0;
};

// The sizes of the pieces that frame event lines (deferred_lines).
inline kerrow::piece_sizes event_line_pieces;

// The framing of the finished lines of tree notifications after the work
// that made them (an engine pass, a command): pieces on the event loop
// (kerrow's runner) behind its other ready work, each framing the queued
// lines for about a millisecond (event_line_pieces), in the order they
// were queued, then letting the runs whose lines are all framed be
// written; the pieces go on until none is queued. Each piece first closes
// the runs begun before it, so a run waits for one piece at most behind
// its last line, however long the notifications go on.
//
// Any thread (the notifications' under the document lock); a mutex of its
// own, never held while a line is framed or a run's callbacks run.
class deferred_lines : public std::enable_shared_from_this<deferred_lines> {
public:
    // A run takes at most this many (protocol) lines; the next starts
    // another, so a run is written and let go of in a bounded step.
    static constexpr std::size_t run_lines = 256;

    // Adds `line` to `open`, or to a new run when `open` is null or closed,
    // and queues it for framing once; answers the run (a new one is the
    // caller's to queue on its sender). The pieces are posted to `io`.
    std::shared_ptr<deferred_run> add(boost::asio::io_context& io, std::shared_ptr<deferred_run> const& open,
                                      std::shared_ptr<deferred_line> const& line);
    // The same for a run that the connections taking the same lines share:
    // `common` is the open one, replaced by a new run when it takes no
    // more; answers where `line` stands in it. Each connection queues a
    // part of it (deferred_run_part) from there unless the run is its open
    // one already: one addition a line for all of them.
    std::size_t add_shared(boost::asio::io_context& io, std::shared_ptr<deferred_run>& common,
                           std::shared_ptr<deferred_line> const& line);
    // The `set attribute` line of these parts (the element's path as
    // `head`, its parent's, and `step`, its entry name) added to `common`
    // when that run still takes lines, and queued for framing on the loop
    // of the additions before: kept in the attribute batch that ends the
    // run while that takes more, else in a new one, no line of its own.
    // False (nothing done) when the run takes no more, no addition came
    // before, or the line is long.
    bool add_attribute_to_open(std::shared_ptr<deferred_run> const& common,
                               std::shared_ptr<std::string const> const& head, std::string_view step,
                               std::string_view name, std::string_view value);
    // The run takes no more lines (its sender queued something after it).
    void close(deferred_run& run);

    // Lines queued and not framed yet.
    std::size_t waiting() const;
    // Pieces that have run.
    std::size_t pieces() const;
    // At most this many lines in a piece, besides its time, or the lines of
    // one attribute batch (tests).
    void set_piece_lines(std::size_t n);

private:
    // Under mutex_: `line` added to `run` (a new one when it takes no
    // more); answers whether the framing pieces are to be posted.
    bool add_locked(std::shared_ptr<deferred_run>& run, std::shared_ptr<deferred_line> const& line);
    void post_piece(boost::asio::io_context& io);
    // True once no line is queued.
    bool piece(kerrow::piece const& p);

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<deferred_line>> queue_;
    std::vector<std::weak_ptr<deferred_run>> runs_; // not made yet
    std::uint64_t queued_ = 0; // serial of the last line queued
    std::size_t waiting_ = 0;  // protocol lines in queue_
    std::uint64_t built_ = 0;  // serial of the last line framed
    std::size_t pieces_ = 0;
    std::size_t piece_lines_ = SIZE_MAX;
    bool posted_ = false;
    boost::asio::io_context* io_ = nullptr; // the loop of the last addition
};

} // namespace tollary::plugin::parlex
