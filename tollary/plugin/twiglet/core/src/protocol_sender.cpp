#include "twiglet/protocol_sender.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <ios>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "coro/yield.hpp"
#include "kerrow/core/error_text.hpp"
#include "strand_event.hpp"

namespace tollary::plugin::parlex {

namespace {

// Finished lines gathered into one write stop being gathered past this
// many bytes or lines; the next line starts the next write. Thousands of
// short event lines queued behind a long one were milliseconds to gather
// and let go of in one write, and every listening connection had such a
// write in one turn of the loop.
constexpr std::size_t gather_limit = 256 * 1024;
constexpr std::size_t gather_lines = 256;
static_assert(protocol_sender::turn_lines / 8 == gather_lines, "eight connections gather as many lines as one");
// A longer text (one long line) goes to the transport in writes of this
// size, each well inside the transport's output limit.
constexpr std::size_t write_piece = 256 * 1024;
// The most the writer hands the transport from a gathered or held text in
// one task (its share of turn_bytes, piece_size, may be less): a socket
// that takes a write at once goes on in the next task, so the connections'
// long lines leave the loop's other work a turn after about turn_bytes.
constexpr std::size_t out_piece = 128 * 1024;
// A line holding its text is written from there past this size rather
// than copied into the gathered write (once for every connection that
// sends it).
constexpr std::size_t held_limit = 64 * 1024;
// The writer walks whole subtrees on its own stack: as much room as a
// thread has, so that deep trees are written as far as a thread could.
// Stacks are reserved, not committed, until used.
constexpr std::size_t writer_stack = 8 * 1024 * 1024;
constexpr char const* pause_task_name = "protocol_sender group pause";

} // namespace

// Waits, inside the writer, for each transport write of the sink; the
// transport's completion comes back through the strand.
struct protocol_sender::write_tracker : std::enable_shared_from_this<write_tracker> {
    explicit write_tracker(strand_type const& s) : strand(s), completion(s) {}

    void wait(coro::yield_context& yield) {
        completion.wait(yield);
        boost::system::error_code const ec = std::exchange(result, {});
        if (ec)
            throw std::ios_base::failure("Protocol's transport was closed.", make_error_code(std::io_errc::stream));
    }

    void done(boost::system::error_code const& ec) {
        // Inside the writer's own call (the write left at once): no task
        // needed, the wait that follows returns at once.
        if (strand.running_in_this_thread()) {
            result = ec;
            completion.set();
            return;
        }
        boost::asio::post(strand, [self = shared_from_this(), ec] {
            self->result = ec;
            self->completion.set();
        });
    }

    strand_type strand;
    strand_event completion;
    boost::system::error_code result;
};

// The chain of pieces (kerrow's runner) of a line written as it is
// produced. Its pieces resume the coroutine that makes the line; the
// coroutine makes a piece, hands it to the transport and stops again
// (streamed_output::next_piece). When it stops within the chain's piece
// (the usual case: the writes left at once), the chain goes on behind the
// loop's ready I/O; when it stops later (it waited for a write, or the
// strand was busy when the piece resumed it), the chain waits for it
// meanwhile (`go`). The chain holds this; the coroutine only looks at it.
struct protocol_sender::streamed_chain {
    // The coroutine's resumption, while it waits for its next piece.
    std::function<void()> resume;
    // The chain's, while it waits for the coroutine to end a piece.
    kerrow::resume_pieces go;
    // The share of the loop's time of the piece that resumed the coroutine.
    std::chrono::steady_clock::duration budget{};
    // The coroutine ended a piece within the chain's piece.
    bool yielded = false;
    // The coroutine has begun; the line is over (the writer goes on).
    bool started = false;
    bool finished = false;
    // The chain failed: the line ends at the coroutine's next look.
    bool stopped = false;
};

// Where a line written as it is produced goes (parlex_message::write_pieces):
// each piece to the transport, in writes of at most write_piece bytes, each
// waited for inside the writer; then the writer waits for the next piece
// of its chain, so that the loop serves its ready I/O and the other
// chains' pieces before the next piece is made. A piece is due after its
// share of streamed_line_pieces.piece_time, or at write_piece bytes. Once
// a write failed (or the loop ends while the writer waits), nothing more
// is written or waited for; once the chain failed, the line ends as a
// failed walk ends it.
class protocol_sender::streamed_output final : public piece_output {
public:
    streamed_output(protocol_sender& sender, std::weak_ptr<kerrow::transport> target, coro::yield_context& yield,
                    std::weak_ptr<streamed_chain> chain)
        : sender_(sender), target_(std::move(target)), yield_(yield),
          tracker_(std::make_shared<write_tracker>(sender.strand_)), chain_(std::move(chain)) {
        start_piece();
    }

    bool due(std::size_t gathered) override {
        if (gathered >= write_piece) return true;
        if (gathered < next_check_) return false;
        next_check_ = gathered + look_;
        return std::chrono::steady_clock::now() >= deadline_;
    }

    void deliver(std::string& text) override {
        if (text.empty()) return;
        write(text);
        next_piece();
    }

    // The bytes to the transport, the writes waited for.
    void write(std::string& text) {
        struct empty_at_exit {
            std::string& text;
            ~empty_at_exit() { text.clear(); }
        } guard{text};
        if (over_) throw std::ios_base::failure("Protocol's transport was closed.");
        if (text.empty()) return;
        over_ = true;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t const n = std::min(text.size() - at, write_piece);
            if (auto t = target_.lock()) {
                try {
                    t->write_eager(std::string_view(text.data() + at, n),
                                   [tracker = tracker_](boost::system::error_code const& ec) { tracker->done(ec); });
                } catch (...) {
                    sender_.write_threw(*t, std::current_exception());
                    throw std::ios_base::failure("Protocol's transport was closed.");
                }
            } else {
                tracker_->done(make_error_code(boost::asio::error::not_connected));
            }
            tracker_->wait(yield_);
            at += n;
        }
        over_ = false;
    }

    // Whether the chain still goes on (it failed, or ended, meanwhile).
    bool goes_on() const {
        auto const chain = chain_.lock();
        return chain && !chain->stopped;
    }

    // A write failed or was cut off: the line is not whole on the wire.
    bool failed() const noexcept { return over_; }

private:
    // Waits for the chain's next piece.
    void next_piece() {
        if (!goes_on()) throw std::ios_base::failure("The line's pieces ended.");
        coro::detail::suspend_with(yield_, [this](auto completion) {
            // Nothing ran since the look above: the chain is there. Held
            // only here, never while the coroutine waits.
            auto const chain = chain_.lock();
            chain->resume = [c = std::move(completion)]() mutable { coro::detail::resume(std::move(c)); };
            if (kerrow::resume_pieces const go = std::exchange(chain->go, {}))
                go();
            else
                chain->yielded = true;
        });
        if (!goes_on()) throw std::ios_base::failure("The line's pieces ended.");
        start_piece();
    }

    void start_piece() {
        next_check_ = look_ = std::max<std::size_t>(1, streamed_line_pieces.steps_per_look);
        auto const now = std::chrono::steady_clock::now();
        auto const chain = chain_.lock();
        deadline_ = chain ? now + chain->budget : now;
    }

    protocol_sender& sender_;
    std::weak_ptr<kerrow::transport> target_;
    coro::yield_context& yield_;
    std::shared_ptr<write_tracker> tracker_;
    std::weak_ptr<streamed_chain> chain_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t look_ = 1;
    std::size_t next_check_ = 1;
    // Set while a piece is under way: still set afterwards when it failed.
    bool over_ = false;
};

// The count of one io_context's writing connections, held by each sender
// too, so that one let go of after its loop's end still finds it.
class protocol_sender::write_share final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;
    explicit write_share(boost::asio::execution_context& context) : service(context) {}
    std::shared_ptr<std::atomic<std::size_t>> const writers = std::make_shared<std::atomic<std::size_t>>(0);

private:
    void shutdown() override {}
};

protocol_sender::protocol_sender(std::shared_ptr<kerrow::asyncore> const& loop)
    : io_(loop->get_io_service()), loop_(loop), strand_(boost::asio::make_strand(io_)),
      writers_(boost::asio::use_service<write_share>(io_).writers) {
    groups_.emplace_back();
}

protocol_sender::~protocol_sender() { end_writing(); }

std::size_t protocol_sender::piece_size() const noexcept {
    std::size_t const writers = std::max<std::size_t>(1, writers_->load(std::memory_order_relaxed));
    return std::clamp(turn_bytes / writers, min_piece, out_piece);
}

std::size_t protocol_sender::lines_share() const noexcept {
    std::size_t const writers = std::max<std::size_t>(1, writers_->load(std::memory_order_relaxed));
    return std::clamp(turn_lines / writers, min_lines, gather_lines);
}

void protocol_sender::begin_writing() noexcept {
    if (!writing_.exchange(true, std::memory_order_relaxed)) writers_->fetch_add(1, std::memory_order_relaxed);
}

void protocol_sender::end_writing() noexcept {
    if (writing_.exchange(false, std::memory_order_relaxed)) writers_->fetch_sub(1, std::memory_order_relaxed);
}

void protocol_sender::set_transport(std::weak_ptr<kerrow::transport> t) {
    std::lock_guard lock(transport_mutex_);
    transport_ = std::move(t);
}

kerrow::transport_ptr protocol_sender::get_transport() const {
    std::lock_guard lock(transport_mutex_);
    return transport_.lock();
}

// ---------------------------------------------------------------- queueing

void protocol_sender::send(kerrow::message const& m) { enqueue(std::make_shared<simple_message>(m.text())); }

void protocol_sender::send_text(std::string text) { enqueue(std::make_shared<simple_message>(std::move(text))); }

std::string protocol_sender::line_text(std::initializer_list<std::string_view> fields) {
    kerrow::message m;
    for (auto f : fields) m.add_field(f);
    return std::move(m).text();
}

void protocol_sender::send_tree(kerrow::message const& prefix, trevo::const_node_data_ptr snapshot,
                                std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth) {
    enqueue(std::make_shared<trevo_message>(prefix.text(), std::move(snapshot), std::move(writer), depth));
}

void protocol_sender::send_tree(std::string prefix, trevo::const_node_data_ptr snapshot,
                                std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth) {
    enqueue(std::make_shared<trevo_message>(std::move(prefix), std::move(snapshot), std::move(writer), depth));
}

void protocol_sender::enqueue(std::shared_ptr<parlex_message> m) {
    std::size_t const cost = m->queued_size() + line_overhead;
    if (!reserve(cost)) return;
    if (m->made()) return add_to_inbox({std::move(m), cost});
    std::weak_ptr<parlex_message> const line = m;
    add_to_inbox({std::move(m), cost});
    // After the inbox's task: the strand takes the line first, then counts it.
    if (auto queued = line.lock())
        queued->when_made([w = weak_from_this(), line] {
            if (auto self = w.lock()) boost::asio::post(self->strand_, [self, line] { self->line_made(line); });
        });
}

void protocol_sender::line_made(std::weak_ptr<parlex_message> const& line) {
    // A line no longer queued has given back what it counted; so has the
    // one being written from its held text (its write gives back what it
    // counted when it was taken).
    if (auto m = line.lock(); m && m != out_line_) {
        std::size_t const before = m->queued_size() + line_overhead;
        std::size_t const after = m->made_size() + line_overhead;
        // Past the limit the queue is dropped; the line keeps its count,
        // which goes back with the queue.
        if (after != before && reserve(after)) {
            release(before);
            m->count_as_made();
        }
    }
    if (std::exchange(waiting_for_made_, false)) {
        busy_ = false;
        pump();
    }
}

void protocol_sender::add_to_inbox(inbox_entry entry) {
    line_queued();
    // Counted from its first line: an event queued on a hundred
    // connections starts a hundred writes, the first as small as the last.
    begin_writing();
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back(std::move(entry));
        // One task takes whatever has come by the time it runs: the lines
        // a command sends reach the writer together.
        if (std::exchange(inbox_posted_, true)) return;
    }
    boost::asio::post(strand_, [w = weak_from_this()] {
        if (auto self = w.lock()) self->take_inbox();
    });
}

void protocol_sender::send_queued_now() {
    {
        std::lock_guard lock(inbox_mutex_);
        if (!inbox_posted_) return;
    }
    // The task posted for them finds the inbox empty.
    struct answering {
        bool& flag;
        explicit answering(bool& f) : flag(f) { flag = true; }
        ~answering() { flag = false; }
    } in_read(answering_);
    take_inbox();
}

void protocol_sender::take_inbox() {
    // The inbox and this vector trade places and keep their room, so a
    // task allocates no list.
    std::vector<inbox_entry>& entries = taken_;
    {
        std::lock_guard lock(inbox_mutex_);
        entries.swap(inbox_);
        inbox_posted_ = false;
    }
    struct clear_at_exit {
        std::vector<inbox_entry>& entries;
        ~clear_at_exit() { entries.clear(); }
    } guard{entries};
    for (auto& e : entries) {
        if (e.line)
            append(std::move(e.line), e.cost);
        else
            add_group();
    }
    entries.clear();
    pump();
}

bool protocol_sender::reserve(std::size_t cost) {
    if (dropped_.load(std::memory_order_relaxed)) return false;
    if (cost > queue_limit()) {
        // A line longer than the limit on its own (a client's own long text
        // echoed to it) says nothing about whether the client reads: it
        // counts apart, one such line at a time, and the limit goes on
        // bounding what queues beside it.
        std::size_t none = 0;
        if (oversized_.compare_exchange_strong(none, cost, std::memory_order_relaxed)) return true;
    } else if (count_within_limit(cost)) {
        return true;
    }
    drop_later();
    return false;
}

bool protocol_sender::count_within_limit(std::size_t cost) noexcept {
    std::size_t const total = queued_.fetch_add(cost, std::memory_order_relaxed) + cost;
    if (total <= queue_limit()) return true;
    queued_.fetch_sub(cost, std::memory_order_relaxed);
    return false;
}

void protocol_sender::drop_later() {
    if (!dropped_.exchange(true))
        boost::asio::post(strand_, [w = weak_from_this()] {
            if (auto self = w.lock()) self->drop_queue();
        });
}

bool protocol_sender::count_held(std::size_t bytes) {
    if (dropped_.load(std::memory_order_relaxed)) return false;
    if (count_within_limit(bytes)) return true;
    drop_later();
    return false;
}

void protocol_sender::uncount_held(std::size_t bytes) noexcept { queued_.fetch_sub(bytes, std::memory_order_relaxed); }

void protocol_sender::release(std::size_t cost) noexcept {
    std::size_t held = cost;
    if (oversized_.compare_exchange_strong(held, 0, std::memory_order_relaxed)) return;
    queued_.fetch_sub(cost, std::memory_order_relaxed);
}

void protocol_sender::append(std::shared_ptr<parlex_message> m, std::size_t cost) {
    // Nothing written any more: nothing kept.
    if (closing_ || dropped_.load(std::memory_order_relaxed)) {
        release(cost);
        return;
    }
    groups_.back().push_back(std::move(m));
}

void protocol_sender::start_group() { add_to_inbox({}); }

void protocol_sender::add_group() {
    if (groups_.size() >= max_groups) return;
    groups_.emplace_back();
}

void protocol_sender::close() {
    boost::asio::post(strand_, [self = shared_from_this()] {
        self->closing_ = true;
        // The group being written is finished; the queued ones never are.
        self->clear_groups();
        self->pump();
    });
}

std::size_t protocol_sender::clear_groups() {
    std::size_t lines = 0;
    std::vector<inbox_entry> waiting;
    {
        std::lock_guard lock(inbox_mutex_);
        waiting.swap(inbox_);
    }
    for (auto const& e : waiting) {
        if (!e.line) continue;
        release(e.cost);
        ++lines;
    }
    for (auto& g : groups_) {
        for (auto const& m : g) release(m->queued_size() + line_overhead);
        lines += g.size();
        g.clear();
    }
    groups_.resize(1);
    return lines;
}

void protocol_sender::drop_queue() {
    std::size_t const dropped_lines = clear_groups();
    auto t = get_transport();
    if (!t) return;
    if (auto logger = t->get_logger(); logger && logger->should_log(20))
        logger->stream(20) << t->label() << ": dropping the connection: more than " << queue_limit()
                           << " bytes of replies and events queued (the client does not read); " << dropped_lines
                           << " lines dropped\n";
    t->lose_connection();
}

// ---------------------------------------------------------------- writer

void protocol_sender::pump() {
    while (!busy_) {
        if (next_ >= current_.size()) {
            current_.clear();
            next_ = 0;
            // Closing: the group that was being written is done.
            if (closing_) return end_writing();
            if (groups_.front().empty()) {
                // Nothing to write: idle, or a pause before the next group.
                end_writing();
                if (groups_.size() <= 1) return;
                start_pause();
                return;
            }
            current_.swap(groups_.front());
        }
        // Finished lines side by side go out in one write, and so do the
        // XML lines of one element without its children (their size is
        // that element's); only deeper XML is written as it is produced.
        // One buffer for every write, kept with its room: a write that
        // leaves at once costs no allocation.
        std::string& text = out_;
        text.clear();
        out_view_ = {};
        std::size_t cost = 0;
        std::size_t lines = 0;
        // Gathered up to two shares of the turn (gather_limit for eight
        // connections or fewer): a hundred connections each copying 256 KiB
        // of lines were a long turn of their own.
        begin_writing();
        std::size_t const gather = std::clamp(2 * piece_size(), min_piece, gather_limit);
        std::size_t const most_lines = lines_share();
        while (next_ < current_.size() && text.size() < gather) {
            parlex_message* const m = current_[next_].get();
            if (lines > 0 && lines + m->line_count() > most_lines) break;
            lines += m->line_count();
            std::size_t const line_cost = m->queued_size() + line_overhead;
            // A long text held by its line (one shared by every connection
            // that sends it) is written from where it is, not copied.
            if (std::string const* held = m->held_text(); held && held->size() > held_limit) {
                if (!text.empty()) break;
                out_view_ = *held;
                out_line_ = std::move(current_[next_++]);
                cost = line_cost;
                break;
            }
            // A line past the limit on its own (counted apart, see reserve)
            // is written alone, so that its cost is released by itself.
            bool const alone = line_cost > queue_limit();
            if (alone && !text.empty()) break;
            try {
                if (!m->gather_into(text)) break;
            } catch (...) {
                // The line's walk failed: what was made of it is in the
                // text, ended as a line, so the lines after it (the answers
                // of later commands) still frame and go out behind it.
            }
            cost += line_cost;
            current_[next_++].reset();
            if (alone) break;
        }
        if (out_view_.empty()) out_view_ = text;
        if (!out_view_.empty()) {
            out_at_ = 0;
            out_cost_ = cost;
            if (!write_out()) return;
            // The socket took it at once: the lines behind it go in the
            // next task, behind the loop's other ready work (a connection
            // with thousands of lines queued wrote them all in one handler).
            if (next_ < current_.size()) {
                busy_ = true;
                boost::asio::post(strand_, [self = shared_from_this()] {
                    self->busy_ = false;
                    self->pump();
                });
                return;
            }
            continue;
        }
        if (next_ >= current_.size()) continue;
        if (!current_[next_]->made()) {
            // Its line_made goes on.
            busy_ = true;
            waiting_for_made_ = true;
            return;
        }
        start_streamed(std::move(current_[next_++]));
        return;
    }
}

bool protocol_sender::write_out() {
    auto t = get_transport();
    if (!t) {
        // No connection: the lines go nowhere.
        out_at_ = out_view_.size();
        out_line_.reset();
        release(std::exchange(out_cost_, 0));
        abandon_current();
        return true;
    }
    // The transport's own thread takes, whole, a long held text (an
    // event's line, shared by every connection that sends it), and, while
    // more than many_writers connections of the loop write, every gathered
    // write of lines but the answers of a read: the kernel's work for them
    // (on loopback the reader's too, and its wake-up) is then not the
    // loop's, and one hand-over, not one a piece. The answers of a read
    // leave at once from its handler (send_queued_now); a few connections'
    // short writes cost the loop less than their hand-overs would; a line
    // of the connection's own longer than a gathered write goes in pieces.
    std::size_t const rest = out_view_.size() - out_at_;
    bool const hand_over = out_line_ ? rest > held_limit
                                     : !answering_ && out_at_ == 0 && rest > 0 && rest <= gather_limit &&
                                           writers_->load(std::memory_order_relaxed) > many_writers;
    if (hand_over) {
        std::size_t const n = out_view_.size() - out_at_;
        busy_ = true;
        auto written = [self = shared_from_this(), n](boost::system::error_code const& ec) {
            boost::asio::post(self->strand_, [self, n, ec] {
                self->piece_written(n, ec);
                if (self->write_out()) self->pump();
            });
        };
        try {
            if (t->write_held(out_view_.substr(out_at_), std::move(written))) return false;
        } catch (...) {
            return gathered_write_threw(*t, std::current_exception());
        }
    }
    while (out_at_ < out_view_.size()) {
        std::size_t const n = std::min(out_view_.size() - out_at_, piece_size());
        busy_ = true;
        // Whichever of this call (once write_eager has returned) and the
        // transport's completion comes second takes the outcome, so a write
        // that is over at once needs no task. One write is under way at a
        // time, so the state is the sender's own.
        write_step_.store(write_pending, std::memory_order_relaxed);
        // The sender lives until the write is over, so that a group being
        // written when close() comes is finished.
        try {
            t->write_eager(out_view_.substr(out_at_, n),
                           [self = shared_from_this(), n](boost::system::error_code const& ec) {
                               self->write_ec_ = ec;
                               if (self->write_step_.exchange(write_completed) == write_pending) return;
                               // Over later: back on the strand.
                               boost::asio::post(self->strand_, [self, n, ec] {
                                   self->piece_written(n, ec);
                                   if (self->write_out()) self->pump();
                               });
                           });
        } catch (...) {
            return gathered_write_threw(*t, std::current_exception());
        }
        if (write_step_.exchange(write_returned) == write_pending) return false;
        piece_written(n, write_ec_);
        if (out_at_ < out_view_.size()) {
            // The socket took the piece at once: the rest of a long text
            // goes a piece a task, behind the loop's other ready work (a
            // socket with megabytes of room would take it all in one).
            boost::asio::post(strand_, [self = shared_from_this()] {
                if (self->write_out()) self->pump();
            });
            return false;
        }
    }
    return true;
}

void protocol_sender::piece_written(std::size_t n, boost::system::error_code const& ec) {
    out_at_ = ec ? out_view_.size() : out_at_ + n;
    if (out_at_ < out_view_.size()) return;
    out_line_.reset();
    // The room of one long line (a large event) is not kept for good.
    if (out_.capacity() > 2 * gather_limit) std::string().swap(out_);
    busy_ = false;
    release(std::exchange(out_cost_, 0));
    if (ec) abandon_current();
}

bool protocol_sender::gathered_write_threw(kerrow::transport& t, std::exception_ptr const& error) {
    out_at_ = out_view_.size();
    out_line_.reset();
    busy_ = false;
    release(std::exchange(out_cost_, 0));
    write_threw(t, error);
    return true;
}

void protocol_sender::write_threw(kerrow::transport& t, std::exception_ptr const& error) {
    // What reached the wire of the write is not known, so no later line can
    // be framed after it: the connection ends, as one past its queue bound
    // does, and nothing waits for its output.
    dropped_.store(true, std::memory_order_relaxed);
    abandon_current();
    clear_groups();
    try {
        if (auto logger = t.get_logger(); logger && logger->should_log(20))
            logger->stream(20) << t.label() << ": dropping the connection: a write to it failed: "
                               << kerrow::error_text(error) << "\n";
        t.lose_connection();
    } catch (...) {
        // The connection is left to its own end.
    }
}

void protocol_sender::abandon_current() {
    for (std::size_t i = next_; i < current_.size(); ++i)
        if (current_[i]) release(current_[i]->queued_size() + line_overhead);
    current_.clear();
    next_ = 0;
}

void protocol_sender::start_streamed(std::shared_ptr<parlex_message> m) {
    busy_ = true;
    auto const chain = std::make_shared<streamed_chain>();
    std::weak_ptr<streamed_chain> const look = chain;
    // The coroutine keeps the sender alive until its line is written; what
    // comes after goes on from a task of its own, never inside this call.
    std::function<void()> start = [self = shared_from_this(), m = std::move(m), look] {
        try {
            boost::asio::spawn(
                self->strand_,
                [self, m, look](coro::yield_context yield) {
                    if (auto const c = look.lock()) c->started = true;
                    // Unwound (the loop ends while it waits): the chain that
                    // waits for it goes with it.
                    struct let_go {
                        std::weak_ptr<streamed_chain> look;
                        ~let_go() {
                            kerrow::resume_pieces go;
                            if (auto const c = look.lock()) go = std::exchange(c->go, {});
                        }
                    } guard{look};
                    bool const whole = self->write_streamed(*m, look, yield);
                    self->streamed_ended(*m, whole);
                    // The chain ends with the piece that resumed the
                    // coroutine, or, when it waits, with its next.
                    kerrow::resume_pieces go;
                    if (auto const c = look.lock()) {
                        c->finished = true;
                        go = std::exchange(c->go, {});
                    }
                    if (go) go();
                },
                coro::attributes(writer_stack));
        } catch (...) {
            // No coroutine: nothing of the line goes out.
            auto const c = look.lock();
            if (c && !c->started) self->streamed_ended(*m, true);
            throw;
        }
    };
    // Each piece resumes the coroutine until it has handed on its next piece.
    kerrow::piece_function piece = [chain, start = std::move(start)](kerrow::piece& p) mutable {
        if (chain->finished) return true;
        chain->budget = p.until() - std::chrono::steady_clock::now();
        if (start)
            std::exchange(start, nullptr)();
        else if (chain->resume)
            std::exchange(chain->resume, nullptr)();
        if (chain->finished) return true;
        if (!std::exchange(chain->yielded, false)) chain->go = p.wait();
        return false;
    };
    // A failed piece ends the line at the coroutine's next look, as a failed
    // walk ends it; the coroutine then lets the writer go on.
    kerrow::pieces_end end = [chain](std::exception_ptr const& error) {
        if (!error) return;
        chain->stopped = true;
        if (auto const resume = std::exchange(chain->resume, nullptr)) resume();
    };
    auto const t = get_transport();
    kerrow::run_in_pieces(io_,
                          {.what = "a line written as it is made",
                           .sizes = &streamed_line_pieces,
                           .logger = t ? t->get_logger() : nullptr},
                          std::move(piece), std::move(end));
}

void protocol_sender::streamed_ended(parlex_message const& m, bool whole) {
    release(m.queued_size() + line_overhead);
    busy_ = false;
    if (!whole) abandon_current();
    boost::asio::post(strand_, [self = shared_from_this()] { self->pump(); });
}

void protocol_sender::start_pause() {
    auto loop = loop_.lock();
    if (!loop) return;
    busy_ = true;
    // On the loop's clock. The sender lives until the pause is over.
    loop->add_delayed_task(
        [self = shared_from_this()] { boost::asio::post(self->strand_, [self] { self->pause_ended(); }); },
        pause_task_name, group_pause);
}

void protocol_sender::pause_ended() {
    busy_ = false;
    if (groups_.size() > 1) groups_.pop_front();
    pump();
}

bool protocol_sender::write_streamed(parlex_message& m, std::weak_ptr<streamed_chain> chain,
                                     coro::yield_context& yield) {
    std::weak_ptr<kerrow::transport> target;
    {
        std::lock_guard lock(transport_mutex_);
        target = transport_;
    }
    streamed_output out(*this, std::move(target), yield, std::move(chain));
    // The chain failed before the coroutine came to its first piece: nothing
    // of the line went out.
    if (!out.goes_on()) return true;
    std::string text;
    // The loop ending while the writer waits unwinds through here
    // (coro::forced_unwind): nothing else catches it, and nothing waits
    // again.
    try {
        m.write_pieces(text, out);
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (...) {
        // The line ends with what was made of it (when the connection still
        // takes it), whole, and the lines after it go on.
    }
    if (!out.failed()) {
        try {
            out.write(text);
        } catch (std::exception const&) {
        }
    }
    return !out.failed();
}

} // namespace tollary::plugin::parlex
