#pragma once

// The actor of the handler "carousel". The first pre phase of a carousel
// item makes its run state (carousel_impl) and attaches it to the item in a
// carousel_item_tag; every pre phase of that item plans the next child, the
// run phase of a marker makes its child the running one, and the post
// phase retires an entry whose time to live has run out:
//
//   ttl_action  "remove"    the entry leaves its feed, and so does the
//                           entry its `element` names
//               "inactive"  the entry's attributes named after the feeds
//                           of /config/carousel/<N>/feeds are emptied
//               otherwise   the entry moves to /data/carousel/<N>/pool
//
// (N: the entry name of the entry's grandparent; `ttl` is set anew from
// `start_ttl` for the last two.) At construction the handler entry gets
// its transient list of capabilities. Engine thread, document lock held.

#include <cstdint>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class carousel : public schedule::actor_impl {
public:
    carousel(schedule::sequencer const& engine, trevo::node const& handler);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

    // Whether the window [begin, end) found for the patterns at `base`
    // (seconds since the epoch; 0: the pattern matched nothing) is usable;
    // the reasons it is not go to standard error.
    static bool check_time_window(trevo::node const& entry, std::int64_t begin, std::int64_t end,
                                  std::string const& begin_pattern, std::string const& end_pattern,
                                  std::int64_t base);

private:
    kerrow::logger_ptr logger_;
    schedule::weak_sequencer engine_;
};

// The module's steps: the actor, the handler entry and the node iterator,
// all named "carousel" (a test links it, to shrink carousel_pieces).
plugin_definition const& carousel_plugin();

} // namespace tollary::plugin
