#pragma once

// The element resource's PUT of an Atom feed onto a composite, videowall
// or video element, in parts on the engine's loop: the feed (parsed on
// the pool) built into a detached group a piece at a time, then put in the
// element's place through its collection a part at a time
// (element_collection::update_element_in_parts), each piece under the
// document lock with other work between them. The tree, the answer and
// the announcement are those of replace_from_feed at once.

#include "element_library/asset_entry.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "webhall_core/preview_configuration.hpp"

#include <functional>
#include <memory>

namespace tollary::plugin::webhall {

struct feed_replacement_request {
    kerrow::http::request_ptr request;
    kerrow::http::reply_ptr reply;
    trevo::document document;
    preview_configuration_ptr preview;
    kerrow::logger_ptr context;
    std::shared_ptr<kerrow::asyncore> core;
    // Lives as long as the work (the resource).
    std::shared_ptr<void const> keep;
    // The PUT at once on what the element's path names then, under the
    // lock: for an element that left its path while its group was built.
    std::function<void()> again;
    // Under the lock, the group built, as the change begins on `target`
    // (the element's node): whether the PUT's precondition still holds;
    // false once it answered 412. None: nothing to hold.
    std::function<bool(trevo::node const& target)> precondition;
};

// Begins under the document lock, from the visit of `element`: the
// media type checked (415) and the group's head built (a failure thrown
// as replace_from_feed throws it) here, the rest in later pieces of
// feed_put_pieces (a piece that throws answers as answer_failure does;
// thrown before the change begins, nothing changed). Between
// them: an element no longer at its path once the group is built is put
// at once by `again`; one that leaves it while its members are replaced
// has them replaced all the same, and is answered with its entry where it
// then is (404 once it is in no document). A precondition that no longer
// holds as the change begins is 412, nothing changed. Another change to the element
// meanwhile: the rest of the replacement is done at once from what it
// then holds (trevo::smart_replacement).
void replace_from_feed_in_parts(generic_element& element, util::asset_entry::asset_feed_ptr feed, bool videowall,
                                feed_replacement_request request);

} // namespace tollary::plugin::webhall
