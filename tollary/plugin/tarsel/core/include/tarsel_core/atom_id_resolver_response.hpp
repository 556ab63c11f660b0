#pragma once
// The answer object of one publishing point resolution.

#include "tarsel_core/availability_entry.hpp"
#include "tarsel_core/availability_entry_provider.hpp"

#include "kerrow/async/task_serializer.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// Told once, on any thread, unless the resolution is withdrawn.
class dramsey3_atom_id_resolver_response {
public:
    virtual ~dramsey3_atom_id_resolver_response();
    // The entry with its derivatives' publishing point ids filled in.
    virtual void resolved(availability_entry_ptr entry) = 0;
    virtual void resolve_failed(std::string const& reason) = 0;
};

using atom_id_resolver_response_ptr = std::shared_ptr<dramsey3_atom_id_resolver_response>;

// Hands the answer to an availability observer as the task "serialize
// availability_entry_observer::availability_updated" (a failure under the
// same name), then runs the requester's tracker callback as the task
// "Tracker callback" on the same serializer, so the observer has always
// run first. With the serializer gone, neither happens.
class dramsey3_availability_entry_resolver_response : public dramsey3_atom_id_resolver_response {
public:
    dramsey3_availability_entry_resolver_response(availability_entry_observer_ptr observer,
                                                  kerrow::weak_task_serializer serializer,
                                                  std::function<void()> tracker_callback);
    void resolved(availability_entry_ptr entry) override;
    void resolve_failed(std::string const& reason) override;

private:
    availability_entry_observer_ptr observer_;
    kerrow::weak_task_serializer serializer_;
    std::function<void()> tracker_callback_;
};

} // namespace tollary::plugin::dramsey3
