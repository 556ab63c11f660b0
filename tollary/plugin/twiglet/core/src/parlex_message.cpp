#include "twiglet/parlex_message.hpp"

#include <algorithm>
#include <cstring>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "twiglet/parlex_message_filter.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {
constexpr std::streamsize chunk_buffer = 4096;
// The one-call form hands its line to the stream in writes of this size.
constexpr std::size_t stream_piece = 64 * 1024;
// Elements ended between two looks at the output of a line in pieces.
constexpr unsigned elements_a_look = 16;
// A longer text of a line in pieces is written a slice at a time, the
// output looked at between two: one element's text is then no single piece.
constexpr std::size_t text_slice = 32 * 1024;

// Where the chunks of a line go.
struct string_sink {
    using char_type = char;
    using category = boost::iostreams::sink_tag;
    std::string* text;
    std::streamsize write(char const* bytes, std::streamsize count) {
        text->append(bytes, static_cast<std::size_t>(count));
        return count;
    }
};

// The chunking of parlex_message_filter behind a 4096-byte buffer, as a
// filtering stream gives it (the filter sees each full buffer, then what
// is left at the end), appending to a string. A chunk depends only on
// where its bytes stand in the line, so the string can be handed on
// between any two writes without changing the bytes.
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
    // The writer's pieces are mostly a few bytes: copied here without the
    // general loop.
    std::streamsize xsputn(char const* bytes, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            if (pptr() == epptr()) pass_buffer();
            auto const n = std::min<std::streamsize>(count - done, epptr() - pptr());
            std::memcpy(pptr(), bytes + done, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
            done += n;
        }
        return count;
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

// A stream buffer appending to a text, offering a piece to the output
// after each write, and handing over what it holds at a flush (the general
// form of write_pieces). What deliver raises leaves the stream's
// operation; the stream passes it on (badbit).
class piece_buffer final : public std::streambuf {
public:
    piece_buffer(std::string& text, piece_output& out) : text_(text), out_(out) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        text_.push_back(traits_type::to_char_type(c));
        offer();
        return c;
    }
    std::streamsize xsputn(char const* bytes, std::streamsize count) override {
        text_.append(bytes, static_cast<std::size_t>(count));
        offer();
        return count;
    }

    // A line that acts once it is out (a closing line) flushes first.
    int sync() override {
        if (!text_.empty()) out_.deliver(text_);
        return 0;
    }

private:
    void offer() {
        if (out_.due(text_.size())) out_.deliver(text_);
    }
    std::string& text_;
    piece_output& out_;
};

// The one-call form's output: pieces of stream_piece bytes to the stream.
class stream_output final : public piece_output {
public:
    explicit stream_output(std::ostream& out) : out_(out) {}
    bool due(std::size_t gathered) override { return gathered >= stream_piece; }
    void deliver(std::string& text) override {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
        if (!out_) throw std::ios_base::failure("XML message could not be written");
    }

private:
    std::ostream& out_;
};
} // namespace

// A chunking buffer and its stream. The stream raises nothing, so the
// writer hands its pieces straight to the buffer; the buffer itself cannot
// fail but for memory, which leaves the stream bad.
struct trevo_message::line_stream {
    chunking_buffer buffer;
    std::ostream out{&buffer};
    bool in_use = false;
};

piece_output::~piece_output() = default;

parlex_message::~parlex_message() = default;

bool parlex_message::gather_into(std::string&) { return false; }

void parlex_message::write_pieces(std::string& text, piece_output& out) {
    piece_buffer buffer(text, out);
    std::ostream stream(&buffer);
    // What deliver raises comes out of write.
    stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    write(stream);
}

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
    std::string text;
    stream_output pieces(out);
    try {
        write_pieces(text, pieces);
    } catch (...) {
        // What was made of the line still goes out, closed as a line: a peer
        // reads a whole line, never waits for the rest.
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
        throw;
    }
    pieces.deliver(text);
}

void trevo_message::write_pieces(std::string& text, piece_output& out) {
    // A stream of its own: the line may wait between pieces while other
    // lines of this thread are made.
    line_stream stream;
    make_line(stream, text, &out);
}

void trevo_message::walk_into(std::ostream& out, std::string& text, piece_output* pieces) {
    if (!writer_) return;
    // The writer is the connection's and outlives this line: never leave it
    // pointing at a stream that ends here.
    struct detach {
        kerrow::xml::xml_stream_tree_consumer* writer;
        ~detach() { writer->set_ostream(nullptr); }
    } guard{writer_.get()};
    // Nothing else writes to `out`: the writer may hold its output.
    auto* const holding = dynamic_cast<holding_xml_writer*>(writer_.get());
    if (holding)
        holding->hold_into(&out);
    else
        writer_->set_ostream(&out);
    kerrow::xml::b64_encoding_tree_filter encoder(writer_.get());
    // line_xmltree_producer keeps a start tag's strings until its body.
    encoder.borrow_tag_events(true);
    auto walk = [&](line_xmltree_producer& producer) {
        unsigned ended = 0;
        // After every few elements and each slice of a long text, what the
        // writer holds goes to the line, and a piece to the output when one
        // is due; what deliver raises ends the walk.
        auto const offer = [&] {
            if (holding) holding->release_held();
            if (pieces->due(text.size())) pieces->deliver(text);
        };
        if (pieces) {
            producer.after_element = [&] {
                if (++ended % elements_a_look == 0) offer();
            };
            producer.text_slice = text_slice;
            producer.after_slice = offer;
        }
        producer.traverse(&encoder, snapshot_);
    };
    if (depth_ < 0) {
        line_xmltree_producer producer;
        walk(producer);
    } else {
        depth_limited_xmltree_producer producer(depth_);
        walk(producer);
    }
}

void trevo_message::append_to(std::string& text) {
    thread_local line_stream stream;
    if (stream.in_use) {
        // Not while another line of this thread is being made: a stream of its own.
        line_stream own;
        return make_line(own, text, nullptr);
    }
    struct release {
        line_stream& stream;
        ~release() {
            stream.buffer.drop();
            stream.out.clear();
            stream.in_use = false;
        }
    } guard{stream};
    stream.in_use = true;
    stream.out.clear();
    make_line(stream, text, nullptr);
}

void trevo_message::make_line(line_stream& stream, std::string& text, piece_output* out) {
    text.append(prefix_);
    text.push_back(' ');
    stream.buffer.start(text);
    try {
        walk_into(stream.out, text, out);
        if (!stream.out) throw std::ios_base::failure("XML message could not be written");
    } catch (...) {
        // What is buffered still goes out, closed as a line.
        try {
            stream.buffer.finish();
        } catch (...) {
        }
        throw;
    }
    stream.buffer.finish();
}

} // namespace tollary::plugin::parlex
