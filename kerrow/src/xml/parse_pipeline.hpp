#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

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

private:
    char* grow_slowly(std::size_t count);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// On the parse thread: Expat's callbacks as records in the pipeline's
// current block, handed over once it holds block_bytes. Text goes into the
// block as it comes, one record per run.
class record_writer {
public:
    // `drop_blanks`: runs of only blanks are left out (the sink's choice).
    record_writer(parse_pipeline& owner, bool drop_blanks);
    // Expat's start tag: the name and the null-ended name, value, ... list.
    void start_element(char const* name, char const* const* attributes);
    void end_element();
    void text(char const* bytes, std::size_t count);
    // Ends the run of text being written (as flush_text would give it).
    void end_text();
    // Drops the run being written (the parse failed before its end).
    void drop_text() noexcept;

private:
    void written();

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
    record_writer writer_;
    std::streambuf& source_;
    std::vector<byte_buffer> first_;
    bool const ended_;
};

} // namespace kerrow::xml::detail
