#pragma once

// When the preview server's URI templates are known. Stand-in until the
// preview configuration is built: always ready, so a task runs at once.

#include "kerrow/log/logger.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace tollary::plugin::webhall {

class preview_configuration {
public:
    virtual ~preview_configuration();
    // Runs `task` once the templates are known or `limit` has passed.
    virtual void when_ready(std::function<void()> task, std::chrono::milliseconds limit) = 0;
};

class preview_configuration_impl : public preview_configuration {
public:
    explicit preview_configuration_impl(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}
    void when_ready(std::function<void()> task, std::chrono::milliseconds limit) override;

private:
    kerrow::logger_ptr logger_;
};

using preview_configuration_ptr = std::shared_ptr<preview_configuration>;

} // namespace tollary::plugin::webhall
