#include "twiglet/protocol_sender.hpp"

#include <ios>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>

#include "coro/yield.hpp"
#include "kerrow/protocols/protocol_sink.hpp"

namespace tollary::plugin::parlex {

namespace {

constexpr std::streamsize write_buffer = 4096;
// The writer walks whole subtrees on its own stack: as much room as a
// thread has, so that deep trees are written as far as a thread could.
// Stacks are reserved, not committed, until used.
constexpr std::size_t writer_stack = 8 * 1024 * 1024;
constexpr char const* pause_task_name = "protocol_sender group pause";

} // namespace

// A wake-up for the writer, on the sender's strand: the writer waits until
// it is set. The wait is a timer's, so a wait still pending when the event
// loop ends belongs to the loop and goes with it, coroutine and all.
class protocol_sender::strand_event {
public:
    explicit strand_event(strand_type const& strand) : timer_(strand) {}

    // On the strand.
    void set() {
        set_ = true;
        if (waiting_) timer_.cancel();
    }
    // In the writer.
    void wait(coro::yield_context& yield) {
        while (!set_) {
            timer_.expires_at(boost::asio::steady_timer::time_point::max());
            boost::system::error_code ignored;
            waiting_ = true;
            struct done_waiting {
                bool& flag;
                ~done_waiting() { flag = false; }
            } guard{waiting_};
            timer_.async_wait(yield[ignored]);
        }
        set_ = false;
    }

private:
    boost::asio::steady_timer timer_;
    bool set_ = false;
    bool waiting_ = false;
};

// Waits, inside the writer, for each transport write of the sink; the
// transport's completion comes back through the strand.
struct protocol_sender::write_tracker : std::enable_shared_from_this<write_tracker> {
    explicit write_tracker(strand_type const& s) : strand(s), completion(s) {}

    void wait(coro::yield_context& yield) {
        try {
            completion.wait(yield);
        } catch (coro::forced_unwind const&) {
            // The loop ends with the writer waiting here. The output stream
            // that called this swallows every exception, so the writer
            // learns of the unwinding from this mark and goes on with it.
            unwinding = true;
            throw;
        }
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
    bool unwinding = false;
};

protocol_sender::protocol_sender(std::shared_ptr<kerrow::asyncore> const& loop)
    : io_(loop->get_io_service()),
      loop_(loop),
      strand_(boost::asio::make_strand(io_)),
      wake_(std::make_unique<strand_event>(strand_)),
      pause_over_(std::make_unique<strand_event>(strand_)) {
    groups_.emplace_back();
}

protocol_sender::~protocol_sender() = default;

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

void protocol_sender::send_tree(kerrow::message const& prefix, trevo::const_node_data_ptr snapshot,
                                std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth) {
    enqueue(std::make_shared<trevo_message>(prefix.text(), std::move(snapshot), std::move(writer), depth));
}

template <class F> void protocol_sender::post_to_strand(F&& f) {
    posted_.fetch_add(1, std::memory_order_acq_rel);
    boost::asio::post(strand_, [w = weak_from_this(), f = std::forward<F>(f)]() mutable {
        auto self = w.lock();
        if (!self) return;
        // Counted down once the task has changed the queue (a wake-up marks
        // the writer busy first), so no line can slip in ahead of it.
        f(*self);
        self->posted_.fetch_sub(1, std::memory_order_acq_rel);
    });
}

void protocol_sender::enqueue(std::shared_ptr<parlex_message> m) {
    std::size_t const cost = m->queued_size() + line_overhead;
    if (!reserve(cost)) return;
    if (try_direct(m, cost)) return;
    post_to_strand([m = std::move(m), cost](protocol_sender& self) mutable { self.append(std::move(m), cost); });
    start_writer();
}

bool protocol_sender::try_direct(std::shared_ptr<parlex_message>& m, std::size_t cost) {
    // Only what the writer would hand over in one buffer of its own, when
    // nothing is ahead of it here: short finished lines, and XML lines of
    // one element without its children (their size is that element's).
    // The lines of one command (begin, events, reply) so leave in one
    // write, after a single task instead of the writer's round of wake-ups.
    std::size_t const limit = static_cast<std::size_t>(write_buffer);
    std::size_t bytes = 0;
    if (auto const* simple = dynamic_cast<simple_message const*>(m.get()))
        bytes = simple->text().size() + 2;
    else if (auto const* tree = dynamic_cast<trevo_message const*>(m.get()); tree && tree->depth() == 0)
        bytes = tree->queued_size() + 2;
    else
        return false;
    if (bytes > limit || !writer_idle_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(batch_mutex_);
    // Under the lock, so that a flush never runs between the checks and
    // the append.
    if (!writer_idle_.load(std::memory_order_acquire) || posted_.load(std::memory_order_acquire) != 0) return false;
    if (batch_open_) {
        if (batch_bytes_ + bytes > limit) return false;
    } else {
        if (batch_in_flight_) return false;
        batch_open_ = true;
        boost::asio::post(strand_, [w = weak_from_this()] {
            if (auto self = w.lock()) self->flush_batch();
        });
    }
    batch_.push_back(std::move(m));
    batch_bytes_ += bytes;
    batch_cost_ += cost;
    return true;
}

void protocol_sender::flush_batch() {
    std::vector<std::shared_ptr<parlex_message>> lines;
    std::size_t cost = 0;
    {
        std::lock_guard lock(batch_mutex_);
        lines.swap(batch_);
        batch_bytes_ = 0;
        cost = std::exchange(batch_cost_, 0);
        batch_open_ = false;
        batch_in_flight_ = true;
    }
    auto finished = [w = weak_from_this(), cost](boost::system::error_code const&) {
        auto self = w.lock();
        if (!self) return;
        self->release(cost);
        std::lock_guard lock(self->batch_mutex_);
        self->batch_in_flight_ = false;
    };
    auto t = get_transport();
    // Not yet taken by the writer when close() came: dropped, as queued
    // groups are. No connection: the lines go nowhere.
    if (!t || close_requested_.load(std::memory_order_acquire) || dropped_.load(std::memory_order_relaxed)) {
        finished({});
        return;
    }
    // On the strand while the writer waits (every task that could wake it
    // comes after this one), so the connection's XML writer is free.
    std::string text;
    {
        boost::iostreams::stream<boost::iostreams::back_insert_device<std::string>> out(text);
        try {
            // A failure ends the batch, as it ends a group.
            for (auto const& m : lines) {
                if (!out.good()) break;
                m->write(out);
            }
            out.flush();
        } catch (std::exception const&) {
            out.flush();
        }
    }
    t->write_eager(text, std::move(finished));
}

bool protocol_sender::reserve(std::size_t cost) {
    if (dropped_.load(std::memory_order_relaxed)) return false;
    std::size_t const total = queued_.fetch_add(cost, std::memory_order_relaxed) + cost;
    if (total <= queue_limit()) return true;
    release(cost);
    if (!dropped_.exchange(true)) post_to_strand([](protocol_sender& self) { self.drop_queue(); });
    return false;
}

void protocol_sender::release(std::size_t cost) noexcept { queued_.fetch_sub(cost, std::memory_order_relaxed); }

void protocol_sender::append(std::shared_ptr<parlex_message> m, std::size_t cost) {
    // Nothing written any more: nothing kept.
    if (closing_ || dropped_.load(std::memory_order_relaxed)) {
        release(cost);
        return;
    }
    groups_.back().push_back(std::move(m));
    wake();
}

void protocol_sender::start_group() {
    post_to_strand([](protocol_sender& self) { self.add_group(); });
}

void protocol_sender::add_group() {
    if (groups_.size() >= max_groups) return;
    groups_.emplace_back();
    wake();
}

void protocol_sender::close() {
    close_requested_.store(true, std::memory_order_release);
    writer_idle_.store(false, std::memory_order_release);
    posted_.fetch_add(1, std::memory_order_acq_rel);
    boost::asio::post(strand_, [self = shared_from_this()] {
        self->closing_ = true;
        // The group being written is finished; the queued ones never are.
        self->clear_groups();
        self->wake();
        self->posted_.fetch_sub(1, std::memory_order_acq_rel);
    });
}

void protocol_sender::wake() {
    writer_idle_.store(false, std::memory_order_release);
    wake_->set();
}

std::size_t protocol_sender::clear_groups() {
    std::size_t lines = 0;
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

void protocol_sender::start_writer() {
    if (writer_started_.exchange(true)) return;
    // Spawned from a task of the strand, so that it never starts inside the
    // caller's own call.
    boost::asio::post(strand_, [w = weak_from_this(), strand = strand_] {
        boost::asio::spawn(
            strand,
            [w](coro::yield_context yield) {
                if (auto self = w.lock()) self->run_writer(yield);
            },
            coro::attributes(writer_stack));
    });
}

void protocol_sender::run_writer(coro::yield_context yield) {
    // This writer keeps the sender alive until close() has ended it.
    while (!closing_) {
        group messages;
        messages.swap(groups_.front());
        if (messages.empty()) {
            if (groups_.size() <= 1) {
                writer_idle_.store(true, std::memory_order_release);
                wake_->wait(yield);
                writer_idle_.store(false, std::memory_order_release);
                continue;
            }
            if (!pause(yield)) return;
            if (groups_.size() > 1) groups_.pop_front();
            continue;
        }
        write_group(messages, yield);
        for (auto const& m : messages) release(m->queued_size() + line_overhead);
    }
}

bool protocol_sender::pause(coro::yield_context& yield) {
    auto loop = loop_.lock();
    if (!loop) return false;
    // On the loop's clock. A loop that ends first takes the waiting writer
    // with it.
    loop->add_delayed_task(
        [w = weak_from_this()] {
            auto self = w.lock();
            if (!self) return;
            boost::asio::post(self->strand_, [self] { self->pause_over_->set(); });
        },
        pause_task_name, group_pause);
    loop.reset();
    pause_over_->wait(yield);
    return true;
}

void protocol_sender::write_group(group& messages, coro::yield_context& yield) {
    auto tracker = std::make_shared<write_tracker>(strand_);
    std::weak_ptr<kerrow::transport> target;
    {
        std::lock_guard lock(transport_mutex_);
        target = transport_;
    }
    kerrow::protocol_sink sink(
        target, [tracker, &yield] { tracker->wait(yield); },
        [tracker](boost::system::error_code const& ec) { tracker->done(ec); });
    boost::iostreams::stream<kerrow::protocol_sink> out(sink, write_buffer);
    try {
        // A failure ends the group: nothing more of it goes out.
        for (auto const& m : messages) {
            if (!out.good() || tracker->unwinding) break;
            m->write(out);
        }
        if (out.good() && !tracker->unwinding) {
            out.flush();
            out.close();
        } else {
            out.set_auto_close(false);
        }
    } catch (coro::forced_unwind const&) {
        out.set_auto_close(false);
        throw;
    } catch (std::exception const&) {
        out.set_auto_close(false);
    }
    // Closing may have waited too.
    if (tracker->unwinding) {
        out.set_auto_close(false);
        throw coro::forced_unwind();
    }
}

} // namespace tollary::plugin::parlex
