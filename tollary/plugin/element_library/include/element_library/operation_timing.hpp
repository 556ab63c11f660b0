#pragma once

// How long a request of the web front end spends in each stage on its way
// through a renderer handler: the front end attaches the record as the
// item's actor data and sets the first and last time, the renderer actor
// the two in between. One class for both sides (its type information comes
// from this library alone, so the renderer's dynamic cast finds it).

#include <memory>
#include <optional>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"

namespace tollary::plugin::element_scheduling {

class operation_timing : public kerrow::body {
public:
    operation_timing(std::shared_ptr<kerrow::timer> clock, kerrow::logger_ptr logger);
    ~operation_timing() override;

    std::shared_ptr<kerrow::timer> const clock;
    kerrow::logger_ptr const logger;
    std::optional<kerrow::time> handed_to_renderer;
    std::optional<kerrow::time> sent_to_engine;
    std::optional<kerrow::time> answered_by_engine;
    std::optional<kerrow::time> returned_to_front_end;
};

} // namespace tollary::plugin::element_scheduling
