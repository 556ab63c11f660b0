#pragma once

#include <deque>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Walks a section: the element's child entries `section_heads` and
// `section_elements`, each through the iterator the engine gives for it.
// The heads are played once, in front of the first element handed out;
// a jump into the elements after that never replays them.
//
// Engine thread, document lock held.
class section_iterator : public schedule::node_iterator_impl {
public:
    section_iterator(schedule::sequencer engine, trevo::node settings, trevo::node element, schedule::item context,
                     kerrow::logger_ptr logger);

    void reset() override;
    bool endless() override;
    trevo::node get_next(schedule::item i, schedule::node_filter& f) override;
    // "section_heads/..." is accepted and ignored; "section_elements/REST"
    // is passed on to the elements' iterator.
    schedule::san_result set_as_next(std::string const& name) override;
    // The two child entries, when present.
    void get_monitor_nodes(std::vector<trevo::node>& nodes) override;

private:
    schedule::node_iterator iterator_of(char const* entry_name, char const* missing_text);
    bool accepted_now(schedule::item const& i, schedule::node_filter& f) const;

    schedule::node_iterator heads_iterator_;
    schedule::node_iterator elements_iterator_;
    bool first_ = true;
    bool jump_pending_ = false;
    bool element_delivered_ = false;
    std::deque<trevo::node> pending_heads_;
    trevo::node current_element_;
};

} // namespace tollary::plugin
