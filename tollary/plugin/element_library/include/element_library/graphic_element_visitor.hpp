#pragma once

// A visitor that hands graphic elements (playlist, quenby and both sarkel
// kinds) to a callback, follows a reference to the element it refers to
// (then tells the reference callback), and refuses every other kind with
// invalid_element "<Kind> element is not graphic". Hold it by shared
// pointer: a reference hands that pointer on.

#include <functional>

#include "element_library/generic_element.hpp"

namespace tollary::plugin {

class graphic_element;

class graphic_element_visitor : public generic_element_visitor {
public:
    using graphic_callback = std::function<void(graphic_element&)>;
    using reference_callback = std::function<void(ref_element&)>;

    graphic_element_visitor(graphic_callback on_graphic, reference_callback on_reference);
    ~graphic_element_visitor() override;

    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

private:
    graphic_callback on_graphic_;
    reference_callback on_reference_;
};

} // namespace tollary::plugin
