#include "webhall_core/precondition_watch.hpp"

#include "element_library/ref_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"

namespace tollary::plugin::webhall {

namespace {

bool has_precondition(kerrow::http::request& req) {
    if ((req.method() & (kerrow::http::GET | kerrow::http::HEAD)) != 0) return false;
    return !req.header("If-Match").empty() || !req.header("If-None-Match").empty();
}

} // namespace

void precondition_watch::start(kerrow::http::request& req, trevo::node const& target,
                               std::vector<trevo::node> const& others) {
    watched_.clear();
    if (!target || !has_precondition(req)) return;
    watched_.emplace_back(target, target->create_snapshot());
    for (trevo::node const& n : others)
        if (n && n != target) watched_.emplace_back(n, n->create_snapshot());
}

void precondition_watch::start(kerrow::http::request& req, generic_element& element) {
    std::vector<trevo::node> others;
    if (auto* r = dynamic_cast<ref_element*>(&element))
        if (auto const& referred = r->get_referred_element()) others.push_back(referred->get_node());
    start(req, element.get_node(), others);
}

bool precondition_watch::holds(kerrow::http::reply& rep, trevo::node const& target) const {
    if (watched_.empty()) return true;
    // The snapshot taken at the start keeps a node's content unwritable:
    // the same content now means no change at or below it since.
    bool same = target == watched_.front().first;
    for (auto it = watched_.begin(); same && it != watched_.end(); ++it)
        same = it->first->create_snapshot() == it->second;
    if (!same) answer_precondition_failed(rep);
    return same;
}

void answer_precondition_failed(kerrow::http::reply& rep) {
    kerrow::http::reply_start(rep, 412, kerrow::http::mime::text_html) << "412 Precondition failed";
}

} // namespace tollary::plugin::webhall
