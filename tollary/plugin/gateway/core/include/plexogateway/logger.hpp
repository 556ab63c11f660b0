#pragma once

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway::log {

// The gateway logger service ("plexogateway::log::logger"): a base-library
// logger that every gateway part writes through. No lock of its own; the
// base-library logger takes lines from many threads.
class logger : public service {
public:
    static constexpr char const* service_name = "plexogateway::log::logger";

    explicit logger(std::shared_ptr<kerrow::logger_base> local);
    ~logger() override;

    static std::shared_ptr<logger> get();

    // The text and a line end, at level 85, 30 and 20, when the level is on.
    void log(std::string const& text);
    void log_warning(std::string const& text);
    void log_error(std::string const& text);

    std::shared_ptr<kerrow::logger_base> get_local_logger() const { return local_; }

private:
    void write(int level, std::string const& text);

    std::shared_ptr<kerrow::logger_base> local_;
};

// Gateway log levels.
inline constexpr int level_error = 20;
inline constexpr int level_warning = 30;
inline constexpr int level_progress = 40;
inline constexpr int level_info = 85;

} // namespace plexogateway::log
