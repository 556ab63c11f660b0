#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_producer.hpp"

namespace kerrow::xml::detail {

// What the parse thread drives: xml_producer's incremental parse, whose
// callbacks go to the pipeline's record_writer while the pipeline runs.
class parse_driver {
public:
    virtual ~parse_driver() = default;
    // First, on the parse thread.
    virtual void begin() = 0;
    // As parse_chunk; a failure is thrown.
    virtual void add(char const* bytes, std::size_t count) = 0;
    // The last feed, and then record_writer::end_text.
    virtual void finish() = 0;
};

class parse_pipeline;

// Bytes that grow without being cleared first.
class byte_buffer {
public:
    char* data() noexcept { return data_.get(); }
    char const* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept { size_ = 0; }
    void reserve(std::size_t capacity);
    // `count` more bytes at the end, to be written by the caller.
    char* grow(std::size_t count) {
        if (capacity_ - size_ < count) return grow_slowly(count);
        char* p = data_.get() + size_;
        size_ += count;
        return p;
    }
    void set_size(std::size_t size) noexcept { size_ = size; }
    // Room for `count` more bytes at the end, the size unchanged.
    char* room(std::size_t count) {
        if (capacity_ - size_ < count) reserve(size_ + count);
        return data_.get() + size_;
    }

private:
    char* grow_slowly(std::size_t count);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Records, each a kind byte and then: start tag: name size, attribute
// count, name, then per attribute name size, value size, name, value (the
// sizes as native 32-bit numbers: Expat's tokens are below 2 GiB); end
// tag: nothing; text: its size as a native std::size_t (a run may be
// longer), the text.
inline constexpr char start_record = 'S';
inline constexpr char end_record = 'E';
inline constexpr char text_record = 'T';
using short_size = std::uint32_t;

[[noreturn, gnu::cold]] void too_long();

[[gnu::always_inline]] inline void put_short(char* p, std::size_t n) {
    if (n > std::numeric_limits<short_size>::max()) [[unlikely]]
        too_long();
    short_size const s = static_cast<short_size>(n);
    std::memcpy(p, &s, sizeof s);
}

// On the parse thread: Expat's callbacks as records in the pipeline's
// current block, handed over once it holds block_bytes. Text goes into the
// block as it comes, one record per run. Inline: Expat calls these for
// every tag and piece of text.
class record_writer {
public:
    // `drop_blanks`: runs of only blanks are left out (the sink's choice).
    record_writer(parse_pipeline& owner, bool drop_blanks);
    // Expat's start tag: the name and the null-ended name, value, ... list.
    void start_element(char const* name, char const* const* attributes);
    void end_element();
    void text(char const* bytes, std::size_t count);
    // Ends the run of text being written (as flush_text would give it).
    void end_text() {
        if (text_at_ != npos) close_text();
    }
    // Drops the run being written (the parse failed before its end).
    void drop_text() noexcept;

private:
    void close_text() {
        byte_buffer& b = block();
        if (blank_ && drop_blanks_) {
            b.set_size(text_at_);
        } else {
            std::size_t const size = b.size() - text_at_ - 1 - sizeof(std::size_t);
            std::memcpy(b.data() + text_at_ + 1, &size, sizeof size);
        }
        text_at_ = npos;
    }
    void written();
    // The null-ended `s` at the end of the block, without its null, copied
    // as it is measured; returns its size.
    std::size_t put_string(char const* s);
    byte_buffer& block() noexcept;

    parse_pipeline& owner_;
    bool drop_blanks_;
    bool blank_ = false;         // the open run holds only blanks so far
    std::size_t text_at_ = npos; // offset of the open text record
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// parse(std::istream&) over two threads. Once the calling thread's first
// reads have shown the input to be large, the parse thread reads the rest
// of the stream itself, in the same chunks, and runs Expat on it: the
// calling thread does not touch the stream until the parse thread has been
// joined. The parse thread writes what the sink would hear as records
// (start tag with its attributes, end tag, run of text) into blocks,
// handed to the calling thread through a bounded queue, the last one
// ending in the end of the parse, its failure or the stream's. The calling
// thread replays the blocks into the sink in order, so the sink's own
// failures come where they would have come.
class parse_pipeline {
public:
    // `first`: what the calling thread read before, in chunk_size reads;
    // `ended`: the last of them was the end of the input.
    parse_pipeline(pipeline_settings const& settings, xml_parse_sink& sink, parse_driver& driver,
                   std::streambuf& source, std::vector<byte_buffer> first, bool ended);
    ~parse_pipeline();
    parse_pipeline(parse_pipeline const&) = delete;
    parse_pipeline& operator=(parse_pipeline const&) = delete;

    // Where the parse thread's parser gives its callbacks.
    record_writer& writer() noexcept { return writer_; }

    // Starts the parse thread: false if none could be started (the first
    // reads are then still here, see take_first). The driver's sink is to
    // be writer() by then.
    bool start();
    std::vector<byte_buffer> take_first() noexcept { return std::move(first_); }
    // After start: replays the parse into the sink. Returns when the parse
    // has ended well, its last text given; throws the first failure
    // otherwise. The parse thread has been joined either way.
    void run();
    // Stops the parse thread at its next hand-over and joins it (again:
    // nothing). A read under way ends first.
    void stop_and_join() noexcept;

private:
    enum class tail { more, end, failed };
    struct block {
        byte_buffer records;
        tail end = tail::more;
        std::exception_ptr failure;
    };
    friend class record_writer;
    struct stopped {}; // the calling thread has given up

    // Calling thread.
    void replay(block const& b);

    // Parse thread.
    void parse_thread() noexcept;
    void parse_input();
    void hand_over(tail end, std::exception_ptr failure = nullptr);
    // The rest of the input is in hand: smaller blocks from now on.
    void closing() noexcept;
    byte_buffer& current() noexcept { return current_.records; }

    // Apart on cache lines of their own: what each thread writes all the
    // time, and what both share.
    pipeline_settings const settings_;
    xml_parse_sink& sink_;
    parse_driver& driver_;
    std::thread thread_;

    // Calling thread only.
    alignas(128) std::vector<parsed_attribute> attributes_; // replay scratch

    // Between the threads, under mutex_.
    alignas(128) std::mutex mutex_;
    std::condition_variable to_parser_;
    std::condition_variable to_reader_;
    std::deque<block> output_;
    std::vector<byte_buffer> free_blocks_;
    bool stopping_ = false;

    // Parse thread only, once started.
    alignas(128) block current_;
    // Bytes after which the current block is handed over: small for the
    // first block and doubling up to block_bytes, so that the calling
    // thread starts building soon after the parse does; and small again
    // once the last of the input is being parsed (closing_), so that what
    // the calling thread builds after the parse has ended is short.
    std::size_t block_limit_;
    bool closing_ = false;
    record_writer writer_;
    std::streambuf& source_;
    std::vector<byte_buffer> first_;
    bool const ended_;
};

inline byte_buffer& record_writer::block() noexcept { return owner_.current(); }

inline std::size_t record_writer::put_string(char const* s) {
    // Names and values are mostly short: copied byte by byte into room
    // made once, with a measure and one copy only for a long one.
    constexpr std::size_t room = 64;
    byte_buffer& b = block();
    char* p = b.room(room);
    for (std::size_t n = 0; n < room; ++n) {
        char const c = s[n];
        if (c == 0) {
            b.set_size(b.size() + n);
            return n;
        }
        p[n] = c;
    }
    std::size_t const n = room + std::strlen(s + room);
    std::memcpy(b.grow(n), s, n);
    return n;
}

inline void record_writer::start_element(char const* name, char const* const* attributes) {
    end_text();
    byte_buffer& b = block();
    std::size_t const at = b.size();
    *b.grow(1 + 2 * sizeof(short_size)) = start_record;
    std::size_t const name_size = put_string(name);
    std::size_t count = 0;
    for (char const* const* a = attributes; *a; a += 2, ++count) {
        std::size_t const sizes_at = b.size();
        b.grow(2 * sizeof(short_size));
        std::size_t const n = put_string(a[0]);
        std::size_t const v = put_string(a[1]);
        char* sizes = b.data() + sizes_at;
        put_short(sizes, n);
        put_short(sizes + sizeof(short_size), v);
    }
    char* head = b.data() + at + 1;
    put_short(head, name_size);
    put_short(head + sizeof(short_size), count);
    written();
}

inline void record_writer::end_element() {
    end_text();
    *block().grow(1) = end_record;
    written();
}

inline void record_writer::text(char const* bytes, std::size_t count) {
    byte_buffer& b = block();
    if (text_at_ == npos) {
        text_at_ = b.size();
        blank_ = true;
        *b.grow(1 + sizeof(std::size_t)) = text_record;
    }
    if (blank_) blank_ = ignorable_whitespace(std::string_view(bytes, count));
    copy_bytes(b.grow(count), bytes, count);
}

inline void record_writer::written() {
    if (owner_.current().size() >= owner_.block_limit_) owner_.hand_over(parse_pipeline::tail::more);
}

} // namespace kerrow::xml::detail
