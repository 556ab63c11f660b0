#pragma once

#include <boost/noncopyable.hpp>

#include "kerrow/core/body.hpp"

namespace tollary::plugin {

// Data attached to an item as its actor data by one plug-in and called by
// another when the item runs; the caller finds it by a dynamic cast of the
// item's actor data. Subclasses live in the attaching plug-in.
class callpack : public kerrow::body, boost::noncopyable {
public:
    callpack();
    ~callpack() override;
    virtual void call() = 0;
};

} // namespace tollary::plugin
