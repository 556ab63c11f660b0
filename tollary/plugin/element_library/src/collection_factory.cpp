/*
 * Turns a tree node into the element collection that fits its kind. make_element_collection tests
 * the node, picks a manager, a default filter and a creator for the children, and wires them into
 * an element_collection_impl; composites and videowalls go through make_grouping_collection
 * instead. A "ref" node gives a ref_collection, whose factory calls make_element_collection again
 * for the target, and two thread-local variables stop such recursion when it loops or goes too
 * deep. Creators are closures over shared pointers, so they stay usable after the call that made
 * them has returned.
 */
#include "element_library/collection_factory.hpp"

#include <algorithm>
#include <vector>

#include "element_library/composite_element.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_collection.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/video_element.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

using filter_ptr = std::shared_ptr<element_filter const>;
using resolver_ptr = std::shared_ptr<element_id_resolver const>;
using commands_ptr = std::shared_ptr<command_map const>;
using logger_ptr = std::shared_ptr<kerrow::logger_base>;

// The "ref" nodes whose ref collections are being built on this thread: a
// reference that leads back to one of them would build without end.
thread_local std::vector<trevo::node_impl const*> ref_collections_being_built;

// Each ref collection is built inside the one that refers to it (and let
// go of inside it): a chain of them a thread's stack could not hold ends
// here, far deeper than references to collections go in a show.
constexpr std::size_t ref_collection_depth = 64;

// The ref collections around the one whose inner collection is built anew
// (its target's text changed): they count towards the depth too.
thread_local std::size_t ref_collections_around = 0;

// Restores the depth for a rebuild that starts from outside, when the stack of builds is empty and
// would make the inner collection look like the outermost one. It must live for the whole rebuild.
class rebuilding_inside {
public:
    explicit rebuilding_inside(std::size_t depth) : saved_(ref_collections_around) {
        // During a first build the stack already holds the surrounding refs, and adding the depth
        // would count them twice. Example: the second ref of a chain has depth 2; when its target
        // is rebuilt later the stack is empty, so 2 is set here and a ref in the target gets 2 + 1
        // = 3.
        if (ref_collections_being_built.empty()) ref_collections_around = depth;
    }
    ~rebuilding_inside() { ref_collections_around = saved_; }
    rebuilding_inside(rebuilding_inside const&) = delete;
    rebuilding_inside& operator=(rebuilding_inside const&) = delete;

private:
    std::size_t saved_;
};

// Marks a ref node as being built for the length of a scope. Both checks come before the push:
// when the constructor throws, the destructor does not run, so nothing may have been pushed by
// then.
class building_ref_collection {
public:
    explicit building_ref_collection(trevo::node const& n) {
        if (std::find(ref_collections_being_built.begin(), ref_collections_being_built.end(), n.get()) !=
            ref_collections_being_built.end())
            throw element_collection_error("The referenced collection at " + trevo::treeutil::path(n) +
                                           " is still being built: its references lead back to it.");
        // The sum counts the refs around this one, without itself: with 63 around it the 64th is
        // still built, with 64 around it the next one throws.
        if (ref_collections_around + ref_collections_being_built.size() >= ref_collection_depth)
            throw element_collection_error("The referenced collection at " + trevo::treeutil::path(n) +
                                           " lies behind more than " + std::to_string(ref_collection_depth) +
                                           " ref collections.");
        ref_collections_being_built.push_back(n.get());
    }
    // The last entry is this object's own because the guards are scoped objects, and an inner one
    // is gone before the outer one ends.
    ~building_ref_collection() { ref_collections_being_built.pop_back(); }
    building_ref_collection(building_ref_collection const&) = delete;
    building_ref_collection& operator=(building_ref_collection const&) = delete;
};

// Makes the element for one child. The tags "ref" and "video" are settled first, then
// member_kind_of picks out videowalls and composites, and Leaf is used only for what is left. So
// the kind of the surrounding collection decides the class of its plain children alone. Videowalls
// and composites also get the resolver and the filter, which the other classes do not take.
template <class Leaf>
std::shared_ptr<runnable_element> create_child(trevo::node const& n, std::string const& collection_path,
                                               commands_ptr const& commands, resolver_ptr const& resolver,
                                               filter_ptr const& filter, logger_ptr const& logger) {
    std::string const tag = n->name();
    if (tag == "ref") return std::make_shared<ref_element>(n, commands, collection_path, logger);
    if (tag == "video") return std::make_shared<video_element>(n, commands, collection_path, logger);
    switch (member_kind_of(n)) {
    case member_kind::videowall:
        return std::make_shared<videowall_element>(n, commands, collection_path, resolver, filter, logger);
    case member_kind::composite:
        return std::make_shared<composite_element>(n, commands, collection_path, resolver, filter, logger);
    case member_kind::plain: break;
    }
    return std::make_shared<Leaf>(n, commands, collection_path, logger);
}

element_creator bind_creator(kind_creator_function create, commands_ptr commands, resolver_ptr resolver,
                             filter_ptr filter, logger_ptr logger) {
    // The capture is by value, so each creator shares ownership of commands, resolver, filter and
    // logger. Capturing by reference would leave it with dangling parameters as soon as
    // bind_creator returns.
    return [=](trevo::node const& n, std::string const& path) -> std::shared_ptr<generic_element> {
        return create(n, path, commands, resolver, filter, logger);
    };
}

// Shared by composites and videowalls. Unlike in make_element_collection, a filter from the caller
// does not replace the group filter here: both go into the multi_filter. No element path is set,
// and the traversal decider is fixed.
std::shared_ptr<element_collection> make_grouping_collection(trevo::node const& n, char const* type,
                                                             resolver_ptr const& resolver, filter_ptr const& filter,
                                                             commands_ptr const& commands, logger_ptr const& logger) {
    auto collection = std::make_shared<element_collection_impl>(n->get_document(), trevo::treeutil::path(n));
    collection->set_collection_type(type);
    // The creator follows the collection around n, not n itself, so the plain children of a
    // composite in a weather collection become weather elements. The given filter, or the default
    // for that kind, is bound into the creator; the manager gets only_elements instead.
    auto [manager, creator] = make_manager_and_creator(n, commands, resolver, filter, logger);
    manager->set_id_resolver(resolver);
    auto only_elements = std::make_shared<multi_filter>();
    if (filter) only_elements->add(filter);
    only_elements->add(std::make_shared<playlist_group_filter>());
    manager->set_element_filter(std::move(only_elements));
    manager->set_traversal_decider(std::make_shared<prevent_traverse>());
    collection->set_manager(std::move(manager));
    collection->set_element_creator(std::move(creator));
    return collection;
}

} // namespace

// This function and the three after it give create_child a fixed Leaf and one common signature, so
// that they can be passed around as a kind_creator_function and bound later by bind_creator.
std::shared_ptr<runnable_element> create_playlist_child(trevo::node const& n, std::string const& collection_path,
                                                        commands_ptr const& commands, resolver_ptr const& resolver,
                                                        filter_ptr const& filter, logger_ptr const& logger) {
    return create_child<playlist_element>(n, collection_path, commands, resolver, filter, logger);
}

std::shared_ptr<runnable_element> create_weather_child(trevo::node const& n, std::string const& collection_path,
                                                       commands_ptr const& commands, resolver_ptr const& resolver,
                                                       filter_ptr const& filter, logger_ptr const& logger) {
    return create_child<weather_element>(n, collection_path, commands, resolver, filter, logger);
}

std::shared_ptr<runnable_element> create_sarkel_4layer_child(trevo::node const& n, std::string const& collection_path,
                                                             commands_ptr const& commands,
                                                             resolver_ptr const& resolver, filter_ptr const& filter,
                                                             logger_ptr const& logger) {
    return create_child<sarkel_4layer_element>(n, collection_path, commands, resolver, filter, logger);
}

std::shared_ptr<runnable_element> create_sarkel_simple_child(trevo::node const& n, std::string const& collection_path,
                                                             commands_ptr const& commands,
                                                             resolver_ptr const& resolver, filter_ptr const& filter,
                                                             logger_ptr const& logger) {
    return create_child<sarkel_simple_element>(n, collection_path, commands, resolver, filter, logger);
}

// Gives the text stored in the element_path entry below n, which is itself a path.
// acquire_entry_path differs in that it gives the location of the entry and not its content.
std::string read_element_path(trevo::node const& n) {
    trevo::node const entry = trevo::treeutil::get_entry(n, trevo::treeutil::path(n) + "/element_path");
    return trevo::treeutil::simple_flatten(entry);
}

std::string acquire_entry_path(trevo::node const& n, std::string const& name) {
    return trevo::treeutil::path(trevo::treeutil::acquire_entry(n, name));
}

// Starts at the parent, so n is never its own enclosing collection. The walk ends at the first
// ancestor that is not an element, such as the document node, and then gives a null node.
trevo::node find_enclosing_collection_node(trevo::node const& n) {
    for (trevo::node p = n->parent(); p && p->type() == trevo::node_types::element_node; p = p->parent())
        if (is_element_collection_node(p)) return p;
    return {};
}

// Chooses how the children of a group, composite or videowall are made, by the nearest collection
// above it. A null filter is replaced by the default of the kind found; a filter from the caller
// wins over that default.
element_creator make_enclosing_kind_creator(trevo::node const& n, commands_ptr commands, resolver_ptr resolver,
                                            filter_ptr filter, logger_ptr logger) {
    trevo::node const enclosing = find_enclosing_collection_node(n);
    kind_creator_function create = create_sarkel_simple_child;
    filter_ptr default_filter;
    // With no collection above there is no kind to go by: the children are made as playlist
    // children, and the default filter is allow_all_filter.
    if (!enclosing) {
        create = create_playlist_child;
        default_filter = std::make_shared<allow_all_filter>();
    } else if (is_weather_collection_node(enclosing)) {
        create = create_weather_child;
        default_filter = std::make_shared<playlist_group_filter>();
    } else if (is_playlist_node(enclosing)) {
        create = create_playlist_child;
        default_filter = std::make_shared<playlist_group_filter>();
    } else if (has_mastertemplates(enclosing)) {
        create = create_sarkel_4layer_child;
        default_filter = std::make_shared<playlist_group_filter>();
    } else {
        // Only the filter is set here, because create already starts out as
        // create_sarkel_simple_child.
        default_filter = std::make_shared<sarkel_simple_filter>();
    }
    return bind_creator(create, std::move(commands), std::move(resolver), filter ? filter : default_filter,
                        std::move(logger));
}

// The manager comes back bare: the caller still has to give it its resolver, filter and traversal
// decider before handing it to a collection. It is a new object on each call, owned by the caller
// alone.
std::pair<std::unique_ptr<playlist_manager>, element_creator>
make_manager_and_creator(trevo::node const& n, commands_ptr commands, resolver_ptr resolver, filter_ptr filter,
                         logger_ptr logger) {
    return {std::make_unique<playlist_manager>(),
            make_enclosing_kind_creator(n, std::move(commands), std::move(resolver), std::move(filter),
                                        std::move(logger))};
}

std::shared_ptr<element_collection> make_composite_collection(trevo::node const& n, resolver_ptr resolver,
                                                              filter_ptr filter, commands_ptr commands,
                                                              logger_ptr logger) {
    return make_grouping_collection(n, "Composite Collection", resolver, filter, commands, logger);
}

std::shared_ptr<element_collection> make_videowall_collection(trevo::node const& n, resolver_ptr resolver,
                                                              filter_ptr filter, commands_ptr commands,
                                                              logger_ptr logger) {
    return make_grouping_collection(n, "Videowall Collection", resolver, filter, commands, logger);
}

// A null node throws. The resolver, filter and decider may be null and are then replaced by
// defaults, which for the filter depend on the kind of node; composites and videowalls do not use
// the decider. The kind tests run from top to bottom and the first that holds wins, so moving one
// changes the result for nodes that pass several.
std::shared_ptr<element_collection> make_element_collection(trevo::node const& n, resolver_ptr resolver,
                                                            filter_ptr filter, commands_ptr commands,
                                                            std::shared_ptr<depth_traversal_decider const> decider,
                                                            logger_ptr logger) {
    if (!n) throw element_collection_not_found("Failed to create element collection, no collection path provided.");

    if (n->name() == "ref") {
        // Must stay alive until the return below, so that a reference leading back here while the
        // ref_collection is being constructed finds this node on the stack and throws.
        building_ref_collection const building(n);
        // This one counted: how deep what it refers to lies.
        std::size_t const depth = ref_collections_around + ref_collections_being_built.size();
        // Everything is captured by value because the factory can run again long after this call,
        // when the target changes. A null resolver is passed on as null; the call for the target
        // then puts in the default.
        element_collection_ns::detail::collection_factory factory = [resolver, filter, commands, decider, logger,
                                                                     depth](trevo::node const& target) {
            rebuilding_inside const inside(depth);
            return make_element_collection(target, resolver, filter, commands, decider, logger);
        };
        return std::make_shared<element_collection_ns::detail::ref_collection>(
            trevo::treeutil::follow_simple_reference(n), std::move(factory), logger);
    }

    std::string const path = trevo::treeutil::path(n);
    // Has to come before the branches, since bound copies the resolver into the creator at the
    // moment it is called.
    if (!resolver) resolver = std::make_shared<attribute_id_resolver>("name");

    char const* type = nullptr;
    std::string element_path;
    std::unique_ptr<playlist_manager> manager;
    filter_ptr default_filter;
    element_creator creator;
    // Sees the local variables by reference, so each branch must set default_filter before it
    // calls bound. The other way round, a null filter would be bound whenever the caller gave
    // none.
    auto bound = [&](kind_creator_function create) {
        return bind_creator(create, commands, resolver, filter ? filter : default_filter, logger);
    };
    if (is_weather_collection_node(n)) {
        type = "Weather Collection";
        manager = std::make_unique<playlist_manager>();
        default_filter = std::make_shared<playlist_group_filter>();
        creator = bound(create_weather_child);
    } else if (has_mastertemplates(n)) {
        type = "Sarkel 4 Layer Collection";
        element_path = acquire_entry_path(n, "elements");
        manager = std::make_unique<playlist_manager>();
        default_filter = std::make_shared<playlist_group_filter>();
        creator = bound(create_sarkel_4layer_child);
    } else if (is_playlist_node(n)) {
        type = "Playlist Collection";
        element_path = acquire_entry_path(n, "elements");
        manager = std::make_unique<playlist_manager>();
        default_filter = std::make_shared<playlist_group_filter>();
        creator = bound(create_playlist_child);
    } else if (is_composite_element_node(n)) {
        // Returns at once, so neither the decider nor the wiring at the end of this function
        // applies to composites; the same goes for videowalls below.
        return make_composite_collection(n, resolver, filter, commands, logger);
    } else if (is_videowall_element_node(n)) {
        return make_videowall_collection(n, resolver, filter, commands, logger);
    } else if (is_plain_group(n)) {
        type = "Group Collection";
        // A plain group has no kind of its own and takes the creator of the collection around it.
        // default_filter stays null on this path: the default chosen inside is bound into the
        // creator only.
        std::tie(manager, creator) = make_manager_and_creator(n, commands, resolver, filter, logger);
    } else {
        type = "Sarkel Legacy Collection";
        // Compares the first eight characters only, so "/data/cg" and "/data/cg/show" both skip
        // the lookup. The element path then stays empty and is not set on the collection.
        if (path.compare(0, 8, "/data/cg") != 0) element_path = read_element_path(n);
        manager = std::make_unique<playlist_manager>();
        default_filter = std::make_shared<sarkel_simple_filter>();
        creator = bound(create_sarkel_simple_child);
    }

    auto collection = std::make_shared<element_collection_impl>(n->get_document(), path);
    collection->set_collection_type(type);
    if (!element_path.empty()) collection->set_element_path(element_path);
    manager->set_id_resolver(resolver);
    manager->set_element_filter(filter ? filter : default_filter);
    manager->set_traversal_decider(decider ? decider : std::make_shared<simple_traversal_decider>());
    collection->set_manager(std::move(manager));
    // The wrapper sees each node before the creator of the kind does. It gets filter and
    // default_filter separately, and prefers the caller's filter in the same way as the manager
    // above.
    collection->set_element_creator(
        group_aware_element_creator(commands, resolver, filter, default_filter, logger, std::move(creator)));
    return collection;
}

group_aware_element_creator::group_aware_element_creator(commands_ptr commands, resolver_ptr resolver,
                                                         filter_ptr filter, filter_ptr default_filter,
                                                         logger_ptr logger, element_creator inner)
    : commands_(std::move(commands)),
      resolver_(std::move(resolver)),
      filter_(std::move(filter)),
      default_filter_(std::move(default_filter)),
      logger_(std::move(logger)),
      inner_(std::move(inner)) {}

// Plain groups become a group_element whatever the kind of the collection, so the creators of the
// kinds need not know about groups. Other nodes go to inner_ together with the collection path,
// which a group is not given.
std::shared_ptr<generic_element> group_aware_element_creator::operator()(trevo::node const& n,
                                                                         std::string const& collection_path) const {
    if (is_plain_group(n))
        return std::make_shared<group_element>(n, commands_, resolver_, filter_ ? filter_ : default_filter_, logger_);
    return inner_(n, collection_path);
}

} // namespace tollary::plugin
