#pragma once

// Tree changes announced to the document's element listeners, and the
// removal of an element that a DELETE on its resource asks for.

#include "element_library/element_notification.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

// The element library's change_with_element_notification, under the
// names this library's callers know.
inline void announce_element_change(trevo::document const& doc, std::function<std::string()> const& change,
                                    std::function<bool()> const& predicate) {
    change_with_element_notification(doc, change, predicate);
}
// A change of what `path` names before it, the path given first: no
// snapshot of the document held across the change.
inline void announce_element_change(trevo::document const& doc, std::string const& path,
                                    std::function<void()> const& change, std::function<bool()> const& predicate) {
    change_with_element_notification(doc, path, change, predicate);
}
inline void notify_element_change(trevo::document const& doc, std::function<std::string()> const& change,
                                  std::function<bool()> const& predicate) {
    change_with_element_notification(doc, change, predicate);
}

// Removes the element from the collection at `collection_path`, under the
// document lock, announced. A trevo_error of the removal is logged at 30
// ("Could not resolve the id of the removing element (<text>).") and
// thrown on as the 500 server_error with that line.
void remove_element_from_collection(trevo::document const& doc, std::string const& collection_path,
                                    generic_element& element, std::shared_ptr<kerrow::logger_base> const& context);

// What a DELETE does per kind: graphic, playlist and reference elements
// are removed; groups, video, composite, videowall, weather and null
// elements are the 404 not_found_error with an empty message.
class delete_element_resource_visitor : public generic_element_visitor {
public:
    delete_element_resource_visitor(trevo::document doc, std::string collection_path,
                                    std::shared_ptr<kerrow::logger_base> context);
    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

private:
    void remove(generic_element& e);

    trevo::document doc_;
    std::string collection_path_;
    std::shared_ptr<kerrow::logger_base> context_;
};

} // namespace tollary::plugin::webhall
