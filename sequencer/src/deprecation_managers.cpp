/*
 * Reports the use of deprecated features in a way chosen by a mode string. The logging variants
 * here share one helper, which remembers the features already reported so that each is logged at
 * most once per manager.
 */
#include "sequencer/deprecation_managers.hpp"

#include <csignal>

#include "kerrow/os/debugger.hpp"

namespace tollary::schedule {

deprecation_manager_default_impl::deprecation_manager_default_impl(kerrow::logger_ptr logger)
    : logger_(std::move(logger)) {}

bool deprecation_manager_default_impl::log_first_report(std::string const& feature, std::string const& description) {
    // Only the feature name counts: a second report with another description is not logged. The
    // name is remembered even if no logger takes the message.
    if (!reported_.insert(feature).second) return false;
    if (logger_ && logger_->should_log(20))
        logger_->write(20, "Using deprecated feature '" + feature + "': " + description + "\n", true);
    return true;
}

void deprecation_manager_default_impl::report(std::string const& feature, std::string const& description) {
    log_first_report(feature, description);
}

// Breaks on each report, also for a feature already logged.
void deprecation_manager_debug_break_impl::report(std::string const& feature, std::string const& description) {
    log_first_report(feature, description);
    // Without a debugger SIGTRAP would end the program.
    if (kerrow::is_debugger_present()) std::raise(SIGTRAP);
}

void deprecation_manager_null_impl::report(std::string const&, std::string const&) {}

std::shared_ptr<deprecation_manager> make_deprecation_manager(std::string const& mode,
                                                              kerrow::logger_ptr const& logger) {
    if (mode == "null") return std::make_shared<deprecation_manager_null_impl>();
    kerrow::logger_ptr const sub = logger ? logger->create_sublogger("deprecation", -1) : nullptr;
    if (mode == "debugbreak") return std::make_shared<deprecation_manager_debug_break_impl>(sub);
    if (mode == "log") return std::make_shared<deprecation_manager_logger_impl>(sub);
    // An unknown mode such as "foo" gets this warning and then the same manager as "assert".
    if (mode != "assert" && logger && logger->should_log(30))
        logger->write(30, "Invalid deprecation parameter: " + mode + ". Falling back to 'assert'\n");
    return std::make_shared<deprecation_manager_default_impl>(sub);
}

} // namespace tollary::schedule
