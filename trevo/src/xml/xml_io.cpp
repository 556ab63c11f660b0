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

template <class Writer>
void write_with(node const& n, std::ostream& out, write_path path) {
    if (path == write_path::direct && direct_tree_writer::usable(out)) {
        if (!n) return;
        direct_tree_writer(out, std::is_same_v<Writer, kerrow::xml::pretty_xml_writer>).write(*n);
        return;
    }
    kerrow::xml::xml_ostream stream(out);
    // Nothing else writes to `out` until this returns.
    stream.hold_output();
    Writer writer(stream);
    kerrow::xml::b64_encoding_tree_filter encoder;
    encoder.set_target(&writer);
    // tree_producer keeps a start tag's strings until its start_body.
    encoder.borrow_tag_events(true);
    tree_producer producer;
    // The encoder, the writer and the stream never change the tree.
    producer.consumers_keep_tree(true);
    producer.traverse(&encoder, n);
    stream.release_held();
}

} // namespace

void write_xml(const_node_data_ptr const& snapshot, std::ostream& out) {
    if (!snapshot) return;
    kerrow::xml::xml_ostream stream(out);
    stream.hold_output();
    kerrow::xml::pretty_xml_writer writer(stream);
    kerrow::xml::b64_encoding_tree_filter encoder;
    encoder.set_target(&writer);
    // The snapshot holds a start tag's strings for as long as the walk.
    encoder.borrow_tag_events(true);
    xmltree_producer producer;
    producer.traverse(&encoder, snapshot);
    stream.release_held();
}

void write_xml(node const& n, std::ostream& out, write_path path) {
    write_with<kerrow::xml::pretty_xml_writer>(n, out, path);
}

void write_compact_xml(node const& n, std::ostream& out, write_path path) {
    write_with<kerrow::xml::compact_xml_writer>(n, out, path);
}

} // namespace tollary::trevo
