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

// One outgoing line of a control connection, queued on its sender and
// written by the sender's writer.
class parlex_message {
public:
    virtual ~parlex_message();
    // Writes the whole line, its CR LF included.
    virtual void write(std::ostream& out) = 0;
    // Bytes this message stands for while it waits in a queue (its text,
    // or the prefix of an XML message; the snapshot is shared with the tree).
    virtual std::size_t queued_size() const noexcept = 0;
    // Lines the sender gathers into one write with others (finished lines,
    // XML of one element) append themselves to `text` and answer true; a
    // failure raises after appending what write would have put out. Any
    // other line answers false, appends nothing, and is written as it is
    // produced.
    virtual bool gather_into(std::string& text);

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
// connection's; it is pointed at the chunking stream while this writes.
// Failures of the output stream leave write as exceptions.
class trevo_message : public parlex_message {
public:
    trevo_message(std::string prefix, trevo::const_node_data_ptr snapshot,
                  std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth);
    void write(std::ostream& out) override;
    // The same line appended to `text`, without a stream chain of its own
    // (the sender gathers one-element lines this way). When the walk fails,
    // `text` gets what write puts out then, and the failure is raised.
    void append_to(std::string& text);
    std::size_t queued_size() const noexcept override { return prefix_.size(); }
    // Depth 0 only, through append_to.
    bool gather_into(std::string& text) override;
    int depth() const noexcept { return depth_; }

private:
    // Points the writer at `out` and walks the snapshot to the depth.
    void walk_into(std::ostream& out);

    std::string prefix_;
    trevo::const_node_data_ptr snapshot_;
    std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer_;
    int depth_;
};

} // namespace tollary::plugin::parlex
