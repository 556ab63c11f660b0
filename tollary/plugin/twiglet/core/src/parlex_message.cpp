#include "twiglet/parlex_message.hpp"

#include <ostream>
#include <streambuf>
#include <string>

#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/stream.hpp>

#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "twiglet/parlex_message_filter.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {
constexpr std::streamsize chunk_buffer = 4096;

// Where the chunks of a gathered line go.
struct string_sink {
    using char_type = char;
    using category = boost::iostreams::sink_tag;
    std::string* text;
    std::streamsize write(char const* bytes, std::streamsize count) {
        text->append(bytes, static_cast<std::size_t>(count));
        return count;
    }
};

// The chunking of parlex_message_filter behind a 4096-byte buffer, as the
// filtering stream gives it (the filter sees each full buffer, then what is
// left at the end), appending to a string. One per thread, reused, so that
// a gathered line costs no stream set-up.
class chunking_buffer final : public std::streambuf {
public:
    chunking_buffer() { setp(buffer_, buffer_ + chunk_buffer); }

    void start(std::string& text) {
        text_ = &text;
        setp(buffer_, buffer_ + chunk_buffer);
    }
    // What is buffered goes to the filter, then the filter's close.
    void finish() {
        pass_buffer();
        string_sink sink{text_};
        filter_.close(sink);
    }
    // Drops what the buffer and the filter hold, as resetting the chain does.
    void drop() noexcept {
        filter_ = parlex_message_filter();
        text_ = nullptr;
        setp(buffer_, buffer_ + chunk_buffer);
    }

protected:
    int_type overflow(int_type c) override {
        pass_buffer();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

private:
    void pass_buffer() {
        auto const n = static_cast<std::streamsize>(pptr() - pbase());
        setp(buffer_, buffer_ + chunk_buffer);
        if (n <= 0) return;
        string_sink sink{text_};
        filter_.write(sink, buffer_, n);
    }

    char buffer_[chunk_buffer];
    std::string* text_ = nullptr;
    parlex_message_filter filter_;
};

struct chunking_stream {
    chunking_buffer buffer;
    std::ostream out{&buffer};
    bool in_use = false;
};
} // namespace

parlex_message::~parlex_message() = default;

bool parlex_message::gather_into(std::string&) { return false; }

bool simple_message::gather_into(std::string& text) {
    text.reserve(text.size() + text_.size() + 2);
    text += text_;
    text += "\r\n";
    return true;
}

bool trevo_message::gather_into(std::string& text) {
    if (depth_ != 0) return false;
    append_to(text);
    return true;
}

void simple_message::write(std::ostream& out) {
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    out.write("\r\n", 2);
}

trevo_message::trevo_message(std::string prefix, trevo::const_node_data_ptr snapshot,
                             std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth)
    : prefix_(std::move(prefix)), snapshot_(std::move(snapshot)), writer_(std::move(writer)), depth_(depth) {}

void trevo_message::write(std::ostream& out) {
    out.write(prefix_.data(), static_cast<std::streamsize>(prefix_.size()));
    out.put(' ');
    if (!out) throw std::ios_base::failure("XML message could not be written");

    boost::iostreams::filtering_ostream chunks;
    chunks.push(parlex_message_filter(), chunk_buffer);
    chunks.push(out, 0);
    // Only now: a stream without its chain counts as bad.
    chunks.exceptions(std::ios_base::badbit | std::ios_base::failbit);

    // The writer is the connection's and outlives this line: never leave it
    // pointing at the stream that ends here.
    struct detach {
        kerrow::xml::xml_stream_tree_consumer* writer;
        ~detach() {
            if (writer) writer->set_ostream(nullptr);
        }
    } guard{writer_.get()};
    try {
        walk_into(chunks);
        chunks.flush();
        // Closing the chain makes the filter end the line.
        chunks.pop();
    } catch (...) {
        // Taking the chain down still ends the line with what was written
        // by then (a peer reads a whole line, never waits for the rest);
        // no close of its own may raise on the way out.
        chunks.set_auto_close(false);
        chunks.reset();
        throw;
    }
}

void trevo_message::walk_into(std::ostream& out) {
    if (!writer_) return;
    writer_->set_ostream(&out);
    kerrow::xml::b64_encoding_tree_filter encoder(writer_.get());
    if (depth_ < 0) {
        trevo::xmltree_producer producer;
        producer.traverse(&encoder, snapshot_);
    } else {
        depth_limited_xmltree_producer producer(depth_);
        producer.traverse(&encoder, snapshot_);
    }
}

void trevo_message::append_to(std::string& text) {
    thread_local chunking_stream stream;
    if (stream.in_use) {
        // Not while another line of this thread is being made: a stream of its own.
        boost::iostreams::stream<boost::iostreams::back_insert_device<std::string>> out(text);
        try {
            write(out);
        } catch (...) {
            out.flush();
            throw;
        }
        out.flush();
        return;
    }
    text.append(prefix_);
    text.push_back(' ');

    struct release {
        chunking_stream& stream;
        kerrow::xml::xml_stream_tree_consumer* writer;
        ~release() {
            if (writer) writer->set_ostream(nullptr);
            stream.buffer.drop();
            stream.out.clear();
            stream.in_use = false;
        }
    } guard{stream, writer_.get()};
    stream.in_use = true;
    stream.out.clear();
    // As on the chain: a failure raises, and the writer does not hold output.
    stream.out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    stream.buffer.start(text);
    try {
        walk_into(stream.out);
    } catch (...) {
        // As the chain torn down in write does: what is buffered still goes
        // out, closed as a line.
        try {
            stream.buffer.finish();
        } catch (...) {
        }
        throw;
    }
    stream.buffer.finish();
}

} // namespace tollary::plugin::parlex
