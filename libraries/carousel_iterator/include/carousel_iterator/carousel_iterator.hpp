#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequence_iterator/sequence_iterator.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Walks the children of an element as a sequence, round and round: when
// the sequence is used up it is made anew over the same element and asked
// once more, so an element whose children all refuse gives null rather
// than looping; the walk is then made anew once more, so the next call
// starts again at the first child. get_next_within walks the same way a
// bounded number of steps at a time (both rounds), so that a caller in
// pieces takes it up where the steps ran out.
//
// Engine thread, document lock held.
class carousel_iterator : public schedule::node_iterator_impl {
public:
    carousel_iterator(schedule::sequencer engine, trevo::node settings, trevo::node element, schedule::item context,
                      kerrow::logger_ptr logger);
    ~carousel_iterator() override;
    carousel_iterator(carousel_iterator const&) = delete;
    carousel_iterator& operator=(carousel_iterator const&) = delete;

    void reset() override;
    bool endless() override { return true; }
    trevo::node get_next(schedule::item i, schedule::node_filter& f) override;
    schedule::next_within get_next_within(schedule::item i, schedule::node_filter& f, std::size_t& steps) override;
    schedule::san_result set_as_next(std::string const& name) override;
    void get_monitor_nodes(std::vector<trevo::node>& nodes) override;

private:
    std::unique_ptr<sequence_iterator> make_inner() const;

    std::unique_ptr<sequence_iterator> inner_;
    // The walk under way is the round after a wrap: used up too, it ends
    // with nothing.
    bool wrapped_ = false;
};

} // namespace tollary::plugin
