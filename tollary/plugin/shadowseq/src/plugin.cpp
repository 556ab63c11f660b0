// The plug-in "shadowseq": the sequence iterator, except that the filter is
// asked only about what lies below the element, never about the element
// itself, so a filter that would reject the container does not stop the
// walk.

#include "sequence_iterator/sequence_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

class shadowseq : public sequence_iterator {
public:
    using sequence_iterator::sequence_iterator;

    trevo::node get_next(schedule::item i, schedule::node_filter& f) override { return next_from_children(i, f); }
};

namespace {

plugin_definition const definition =
    plugin_definition().iterator("shadowseq", make_iterator_handler<shadowseq>("tollary::plugin::shadowseq"));

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
