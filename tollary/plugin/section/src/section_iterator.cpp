/*
 * Hands out the heads of a section one by one and then its elements, each list coming from an
 * iterator of its own. The first accepted `get_next` fetches the first element, holds it back and
 * queues the heads; later calls empty the queue, release the held element and then pass straight
 * through to the elements iterator. `set_as_next` moves that iterator and leaves a flag, and the
 * following `get_next` swaps the held element for the jump's target. `reset` looks up both
 * iterators again and forgets all progress.
 */
#include "section_iterator.hpp"

#include "sequencer/moment_timer.hpp"
#include "sequencer/node_filter.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

using schedule::san_failed;
using schedule::san_ignored;
using schedule::san_result;
using schedule::san_set;

namespace {
// A bound on the heads collected at once, for heads iterators that never
// come round to their first node again.
constexpr std::size_t max_heads = 10000;
} // namespace

section_iterator::section_iterator(schedule::sequencer engine, trevo::node settings, trevo::node element,
                                   schedule::item context, kerrow::logger_ptr logger)
    : node_iterator_impl(std::move(engine), std::move(settings), std::move(element), std::move(context),
                         std::move(logger)) {
    // Needs the base class to be set up, as the lookup uses its engine, element, item and logger.
    reset();
}

schedule::node_iterator section_iterator::iterator_of(char const* entry_name, char const* missing_text) {
    trevo::node n = trevo::treeutil::get_entry(iterated_element, entry_name);
    if (!n) {
        if (iter_logger && iter_logger->should_log(20)) iter_logger->stream(20) << missing_text;
        // A missing child gives a null iterator, which is why the other methods test `is_null`
        // before each use.
        return schedule::node_iterator();
    }
    return iter_engine.find_iterator_for(n, context_item, iter_logger);
}

void section_iterator::reset() {
    heads_iterator_ = iterator_of("section_heads", "Can not find 'section_heads' child under 'section' node.\n");
    elements_iterator_ =
        iterator_of("section_elements", "Can not find 'section_elements' child under 'section' node.\n");
    first_ = true;
    jump_pending_ = false;
    element_delivered_ = false;
    current_element_ = trevo::node();
    pending_heads_.clear();
}

// True only when the elements are endless and the heads are not. Missing heads do not matter;
// missing elements give false.
bool section_iterator::endless() {
    if (!heads_iterator_.is_null() && heads_iterator_.endless()) return false;
    if (elements_iterator_.is_null()) return false;
    return elements_iterator_.endless();
}

bool section_iterator::accepted_now(schedule::item const& i, schedule::node_filter& f) const {
    // The filter is asked about the section node itself, at the engine's present time, not about a
    // head or an element.
    return f.use_node(i, iterated_element, iter_engine.get_timer()->now());
}

trevo::node section_iterator::get_next(schedule::item i, schedule::node_filter& f) {
    // A refused call leaves `first_` set, so the section still starts with its heads once the
    // filter accepts it.
    if (first_ && accepted_now(i, f)) {
        first_ = false;
        if (!heads_iterator_.is_null() && !elements_iterator_.is_null()) {
            // Fetched before the heads, so that a section with no element to offer delivers no
            // heads either.
            current_element_ = elements_iterator_.get_next(i, f);
            if (!current_element_) return trevo::node();
            // An endless heads iterator is drained for one round: up to
            // the first head coming round again.
            bool const round_only = heads_iterator_.endless();
            while (pending_heads_.size() < max_heads) {
                trevo::node h = heads_iterator_.get_next(i, f);
                // For endless heads A, B the fetches give A, B, A; the second A equals the front
                // of the queue and ends the round with A, B queued.
                if (!h || (round_only && !pending_heads_.empty() && h == pending_heads_.front())) break;
                pending_heads_.push_back(h);
            }
        }
    }
    if (jump_pending_) {
        jump_pending_ = false;
        current_element_ = trevo::node();
        // The filter may have changed its answer since the jump; then the remaining heads go as
        // well, since they would lead to no element.
        if (!accepted_now(i, f) || heads_iterator_.is_null() || elements_iterator_.is_null()) {
            pending_heads_.clear();
        } else {
            current_element_ = elements_iterator_.get_next(i, f);
            if (!current_element_) pending_heads_.clear();
        }
    }
    // With heads h1, h2 and elements e1, e2, successive calls return h1, h2, e1, e2. After a jump,
    // heads still queued come before the new target; those already delivered are not repeated.
    if (!pending_heads_.empty()) {
        trevo::node h = pending_heads_.front();
        pending_heads_.pop_front();
        return h;
    }
    if (current_element_) {
        element_delivered_ = true;
        trevo::node e = current_element_;
        current_element_ = trevo::node();
        return e;
    }
    // Reached when nothing is queued or held, also when the section has no heads iterator at all.
    if (accepted_now(i, f) && !elements_iterator_.is_null()) return elements_iterator_.get_next(i, f);
    return trevo::node();
}

san_result section_iterator::set_as_next(std::string const& name) {
    if (name.empty()) {
        reset();
        return san_set;
    }
    // Splits at the first slash: "section_elements/a/b" gives the head "section_elements" and the
    // rest "a/b". Without a slash the rest is empty.
    std::size_t const slash = name.find('/');
    std::string const head = name.substr(0, slash);
    std::string const rest = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    if (head == "section_heads") {
        if (iter_logger && iter_logger->should_log(85))
            iter_logger->stream(85) << "Set as next in or on a section head is ignored.\n";
        return san_ignored;
    }
    if (head != "section_elements") return san_failed;
    if (elements_iterator_.is_null() || elements_iterator_.set_as_next(rest) == san_failed) return san_failed;
    // Before the start no flag is needed: the first `get_next` fetches from the moved iterator and
    // still queues the heads.
    if (first_) return san_set;
    jump_pending_ = true;
    // The jump stays pending either way; while no element has been delivered yet, the caller gets
    // `san_ignored`.
    return element_delivered_ ? san_set : san_ignored;
}

void section_iterator::get_monitor_nodes(std::vector<trevo::node>& nodes) {
    if (!iterated_element) return;
    if (trevo::node h = trevo::treeutil::find_child_element(iterated_element, "section_heads")) nodes.push_back(h);
    if (trevo::node e = trevo::treeutil::find_child_element(iterated_element, "section_elements")) nodes.push_back(e);
}

} // namespace tollary::plugin
