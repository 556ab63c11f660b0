#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "trevo/node_data.hpp"

namespace kerrow::xml {
class xml_stream_tree_consumer;
}

namespace tollary::plugin::parlex {

// Where a line written in pieces goes (see parlex_message::write_pieces):
// the line's bytes collect in a text, which the message hands to deliver
// whenever due says a piece is ready. deliver takes the bytes (the text is
// empty afterwards) and may let the event loop serve other work before it
// returns; it raises to end the line.
class piece_output {
public:
    virtual ~piece_output();
    // Whether `gathered` bytes waiting make a piece now.
    virtual bool due(std::size_t gathered) = 0;
    virtual void deliver(std::string& text) = 0;
};

// One outgoing line of a control connection, queued on its sender and
// written by the sender's writer.
class parlex_message {
public:
    virtual ~parlex_message();
    // Writes the whole line, its CR LF included.
    virtual void write(std::ostream& out) = 0;
    // The same bytes appended to `text`, handed to `out` in pieces on the
    // way; what is left in `text` on return (the line's end) is the
    // caller's to deliver. A failure raises with `text` holding the rest of
    // what write would have put out by then; a failure of deliver leaves
    // the rest of the line undelivered. This form writes through write and
    // hands over what it holds at each flush of the stream.
    virtual void write_pieces(std::string& text, piece_output& out);
    // Bytes this message stands for while it waits in a queue (its text,
    // or the prefix of an XML message; the snapshot is shared with the tree).
    virtual std::size_t queued_size() const noexcept = 0;
    // Lines the sender gathers into one write with others (finished lines,
    // XML of one element) append themselves to `text` and answer true; a
    // failure raises after appending what write would have put out. Any
    // other line answers false, appends nothing, and is written as it is
    // produced.
    virtual bool gather_into(std::string& text);
    // How many lines gather_into appends (a run of deferred event lines
    // stands for several): the sender bounds a write's lines by it.
    virtual std::size_t line_count() const noexcept { return 1; }
    // A line whose whole text (CR LF included) is held as it goes out, and
    // stays unchanged while the line lives (a shared_line), answers it: the
    // sender may write a long one from where it is instead of gathering a
    // copy. Others answer null.
    virtual std::string const* held_text() const noexcept { return nullptr; }

    // A line whose text is made after it was queued (shared_line) answers
    // made() false until then, and runs a when_made callback once it is
    // (on the loop). Meanwhile it counts queued_size(); its sender swaps
    // that for made_size() with count_as_made(). Other lines are made.
    virtual bool made() const noexcept { return true; }
    virtual void when_made(std::function<void()>) {}
    virtual std::size_t made_size() const noexcept { return queued_size(); }
    virtual void count_as_made() noexcept {}
};

// A finished line: the text of a kerrow::message, then CR LF.
class simple_message : public parlex_message {
public:
    explicit simple_message(std::string text) : text_(std::move(text)) {}
    void write(std::ostream& out) override;
    std::size_t queued_size() const noexcept override { return text_.size(); }
    bool gather_into(std::string& text) override;
    std::string const& text() const noexcept { return text_; }

private:
    std::string text_;
};

// A line whose last field is the XML of a snapshot: the prefix (the text
// of a kerrow::message), a blank, then the XML as counted chunks of at most
// 4096 bytes cut on UTF-8 boundaries (parlex_message_filter), then CR LF.
// A negative depth writes the whole subtree; zero or more writes it down
// to that depth (depth_limited_xmltree_producer). The XML writer is the
// connection's; it is pointed at the line's own chunking stream while
// this writes (holding its output there when it is a holding_xml_writer),
// also while a line written in pieces waits between them (the sender
// writes one line at a time). Failures of the output stream leave write as
// exceptions.
class trevo_message : public parlex_message {
public:
    trevo_message(std::string prefix, trevo::const_node_data_ptr snapshot,
                  std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth);
    void write(std::ostream& out) override;
    // The pieces end between elements, and between the slices of a long
    // text (line_xmltree_producer::text_slice).
    void write_pieces(std::string& text, piece_output& out) override;
    // The same line appended to `text`, without a stream chain of its own
    // (the sender gathers one-element lines this way). When the walk fails,
    // `text` gets what write puts out then, and the failure is raised.
    void append_to(std::string& text);
    std::size_t queued_size() const noexcept override { return prefix_.size(); }
    // Depth 0 only, through append_to.
    bool gather_into(std::string& text) override;
    int depth() const noexcept { return depth_; }

private:
    struct line_stream;
    // The line into `text` through `stream`; with `out`, in pieces.
    void make_line(line_stream& stream, std::string& text, piece_output* out);
    // Points the writer at `out` (which makes `text`) and walks the
    // snapshot to the depth; with `pieces`, offering them pieces of `text`
    // between elements.
    void walk_into(std::ostream& out, std::string& text, piece_output* pieces);

    std::string prefix_;
    trevo::const_node_data_ptr snapshot_;
    std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer_;
    int depth_;
};

} // namespace tollary::plugin::parlex
