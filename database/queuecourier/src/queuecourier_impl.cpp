#include "queuecourier/queuecourier_impl.hpp"

namespace tollary::storeback::queuecourier {

namespace {

std::string thread_name(std::map<std::string, std::string> const& settings) {
    auto const it = settings.find("identifier");
    return "messagequeue [" + (it == settings.end() ? std::string() : it->second) + "]: notifier";
}

} // namespace

queuecourier_impl::queuecourier_impl(std::map<std::string, std::string> settings,
                                     std::shared_ptr<dbmessage_consumer> consumer)
    : notifier_(std::make_shared<db_event_notifier>(settings, std::move(consumer))),
      runner_(notifier_, thread_name(settings)) {}

// The runner goes first (members end in reverse order): it stops the
// notifier and joins its thread before the notifier is released.
queuecourier_impl::~queuecourier_impl() = default;

} // namespace tollary::storeback::queuecourier
