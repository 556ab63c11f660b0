/*
 * Detects whether a conditional write is still valid after time has passed between its first check
 * and the change itself. Starting a watch snapshots the target node and, through a hook, records
 * the other entries read along the way. Before the change is made, the recorded state is compared
 * with the tree, and a difference is answered with 412. Requests without a precondition carry no
 * state and pass.
 */
#include "webhall_core/precondition_watch.hpp"

#include "element_library/errors.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::webhall {

namespace {

// GET and HEAD are excluded even with these headers, since they change nothing that would need
// guarding.
bool has_precondition(kerrow::http::request& req) {
    if ((req.method() & (kerrow::http::GET | kerrow::http::HEAD)) != 0) return false;
    return !req.header("If-Match").empty() || !req.header("If-None-Match").empty();
}

} // namespace

// Unlike the check above, this accepts GET and HEAD unconditionally, because their replies can
// carry a tag without the client asking.
bool tag_wanted(kerrow::http::request& req) {
    return (req.method() & (kerrow::http::GET | kerrow::http::HEAD)) != 0 || !req.header("If-Match").empty() ||
           !req.header("If-None-Match").empty();
}

void precondition_watch::state::add(trevo::node const& from, std::string const& path, trevo::node const& found) {
    // A repeated read of the same path from the same node is dropped, so the first result stays
    // the reference.
    if (!listed.emplace(from.get(), path).second) return;
    // A failed read is kept with a null node, so an entry that appears there later counts as a
    // change.
    reads.push_back({from, path, found, found ? found->create_snapshot() : nullptr});
}

void precondition_watch::start(kerrow::http::request& req, trevo::node const& target) {
    // Forgets an earlier watch first. If nothing is to be guarded, the state stays null, which the
    // other methods take as "no condition".
    state_.reset();
    if (!target || !has_precondition(req)) return;
    state_ = std::make_shared<state>();
    state_->target = target;
    state_->content = target->create_snapshot();
}

void precondition_watch::start(kerrow::http::request& req, generic_element& element) {
    start(req, element.get_node());
    tell_entry_reads(element, reads());
}

read_hook precondition_watch::reads() const {
    if (!state_) return {};
    // The hook shares ownership of the state, so it can still record after this object has been
    // restarted or destroyed.
    return [state = state_](trevo::node const& from, std::string const& path, trevo::node const& found) {
        state->add(from, path, found);
    };
}

// A false result means the 412 has already been written, so the caller must stop without replying
// again.
bool precondition_watch::holds(kerrow::http::reply& rep, trevo::node const& target) const {
    if (!state_) return true;
    // The snapshot taken at the start keeps a node's content unwritable:
    // the same content now means no change at or below it since.
    bool same = target == state_->target && target->create_snapshot() == state_->content;
    // Each recorded path is resolved again: it must lead to the same node, or still to none, and a
    // found node must have unchanged content. The loop ends at the first difference.
    for (auto it = state_->reads.begin(); same && it != state_->reads.end(); ++it)
        same = trevo::treeutil::get_entry(it->from, it->path) == it->found &&
               (!it->found || it->found->create_snapshot() == it->content);
    if (!same) answer_precondition_failed(rep);
    return same;
}

void answer_precondition_failed(kerrow::http::reply& rep) {
    kerrow::http::reply_start(rep, 412, kerrow::http::mime::text_html) << "412 Precondition failed";
}

// Finds the element as it is now, just before a change. An empty result means the reply has been
// written.
element_at_path element_now(trevo::document const& doc, std::string const& path, element_at_path const& known,
                            element_lookup const& lookup, precondition_watch const& precondition,
                            kerrow::http::reply& rep) {
    element_at_path found;
    // The earlier element is reused only while the path still leads to its node; a replaced or
    // removed node forces a fresh lookup.
    if (known.first && known.first->get_node() == trevo::treeutil::get_entry(doc.as_node(), path)) {
        found = known;
    } else {
        try {
            found = lookup(path);
        } catch (element_collection_not_found const& e) {
            kerrow::http::not_found(rep, e.what());
            return {};
        }
        if (!found.first) {
            kerrow::http::not_found(rep, "");
            return {};
        }
    }
    if (!precondition.holds(rep, found.first->get_node())) return {};
    return found;
}

} // namespace tollary::plugin::webhall
