#pragma once

// The collection factory: the right kind of collection for a node (a
// referenced collection for a "ref" node, else one of the seven kinds of
// element_collection_impl), and the element creators that wrap the nodes
// of each kind.

#include <memory>
#include <string>
#include <utility>

#include "element_library/command_map.hpp"
#include "element_library/element_collection_impl.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/element_manager.hpp"
#include "element_library/runnable_element.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::plugin {

// element_collection_not_found "Failed to create element collection, no
// collection path provided." for a null node. A "ref" node gives a
// ref_collection over what it refers to; a reference that leads back to
// a ref collection still being built raises element_collection_error,
// which that ref collection turns into its stand-in for a missing one.
// Kinds: Weather, Sarkel 4 Layer, Playlist, Composite, Videowall, Group,
// Sarkel Legacy Collection. Empty settings take the kind's defaults.
std::shared_ptr<element_collection> make_element_collection(trevo::node const& n,
                                                            std::shared_ptr<element_id_resolver const> resolver,
                                                            std::shared_ptr<element_filter const> filter,
                                                            std::shared_ptr<command_map const> commands,
                                                            std::shared_ptr<depth_traversal_decider const> decider,
                                                            std::shared_ptr<kerrow::logger_base> logger);

// Only the node's direct children, never a group among them, wrapped by
// the creator of the enclosing collection's kind.
std::shared_ptr<element_collection> make_composite_collection(trevo::node const& n,
                                                              std::shared_ptr<element_id_resolver const> resolver,
                                                              std::shared_ptr<element_filter const> filter,
                                                              std::shared_ptr<command_map const> commands,
                                                              std::shared_ptr<kerrow::logger_base> logger);
std::shared_ptr<element_collection> make_videowall_collection(trevo::node const& n,
                                                              std::shared_ptr<element_id_resolver const> resolver,
                                                              std::shared_ptr<element_filter const> filter,
                                                              std::shared_ptr<command_map const> commands,
                                                              std::shared_ptr<kerrow::logger_base> logger);

// A new playlist_manager and make_enclosing_kind_creator's creator.
std::pair<std::unique_ptr<playlist_manager>, element_creator>
make_manager_and_creator(trevo::node const& n, std::shared_ptr<command_map const> commands,
                         std::shared_ptr<element_id_resolver const> resolver,
                         std::shared_ptr<element_filter const> filter, std::shared_ptr<kerrow::logger_base> logger);

// The kind creator of the nearest enclosing collection node (playlist
// children when there is none).
element_creator make_enclosing_kind_creator(trevo::node const& n, std::shared_ptr<command_map const> commands,
                                            std::shared_ptr<element_id_resolver const> resolver,
                                            std::shared_ptr<element_filter const> filter,
                                            std::shared_ptr<kerrow::logger_base> logger);

// The nearest proper ancestor that is an element collection node, or null.
trevo::node find_enclosing_collection_node(trevo::node const& n);

// "ref", "video", videowall and composite nodes get their kinds; any
// other node the creator's leaf kind (playlist, weather, sarkel 4 layer,
// sarkel simple element).
using kind_creator_function = std::shared_ptr<runnable_element> (*)(
    trevo::node const&, std::string const&, std::shared_ptr<command_map const> const&,
    std::shared_ptr<element_id_resolver const> const&, std::shared_ptr<element_filter const> const&,
    std::shared_ptr<kerrow::logger_base> const&);
std::shared_ptr<runnable_element> create_playlist_child(trevo::node const& n, std::string const& collection_path,
                                                        std::shared_ptr<command_map const> const& commands,
                                                        std::shared_ptr<element_id_resolver const> const& resolver,
                                                        std::shared_ptr<element_filter const> const& filter,
                                                        std::shared_ptr<kerrow::logger_base> const& logger);
std::shared_ptr<runnable_element> create_weather_child(trevo::node const& n, std::string const& collection_path,
                                                       std::shared_ptr<command_map const> const& commands,
                                                       std::shared_ptr<element_id_resolver const> const& resolver,
                                                       std::shared_ptr<element_filter const> const& filter,
                                                       std::shared_ptr<kerrow::logger_base> const& logger);
std::shared_ptr<runnable_element> create_sarkel_4layer_child(trevo::node const& n, std::string const& collection_path,
                                                             std::shared_ptr<command_map const> const& commands,
                                                             std::shared_ptr<element_id_resolver const> const& resolver,
                                                             std::shared_ptr<element_filter const> const& filter,
                                                             std::shared_ptr<kerrow::logger_base> const& logger);
std::shared_ptr<runnable_element> create_sarkel_simple_child(trevo::node const& n, std::string const& collection_path,
                                                             std::shared_ptr<command_map const> const& commands,
                                                             std::shared_ptr<element_id_resolver const> const& resolver,
                                                             std::shared_ptr<element_filter const> const& filter,
                                                             std::shared_ptr<kerrow::logger_base> const& logger);

// The text of the node's child entry "element_path"; empty without one.
std::string read_element_path(trevo::node const& n);
// The absolute path of the node's child entry of that name, made when
// missing.
std::string acquire_entry_path(trevo::node const& n, std::string const& name);

// Plain groups become group elements (with the filter, else the default
// filter); every other node goes to the inner creator.
class group_aware_element_creator {
public:
    group_aware_element_creator(std::shared_ptr<command_map const> commands,
                                std::shared_ptr<element_id_resolver const> resolver,
                                std::shared_ptr<element_filter const> filter,
                                std::shared_ptr<element_filter const> default_filter,
                                std::shared_ptr<kerrow::logger_base> logger, element_creator inner);

    std::shared_ptr<generic_element> operator()(trevo::node const& n, std::string const& collection_path) const;

private:
    std::shared_ptr<command_map const> commands_;
    std::shared_ptr<element_id_resolver const> resolver_;
    std::shared_ptr<element_filter const> filter_;
    std::shared_ptr<element_filter const> default_filter_;
    std::shared_ptr<kerrow::logger_base> logger_;
    element_creator inner_;
};

} // namespace tollary::plugin
