#include "ref_iterator.hpp"

#include "nesting_guard.hpp"
#include "reference_cycle.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

ref_iterator::ref_iterator(schedule::sequencer const& engine, trevo::node const& settings,
                           trevo::node const& element, schedule::item const& context,
                           kerrow::logger_ptr const& logger)
    : node_iterator_impl(engine, settings, element, context, logger) {
    reset();
}

void ref_iterator::reset() {
    std::string const path = context_item.flatten_children(iterated_element);
    if (path.empty()) {
        if (iter_logger && iter_logger->should_log(95))
            iter_logger->stream(95) << "Flatten resulted in empty path for iterator.\n";
        delegate_ = schedule::node_iterator();
        return;
    }
    trevo::node const target = trevo::treeutil::get_entry(iter_engine.element(), path);
    if (!target) return;
    if (schedule::walk_is_inside(schedule::walk_kind::iteration, target)) {
        // The walk is inside the target (this reference's own, or one that
        // led here): iterated again, it would come back here for ever.
        if (iter_logger && iter_logger->should_log(20))
            iter_logger->stream(20) << reference_cycle_text(iterated_element, target) << "\n";
        delegate_ = schedule::node_iterator();
        return;
    }
    nesting_guard const guard;
    if (guard.too_deep()) {
        // A chain of references longer than the stack is given room for.
        if (iter_logger && iter_logger->should_log(20))
            iter_logger->stream(20) << "References nested deeper than " << nesting_guard::limit << " at:\n\t"
                                    << trevo::treeutil::path(iterated_element) << "\n";
        return;
    }
    delegate_ = iter_engine.find_iterator_for(target, context_item, iter_logger);
}

bool ref_iterator::endless() { return delegate_.impl() && delegate_.impl()->endless(); }

// Through the handle, so that the target's walk is inside the target
// while its children's iterators are made.
trevo::node ref_iterator::get_next(schedule::item i, schedule::node_filter& f) {
    if (!delegate_.impl()) return trevo::node();
    // References fanning out level after level under a filter that passes
    // over what they give would be walked whole in one call: past the
    // bound the rest is left out, told once.
    bool tell = false;
    if (schedule::walk_past_bound(schedule::walk_kind::iteration, tell)) {
        if (tell && iter_logger && iter_logger->should_log(20))
            iter_logger->stream(20) << "References followed more than " << schedule::walk_limits::references
                                    << " times in one iteration at: " << trevo::treeutil::path(iterated_element)
                                    << "\n";
        return trevo::node();
    }
    return delegate_.get_next(std::move(i), f);
}

schedule::san_result ref_iterator::set_as_next(std::string const& name) {
    if (!delegate_.impl()) return schedule::san_failed;
    return delegate_.set_as_next(name);
}

void ref_iterator::get_monitor_nodes(std::vector<trevo::node>& nodes) {
    nodes.push_back(delegate_.get_iterator_node());
}

} // namespace tollary::plugin
