#pragma once
// How handler entries name engines and layers. Addresses stay text here
// (host and port as configured); resolve_engine_endpoint turns them into
// endpoints. Absent children read as empty text; a null entry has none.

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace tollary::plugin::lanewatch {

struct engine_address {
    std::string host; // may be empty
    std::string port; // never empty after reading
};

// One layer of one engine by its unresolved address; keys of one engine
// lie next to each other.
struct engine_layer {
    std::string host;
    std::string port;
    std::int32_t layer = 0;

    friend bool operator<(engine_layer const& a, engine_layer const& b) {
        return std::tie(a.host, a.port, a.layer) < std::tie(b.host, b.port, b.layer);
    }
    friend bool operator==(engine_layer const&, engine_layer const&) = default;
};

inline constexpr std::int32_t front_layer = 0;
inline constexpr std::int32_t middle_layer = 1;
inline constexpr std::int32_t back_layer = 2;
inline constexpr std::int32_t mvcp_layer = 3;

// `host` (else `hostname`, else the first renderer's entry name, split at
// its first colon into host and port) and `port`; port "6100" by default.
engine_address read_renderer_address(trevo::node entry);
// `hostname` and `port` ("6100" by default).
engine_address read_engine_address(trevo::node entry);
// `hostname` and `port` ("5250" by default).
engine_address read_mvcp_address(trevo::node entry);
// The entry has a child entry named `megalane`.
bool has_megalane(trevo::node entry);

class resolve_plexo_layer_error : public std::runtime_error {
public:
    explicit resolve_plexo_layer_error(std::string name);
    std::string const& name() const noexcept { return name_; }

private:
    std::string name_;
};

// The layer of a renderer-driven graphic: the item variable `plexo_layer`,
// else the template's `plexo_layer`, else "MAIN"; a renderer with a
// `megalane` child is always (1, "MAIN"). Names are exact: "FRONT" 0,
// "MAIN"/"MIDDLE" 1, "BACK" 2; anything else throws.
std::pair<std::int32_t, std::string> resolve_plexo_layer(schedule::item const& item, trevo::node renderer,
                                                         trevo::node plexo);

// The layer of a clip-channel entry from its own `plexo_layer` (empty:
// back); false for a name that is not a layer.
bool clip_channel_layer(std::string const& name, std::int32_t& layer);

} // namespace tollary::plugin::lanewatch
