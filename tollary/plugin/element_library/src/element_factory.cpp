/*
 * Turns document nodes into element and collection objects. create_element picks the class from
 * the node's tag, handlers, children and attributes and from the collection around it;
 * create_generic_element sets plain groups apart first. create_element_from_xml finds where the
 * collection keeps its elements, parses the text, appends the node and then wraps it. The node has
 * to be in the tree by then, because create_element looks up the collection it belongs to.
 */
#include "element_library/element_factory.hpp"

#include "element_library/collection_factory.hpp"
#include "element_library/composite_element.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/video_element.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin {

std::shared_ptr<element_collection> element_collection_builder::build(trevo::node const& n) const {
    // Without a command map of its own the builder makes a fresh one at each call, so two
    // collections built by it do not share one.
    std::shared_ptr<command_map const> c = commands ? commands : std::make_shared<qor_action_command_map>();
    return make_element_collection(n, id_resolver, filter, std::move(c), traversal_decider, logger);
}

std::shared_ptr<element_collection> create_element_collection(trevo::node const& n,
                                                              std::shared_ptr<kerrow::logger_base> logger) {
    return element_collection_builder(std::move(logger)).build(n);
}

std::shared_ptr<generic_element> create_element(trevo::node const& n, std::shared_ptr<kerrow::logger_base> logger) {
    std::string const collection_path = find_collection_path(n);
    trevo::node const collection =
        collection_path.empty() ? trevo::node() : trevo::treeutil::get_entry(n->get_document().as_node(), collection_path);
    auto const commands = std::make_shared<qor_action_command_map>();
    std::string const tag = n->name();
    // The tag decides first: a "ref" or "video" whose "instance" names a composite handler still
    // gets the class of its tag.
    if (tag == "ref") return std::make_shared<ref_element>(n, commands, collection_path, logger);
    if (tag == "video") return std::make_shared<video_element>(n, commands, collection_path, logger);
    switch (member_kind_of(n)) {
    case member_kind::videowall:
        return std::make_shared<videowall_element>(n, commands, collection_path, make_name_attribute_id_resolver(),
                                                   std::make_shared<allow_all_filter>(), logger);
    case member_kind::composite:
        return std::make_shared<composite_element>(n, commands, collection_path, make_name_attribute_id_resolver(),
                                                   std::make_shared<allow_all_filter>(), logger);
    case member_kind::plain: break;
    }
    // The order matters from here on, as a node can pass several tests. In a playlist, a node with
    // a "quenby" child becomes a quenby_element, but one with a "master_template" child becomes a
    // playlist_element, since the collection is asked in between.
    if (is_quenby_element_node(n)) return std::make_shared<quenby_element>(n, commands, collection_path, logger);
    if (collection && collection->name() == "playlist")
        return std::make_shared<playlist_element>(n, commands, collection_path, logger);
    if (is_sarkel_4layer_element_node(n))
        return std::make_shared<sarkel_4layer_element>(n, commands, collection_path, logger);
    if (is_weather_playlist(n)) return std::make_shared<weather_element>(n, commands, collection_path, logger);
    // Whatever matched nothing above ends here, so an unknown tag gives a simple element rather
    // than null.
    return std::make_shared<sarkel_simple_element>(n, commands, collection_path, logger);
}

std::shared_ptr<generic_element> create_generic_element(trevo::node const& n,
                                                        std::shared_ptr<kerrow::logger_base> logger) {
    // create_element makes no group_element, so plain groups must be caught here. A "group" with
    // an "instance" goes on and may turn out composite or videowall.
    if (is_plain_group(n))
        return std::make_shared<group_element>(n, std::make_shared<qor_action_command_map>(),
                                               make_name_attribute_id_resolver(), std::make_shared<allow_all_filter>(),
                                               std::move(logger));
    return create_element(n, std::move(logger));
}

trevo::node get_element_target_node(trevo::node const& collection_node) {
    // An "element_path" wins over an "elements" child and is looked up from the document, not from
    // the collection. The result is null when it names nothing, so callers must test it.
    if (trevo::node const path = trevo::treeutil::find_child_element(collection_node, "element_path"))
        return trevo::treeutil::get_entry(collection_node->get_document().as_node(),
                                          trevo::treeutil::simple_flatten(path));
    if (trevo::node const elements = trevo::treeutil::find_child_element(collection_node, "elements")) return elements;
    return collection_node;
}

std::shared_ptr<generic_element> create_element_from_xml(trevo::document const& doc,
                                                         std::shared_ptr<element_collection> const& collection,
                                                         std::string const& xml,
                                                         std::shared_ptr<kerrow::logger_base> logger) {
    trevo::node const collection_node = collection->get_node();
    if (!collection_node) throw element_collection_not_found("The collection's node no longer exists.");
    trevo::node const target = get_element_target_node(collection_node);
    // An "element_path" that names nothing leaves nowhere to put the
    // element; the caller learns it instead of losing the element.
    if (!target)
        throw element_collection_not_found(
            "Element path " +
            trevo::treeutil::simple_flatten(trevo::treeutil::find_child_element(collection_node, "element_path")) +
            " of the collection names no node.");
    // Parsing comes before the insert, so text that yields no element leaves the target as it was.
    trevo::node const element = trevo::treeutil::xml_to_element(doc, xml);
    if (!element) throw element_collection_error("Failed to create an element from the given xml.\n" + xml);
    target->insert_before(element, trevo::node());
    return create_element(element, std::move(logger));
}

} // namespace tollary::plugin
