#include "webhall_core/announce_element.hpp"

#include "element_library/collection_factory.hpp"
#include "element_library/composite_element.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/video_element.hpp"
#include "kerrow/http/errors.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;

void remove_element_from_collection(trevo::document const& doc, std::string const& collection_path,
                                    generic_element& element, std::shared_ptr<kerrow::logger_base> const& context) {
    trevo::document_lock lock(doc);
    trevo::node const collection_node = tu::get_entry(doc.as_node(), collection_path);
    auto const resolver = std::make_shared<subpath_id_resolver>(collection_node);
    auto const collection = element_collection_builder(context)
                                .set_element_filter(std::make_shared<allow_composite_filter>())
                                .set_id_resolver(resolver)
                                .set_traversal_decider(std::make_shared<composite_aware_traversal_decider>())
                                .build(collection_node);
    trevo::node const element_node = tu::get_entry(doc.as_node(), element.get_path());
    // An element that has left the tree has no id to remove.
    if (!element_node) throw kerrow::http::not_found_error("");
    try {
        announce_element_change(
            doc, element.get_path(), [&] { collection->remove_element(resolver->get_id(element_node)); },
            [] { return true; });
    } catch (trevo::trevo_error const& e) {
        // Answering 204 here would report a removal that did not happen.
        std::string const line = std::string("Could not resolve the id of the removing element (") + e.what() + ").";
        if (auto const logger = kerrow::get_logger_context()) logger->log(30, line);
        throw kerrow::http::server_error(line);
    }
}

delete_element_resource_visitor::delete_element_resource_visitor(trevo::document doc, std::string collection_path,
                                                                 std::shared_ptr<kerrow::logger_base> context)
    : doc_(std::move(doc)), collection_path_(std::move(collection_path)), context_(std::move(context)) {}

namespace {
[[noreturn]] void refuse() { throw kerrow::http::not_found_error(""); }
} // namespace

// A plain group has no representation here (GET and PUT are 404 too).
void delete_element_resource_visitor::visit(group_element&) { refuse(); }
void delete_element_resource_visitor::visit(videowall_element&) { refuse(); }
void delete_element_resource_visitor::visit(composite_element&) { refuse(); }
void delete_element_resource_visitor::visit(video_element&) { refuse(); }
// Answering 204 for these would report a removal that did not happen.
void delete_element_resource_visitor::visit(weather_element&) { refuse(); }
void delete_element_resource_visitor::visit(null_element&) { refuse(); }
void delete_element_resource_visitor::visit(playlist_element& e) { remove(e); }
void delete_element_resource_visitor::visit(sarkel_4layer_element& e) { remove(e); }
void delete_element_resource_visitor::visit(sarkel_simple_element& e) { remove(e); }
void delete_element_resource_visitor::visit(ref_element& e) { remove(e); }

void delete_element_resource_visitor::remove(generic_element& e) {
    remove_element_from_collection(doc_, collection_path_, e, context_);
}

} // namespace tollary::plugin::webhall
