/*
 * Keeps one process-wide set of replaceable functions for parsing tree files, reading backing
 * files and writing XML. The setters swap a function in and return the one it replaced, and the
 * getters return copies, both under one mutex. element_to_xml fetches the writer this way and runs
 * it on a string stream.
 */
#include "services.hpp"

#include <mutex>
#include <sstream>
#include <utility>

#include "trevo/errors.hpp"
#include "trevo/treeutil/element_to_xml.hpp"

namespace tollary::trevo::treeutil {

namespace {

struct installed_services {
    std::mutex mutex;
    tree_file_parser parser;
    backing_file_reader reader;
    xml_writer writer;
};

// Function-local so that a static object of another file may install
// services during start-up, and outlive it.
installed_services& services() {
    static installed_services s;
    return s;
}

// The member pointer picks the slot, so one template serves all three. An empty replacement
// uninstalls the service.
template <class F> F exchange_service(F installed_services::*member, F replacement) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::swap(s.*member, replacement);
    return replacement; // the previous one, destroyed outside the lock
}

// The copy lets the caller run the service after the mutex is released. A service may thus install
// another without deadlock, and one being replaced on another thread stays usable until its caller
// is done.
template <class F> F current_service(F installed_services::*member) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.*member;
}

} // namespace

tree_file_parser set_tree_file_parser(tree_file_parser parser) {
    return exchange_service(&installed_services::parser, std::move(parser));
}

backing_file_reader set_backing_file_reader(backing_file_reader reader) {
    return exchange_service(&installed_services::reader, std::move(reader));
}

xml_writer set_xml_writer(xml_writer writer) {
    return exchange_service(&installed_services::writer, std::move(writer));
}

namespace detail {
tree_file_parser installed_tree_file_parser() { return current_service(&installed_services::parser); }
backing_file_reader installed_backing_file_reader() { return current_service(&installed_services::reader); }
xml_writer installed_xml_writer() { return current_service(&installed_services::writer); }
} // namespace detail

std::string element_to_xml(node n) {
    xml_writer const write = detail::installed_xml_writer();
    if (!write) throw trevo_error("element_to_xml: no XML writer is installed");
    std::ostringstream out;
    write(n, out);
    return out.str();
}

} // namespace tollary::trevo::treeutil
