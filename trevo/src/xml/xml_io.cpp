#include "trevo/xml/xml_io.hpp"

#include <ostream>
#include <type_traits>

#include "direct_tree_writer.hpp"

#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/tree_producer.hpp"

namespace tollary::trevo {

node read_xml(document const& doc, std::istream& in) {
    document_builder builder(doc);
    builder.parse(in);
    return builder.result();
}

void load_document(document const& doc, std::istream& in) {
    node root = read_xml(doc, in);
    if (!root) throw trevo_error("load_document: the XML holds no element");
    doc->insert_before(root, node::null);
}

namespace {

// The chain of event stages: the producer's walk of `root`, the base-64
// encoder, the writer, the stream holding its output. `borrow`: the
// producer keeps a start tag's strings until its start_body.
template <class Writer, class Producer, class Root>
void write_events(Producer& producer, Root const& root, std::ostream& out, bool borrow) {
    kerrow::xml::xml_ostream stream(out);
    // Nothing else writes to `out` until this returns.
    stream.hold_output();
    Writer writer(stream);
    kerrow::xml::b64_encoding_tree_filter encoder;
    encoder.set_target(&writer);
    encoder.borrow_tag_events(borrow);
    producer.traverse(&encoder, root);
    stream.release_held();
}

template <class Writer>
void write_with(node const& n, std::ostream& out, write_path path) {
    if (path == write_path::direct && direct_tree_writer::usable(out)) {
        if (!n) return;
        direct_tree_writer(out, std::is_same_v<Writer, kerrow::xml::pretty_xml_writer>).write(*n);
        return;
    }
    tree_producer producer;
    // The encoder, the writer and the stream never change the tree.
    producer.consumers_keep_tree(true);
    // It keeps a start tag's strings until its start_body.
    write_events<Writer>(producer, n, out, true);
}

} // namespace

void write_xml(const_node_data_ptr const& snapshot, std::ostream& out) {
    if (!snapshot) return;
    if (direct_tree_writer::usable(out)) {
        direct_tree_writer(out, true).write_snapshot(*snapshot);
        return;
    }
    // Its "name" of an entry name that is not the tag is a string of the
    // moment: the encoder copies what it is given.
    xmltree_producer producer;
    write_events<kerrow::xml::pretty_xml_writer>(producer, snapshot, out, false);
}

void write_xml(node const& n, std::ostream& out, write_path path) {
    write_with<kerrow::xml::pretty_xml_writer>(n, out, path);
}

void write_compact_xml(node const& n, std::ostream& out, write_path path) {
    write_with<kerrow::xml::compact_xml_writer>(n, out, path);
}

} // namespace tollary::trevo
