#include "trevo/xml/pugi_xml.hpp"

#include <sstream>
#include <string>

#include "kerrow/core/body.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::trevo {

namespace {

std::string const cache_key = "pugi_cache";

// The parse of one version of a node, kept on the node.
class pugi_cache : public kerrow::body {
public:
    pugi_cache(std::shared_ptr<pugi_parse const> parsed, const_node_data_ptr snapshot)
        : parsed(std::move(parsed)), snapshot(std::move(snapshot)) {}

    std::shared_ptr<pugi_parse const> const parsed;
    // Held, so the address stays this version's while the cache lives.
    const_node_data_ptr const snapshot;
};

} // namespace

std::shared_ptr<pugi_parse const> get_xml_from_node(node const& n) {
    if (n) {
        const_node_data_ptr now = n->create_snapshot();
        auto const* cache = dynamic_cast<pugi_cache const*>(n->get_component(cache_key));
        if (cache && cache->snapshot == now) return cache->parsed;
    }
    auto parsed = std::make_shared<pugi_parse>();
    std::istringstream in(treeutil::simple_flatten(n));
    std::get<0>(*parsed) = std::get<1>(*parsed).load(in);
    if (n) n->set_component(cache_key, std::make_shared<pugi_cache>(parsed, n->create_snapshot()));
    return parsed;
}

} // namespace tollary::trevo
