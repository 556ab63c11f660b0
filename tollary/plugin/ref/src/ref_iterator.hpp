#pragma once

#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Iterates the children of a reference element as the target's own
// handler iterates the target. The path is read from the engine's own
// element, so a relative one starts at /scheduler.
class ref_iterator : public schedule::node_iterator_impl {
public:
    ref_iterator(schedule::sequencer const& engine, trevo::node const& settings, trevo::node const& element,
                 schedule::item const& context, kerrow::logger_ptr const& logger);

    void reset() override;
    bool endless() override;
    trevo::node get_next(schedule::item i, schedule::node_filter& f) override;
    schedule::san_result set_as_next(std::string const& name) override;
    void get_monitor_nodes(std::vector<trevo::node>& nodes) override;

private:
    schedule::node_iterator delegate_;
};

} // namespace tollary::plugin
