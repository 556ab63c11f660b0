/*
 * Sorts elements into graphic and non-graphic ones: playlist and sarkel elements go to the graphic
 * callback, while the other concrete kinds throw invalid_element. A reference is judged by the
 * element its chain ends at. Either callback may be empty, in which case its call is skipped.
 */
#include "element_library/graphic_element_visitor.hpp"

#include "element_library/errors.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/sarkel_elements.hpp"

#include <vector>

namespace tollary::plugin {

graphic_element_visitor::graphic_element_visitor(graphic_callback on_graphic, reference_callback on_reference)
    : on_graphic_(std::move(on_graphic)), on_reference_(std::move(on_reference)) {}

graphic_element_visitor::~graphic_element_visitor() = default;

void graphic_element_visitor::visit(group_element&) { throw invalid_element("Group element is not graphic"); }
void graphic_element_visitor::visit(videowall_element&) { throw invalid_element("Videowall element is not graphic"); }
void graphic_element_visitor::visit(composite_element&) { throw invalid_element("Composite element is not graphic"); }
void graphic_element_visitor::visit(video_element&) { throw invalid_element("Video element is not graphic"); }
void graphic_element_visitor::visit(weather_element&) { throw invalid_element("Weather element is not graphic"); }
void graphic_element_visitor::visit(null_element&) { throw invalid_element("Null element is not graphic"); }

void graphic_element_visitor::visit(playlist_element& e) {
    if (on_graphic_) on_graphic_(e);
}
void graphic_element_visitor::visit(sarkel_4layer_element& e) {
    if (on_graphic_) on_graphic_(e);
}
void graphic_element_visitor::visit(sarkel_simple_element& e) {
    if (on_graphic_) on_graphic_(e);
}

// For a reference A to B to a playlist element, the graphic callback gets the playlist element,
// then the reference callback gets B and then A. If the end is not graphic, the exception leaves
// before any reference is reported. The visitor must be owned by a shared_ptr, or shared_from_this
// throws.
void graphic_element_visitor::visit(ref_element& e) {
    // A chain of references is followed without recursion: the element at
    // its end, then each reference, the innermost first.
    e.end_of_chain()->accept(std::static_pointer_cast<generic_element_visitor>(shared_from_this()));
    if (!on_reference_) return;
    std::vector<ref_element*> const links = e.links();
    for (auto link = links.rbegin(); link != links.rend(); ++link) on_reference_(**link);
}

} // namespace tollary::plugin
