#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "kerrow/log/logger.hpp"
#include "sequencer/deprecation_manager.hpp"

namespace tollary::schedule {

// "assert" (also what an unknown mode falls back to): each feature is
// logged once, at level 20, with the description of its first report.
class deprecation_manager_default_impl : public deprecation_manager {
public:
    explicit deprecation_manager_default_impl(kerrow::logger_ptr logger);
    void report(std::string const& feature, std::string const& description) override;

protected:
    // True for the first report of the feature (which it then logs).
    bool log_first_report(std::string const& feature, std::string const& description);

private:
    std::unordered_set<std::string> reported_;
    kerrow::logger_ptr logger_;
};

// "log": the same as "assert".
class deprecation_manager_logger_impl : public deprecation_manager_default_impl {
public:
    using deprecation_manager_default_impl::deprecation_manager_default_impl;
};

// "debugbreak": logs as "assert"; every report, repeated ones too, also
// stops in a debugger when one is attached (SIGTRAP). Without a debugger
// nothing else happens.
class deprecation_manager_debug_break_impl : public deprecation_manager_default_impl {
public:
    using deprecation_manager_default_impl::deprecation_manager_default_impl;
    void report(std::string const& feature, std::string const& description) override;
};

// "null": reports are ignored.
class deprecation_manager_null_impl : public deprecation_manager {
public:
    void report(std::string const& feature, std::string const& description) override;
};

// The manager of a mode text ("debugbreak", "log", "null", "assert";
// compared exactly). Any other text logs "Invalid deprecation parameter: "
// at level 30 on `logger` and gives the "assert" manager. The logging
// managers log to the sub-logger "deprecation" of `logger`.
std::shared_ptr<deprecation_manager> make_deprecation_manager(std::string const& mode,
                                                              kerrow::logger_ptr const& logger);

} // namespace tollary::schedule
