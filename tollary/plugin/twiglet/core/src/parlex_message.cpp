#include "twiglet/parlex_message.hpp"

#include <ostream>

#include <boost/iostreams/filtering_stream.hpp>

#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "twiglet/parlex_message_filter.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {
constexpr std::streamsize chunk_buffer = 4096;
} // namespace

parlex_message::~parlex_message() = default;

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
        if (writer_) {
            writer_->set_ostream(&chunks);
            kerrow::xml::b64_encoding_tree_filter encoder(writer_.get());
            if (depth_ < 0) {
                trevo::xmltree_producer producer;
                producer.traverse(&encoder, snapshot_);
            } else {
                depth_limited_xmltree_producer producer(depth_);
                producer.traverse(&encoder, snapshot_);
            }
        }
        chunks.flush();
        // Closing the chain makes the filter end the line.
        chunks.pop();
    } catch (...) {
        // What is left must not reach the connection on the way out.
        chunks.set_auto_close(false);
        chunks.reset();
        throw;
    }
}

} // namespace tollary::plugin::parlex
