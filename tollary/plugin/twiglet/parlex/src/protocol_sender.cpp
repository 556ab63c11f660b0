#include "twiglet/protocol_sender.hpp"

#include <ios>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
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

// Waits, inside the writer, for each transport write of the sink.
struct protocol_sender::write_tracker {
    coro::promise<void> completion;

    void wait(coro::yield_context& yield) {
        coro::promise<void> current = completion;
        struct rearm {
            write_tracker& t;
            ~rearm() { t.completion = coro::promise<void>(); }
        } guard{*this};
        current.get(yield);
    }

    void done(boost::system::error_code const& ec) {
        // A copy: completing may resume the writer at once, which re-arms.
        coro::promise<void> current = completion;
        if (!ec)
            current.set_value();
        else
            current.set_exception(std::make_exception_ptr(
                std::ios_base::failure("Protocol's transport was closed.", make_error_code(std::io_errc::stream))));
    }
};

protocol_sender::protocol_sender(std::shared_ptr<kerrow::asyncore> const& loop)
    : io_(loop->get_io_service()), loop_(loop), strand_(boost::asio::make_strand(io_)) {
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

void protocol_sender::enqueue(std::shared_ptr<parlex_message> m) {
    std::size_t const cost = m->queued_size() + line_overhead;
    if (!reserve(cost)) return;
    boost::asio::post(strand_, [w = weak_from_this(), m = std::move(m), cost]() mutable {
        if (auto self = w.lock()) self->append(std::move(m), cost);
    });
    start_writer();
}

bool protocol_sender::reserve(std::size_t cost) {
    if (dropped_.load(std::memory_order_relaxed)) return false;
    std::size_t const total = queued_.fetch_add(cost, std::memory_order_relaxed) + cost;
    if (total <= queue_limit()) return true;
    release(cost);
    if (!dropped_.exchange(true)) {
        boost::asio::post(strand_, [w = weak_from_this()] {
            if (auto self = w.lock()) self->drop_queue();
        });
    }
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
    boost::asio::post(strand_, [w = weak_from_this()] {
        if (auto self = w.lock()) self->add_group();
    });
}

void protocol_sender::add_group() {
    if (groups_.size() >= max_groups) return;
    groups_.emplace_back();
    wake();
}

void protocol_sender::close() {
    boost::asio::post(strand_, [self = shared_from_this()] {
        self->closing_ = true;
        // The group being written is finished; the queued ones never are.
        self->clear_groups();
        self->wake();
    });
}

void protocol_sender::wake() {
    if (!wake_) return;
    // Moved out first: completing it may resume the writer right here.
    coro::promise<void> p = std::move(*wake_);
    wake_.reset();
    p.set_value();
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
                coro::future<void> woken = wake_.emplace().get_future();
                try {
                    woken.get(yield);
                } catch (coro::no_result_exception const&) {
                    return;
                }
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
    coro::future<void> due;
    {
        // The task holds the only handle of the promise: a loop that drops
        // the task unrun makes the wait fail instead of hanging.
        coro::promise<void> timer;
        due = timer.get_future();
        loop->add_delayed_task([timer = std::move(timer)] { timer.set_value(); }, pause_task_name, group_pause);
    }
    loop.reset();
    try {
        due.get(yield);
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

void protocol_sender::write_group(group& messages, coro::yield_context& yield) {
    auto tracker = std::make_shared<write_tracker>();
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
            if (!out.good()) break;
            m->write(out);
        }
        if (out.good()) {
            out.flush();
            out.close();
        } else {
            out.set_auto_close(false);
        }
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (std::exception const&) {
        out.set_auto_close(false);
    }
}

} // namespace tollary::plugin::parlex
