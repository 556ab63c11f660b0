/*
 * Runs an XML parse on a second thread and replays its events into the sink on the calling thread.
 * The parse thread feeds the driver from the chunks already read and then from the stream, while
 * record_writer packs the callbacks into the current block. hand_over queues full blocks under the
 * mutex, waiting while the queue is full; run takes them in order, replays them and returns their
 * buffers for reuse. A final block marks the end or carries the exception, so a failure surfaces
 * after the records that came before it. start must have succeeded before run is called.
 */
#include "parse_pipeline.hpp"

#include "kerrow/async/thread_name.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "kerrow/xml/xml_ostream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace kerrow::xml::detail {

void too_long() { throw parse_error("XML parse error: a name or value of 4 GiB or more"); }

namespace {

std::size_t get_short(char const*& p) noexcept {
    short_size n;
    // Sizes follow a kind byte or a name of any length, so they may be unaligned; memcpy reads
    // them wherever they lie.
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    return n;
}

std::size_t get_size(char const*& p) noexcept {
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    return n;
}

} // namespace

void byte_buffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // At least doubling keeps the copying small over many short appends.
    std::size_t const grown = std::max(capacity, capacity_ * 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    // With no bytes stored, data_ may still be null, which memcpy must not be given.
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = grown;
}

char* byte_buffer::grow_slowly(std::size_t count) {
    reserve(size_ + count);
    char* p = data_.get() + size_;
    size_ += count;
    return p;
}

record_writer::record_writer(parse_pipeline& owner, bool drop_blanks) : owner_(owner), drop_blanks_(drop_blanks) {}

void record_writer::drop_text() noexcept {
    if (text_at_ == npos) return;
    // Cuts the block back to where the open text record began. That offset is in the current block
    // because blocks are handed over between records, never inside a text run.
    owner_.current().set_size(text_at_);
    text_at_ = npos;
}

namespace {

pipeline_settings at_least_one(pipeline_settings s) noexcept {
    s.chunk_size = std::max<std::size_t>(s.chunk_size, 1);
    s.blocks_ahead = std::max<std::size_t>(s.blocks_ahead, 1);
    s.block_bytes = std::max<std::size_t>(s.block_bytes, 1);
    // Comes after block_bytes has been raised to 1, since clamp needs its lower bound not above
    // its upper: a first block of 64 with block_bytes 16 becomes 16.
    s.first_block_bytes = std::clamp<std::size_t>(s.first_block_bytes, 1, s.block_bytes);
    return s;
}

} // namespace

parse_pipeline::parse_pipeline(pipeline_settings const& settings, xml_parse_sink& sink, parse_driver& driver,
                               std::streambuf& source, std::vector<byte_buffer> first, bool ended)
    : settings_(at_least_one(settings)), sink_(sink), driver_(driver),
      block_limit_(settings_.first_block_bytes),
      writer_(*this, sink.drops_blank_text()), source_(source), first_(std::move(first)), ended_(ended) {}

// Covers a pipeline started but never run: destroying a std::thread that is still joinable would
// terminate the program.
parse_pipeline::~parse_pipeline() { stop_and_join(); }

bool parse_pipeline::start() {
    try {
        thread_ = std::thread([this] { parse_thread(); });
    } catch (std::system_error const&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- calling thread

void parse_pipeline::run() {
    // Joined on every way out, a failure of the sink's included.
    struct joiner {
        parse_pipeline& p;
        ~joiner() { p.stop_and_join(); }
    } const join{*this};

    for (;;) {
        block b;
        {
            std::unique_lock lock(mutex_);
            to_reader_.wait(lock, [this] { return !output_.empty(); });
            b = std::move(output_.front());
            output_.pop_front();
        }
        to_parser_.notify_one();
        // Replayed without the lock, so the parse thread can queue further blocks while the sink
        // works.
        replay(b);
        if (b.end == tail::end) return;
        if (b.end == tail::failed) std::rethrow_exception(b.failure);
        // Keeps the allocated memory, which hand_over picks up from free_blocks_ for a later
        // block.
        b.records.clear();
        std::lock_guard lock(mutex_);
        free_blocks_.push_back(std::move(b.records));
    }
}

// Walks the layout record_writer wrote. A tag "a" with one attribute b="cd" takes 21 bytes: the
// kind, two sizes, "a", two more sizes, "b" and "cd". The views given to the sink point into the
// block, so they hold only until its buffer is recycled.
void parse_pipeline::replay(block const& b) {
    char const* p = b.records.data();
    char const* const end = p + b.records.size();
    while (p < end) {
        char const kind = *p++;
        if (kind == start_record) {
            std::size_t const name_size = get_short(p);
            std::size_t const count = get_short(p);
            std::string_view const name(p, name_size);
            p += name_size;
            attributes_.resize(count);
            for (parsed_attribute& a : attributes_) {
                std::size_t const n = get_short(p);
                std::size_t const v = get_short(p);
                a.name = std::string_view(p, n);
                a.value = std::string_view(p + n, v);
                p += n + v;
            }
            sink_.start_element(name, attributes_);
        } else if (kind == end_record) {
            sink_.end_element();
        } else {
            std::size_t const n = get_size(p);
            sink_.characters(std::string_view(p, n));
            p += n;
        }
    }
}

void parse_pipeline::stop_and_join() noexcept {
    // Not started or already joined, which makes the destructor's call after run harmless.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the parse thread cannot miss it between testing its wait
        // condition and going to sleep.
        stopping_ = true;
    }
    to_parser_.notify_all();
    thread_.join();
}

// ---------------------------------------------------------------- parse thread

void parse_pipeline::parse_thread() noexcept {
    thread::set_current_thread_name("xml parse");
    try {
        parse_input();
    } catch (...) {
        // Stopped by the calling thread, which wants nothing more.
    }
}

void parse_pipeline::parse_input() {
    try {
        driver_.begin();
    } catch (...) {
        // The calling thread may already be waiting for a block, so even a failure to begin has to
        // reach it as one.
        return hand_over(tail::failed, std::current_exception());
    }
    current_.records.reserve(settings_.block_bytes + settings_.block_bytes / 4);
    try {
        if (ended_) closing();
        for (byte_buffer const& b : first_)
            if (!b.empty()) driver_.add(b.data(), b.size());
        if (!ended_) {
            // Read here, where Expat takes the bytes: handing chunks over
            // from the calling thread moved every byte between cores.
            std::size_t const size = settings_.chunk_size;
            std::unique_ptr<char[]> const chunk(new char[size]);
            for (;;) {
                std::streamsize got = 0;
                try {
                    got = source_.sgetn(chunk.get(), static_cast<std::streamsize>(size));
                } catch (...) {
                    // What was read before has been parsed and handed
                    // over first, as on one thread.
                    return hand_over(tail::failed, std::current_exception());
                }
                std::size_t const n = got > 0 ? static_cast<std::size_t>(got) : 0;
                // A short read is taken as the end of the input. The limit is lowered before add,
                // because the callbacks that test it run during that call. Input that ends exactly
                // on a chunk boundary shows its end by a further read of zero bytes.
                if (n < size) closing();
                if (n > 0) driver_.add(chunk.get(), n);
                if (n < size) break;
            }
        }
        driver_.finish();
        hand_over(tail::end);
    } catch (stopped const&) {
        // Passed on, since the handler below would try to queue a block that no one will take.
        throw;
    } catch (...) {
        // The parser's failure (or a record that could not be written):
        // the records before it are replayed first.
        hand_over(tail::failed, std::current_exception());
    }
}

void parse_pipeline::closing() noexcept {
    // The builder waits for each block when it is the faster side; blocks
    // of a few KiB keep it close behind the parse, at a hand-over each.
    constexpr std::size_t closing_block_bytes = 8 * 1024;
    // Lowers the limit but never raises it: 256 KiB becomes 8 KiB, while 4 KiB stays. Setting
    // closing_ then keeps hand_over from doubling it again.
    block_limit_ = std::min(block_limit_, closing_block_bytes);
    closing_ = true;
}

// The current block to the calling thread, and a fresh one to write.
void parse_pipeline::hand_over(tail end, std::exception_ptr failure) {
    // A run of text never ended is never given, as without the pipeline.
    if (end != tail::more) writer_.drop_text();
    current_.end = end;
    current_.failure = std::move(failure);
    {
        std::unique_lock lock(mutex_);
        // The block being replayed has left the queue, so blocks_ahead counts those waiting behind
        // it. Stopping also ends the wait, even with the queue full.
        to_parser_.wait(lock, [this] { return stopping_ || output_.size() < settings_.blocks_ahead; });
        if (stopping_) throw stopped{};
        output_.push_back(std::move(current_));
        // Moving a byte_buffer takes its memory but leaves its size and capacity as they were; a
        // fresh block resets them, or later writes would go through a null pointer.
        current_ = block{};
        if (!free_blocks_.empty()) {
            current_.records = std::move(free_blocks_.back());
            free_blocks_.pop_back();
        }
    }
    to_reader_.notify_one();
    if (end != tail::more) return;
    // Comparing with half of block_bytes caps the growth without overflow: from 30 with
    // block_bytes 100, the limit goes to 60 and then 100.
    if (!closing_)
        block_limit_ = block_limit_ > settings_.block_bytes / 2 ? settings_.block_bytes : block_limit_ * 2;
    // A block is measured after a whole record is written, so it can pass its limit; the extra
    // quarter often spares a reallocation. A recycled buffer that is already large enough is left
    // as it is.
    current_.records.reserve(settings_.block_bytes + settings_.block_bytes / 4);
}

} // namespace kerrow::xml::detail
