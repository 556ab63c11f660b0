#include "plexogateway/autoconnector.hpp"

#include <cerrno>
#include <ios>

#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway {

namespace {

constexpr int silent_timeouts = 10;

std::vector<std::string> split_fields(std::string const& value) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= value.size()) {
        auto const semi = value.find(';', at);
        auto const end = semi == std::string::npos ? value.size() : semi;
        if (end > at) fields.push_back(value.substr(at, end - at));
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return fields;
}

} // namespace

autoconnector::autoconnector(int retry_interval_seconds, bool inject_message_id)
    : retry_interval_(retry_interval_seconds), inject_message_id_(inject_message_id),
      connect_(&connectionmgr::client_connect) {}

autoconnector::~autoconnector() { stop_and_join_thread(); }

std::shared_ptr<autoconnector> autoconnector::get() { return services::get_as<autoconnector>(service_name); }

void autoconnector::add_target_connection_point(connectionpoint_ptr const& point) {
    std::lock_guard lock(lock_);
    if (point) targets_.push_back(point);
}

void autoconnector::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void autoconnector::stop() {
    {
        // The sleeper's own lock, never held during a pass: only orders the
        // flag with the sleeper's check.
        std::lock_guard lock(wake_lock_);
        stop_.store(true);
    }
    wake_.notify_all();
}

void autoconnector::stop_and_join_thread() {
    stop();
    if (thread_.joinable()) thread_.join();
}

connectionpoint_ptr autoconnector::make_point(std::string const& name, std::string const& value,
                                              bool inject_message_id) {
    auto point = std::make_shared<connectionpoint_impl>(name.substr(0, name.find(':')));
    auto const fields = split_fields(value);
    if (fields.size() > 0) point->port = fields[0];
    if (fields.size() > 1) point->actor_type = fields[1];
    if (fields.size() > 2) point->parser_type = fields[2];
    if (fields.size() > 3) {
        point->initial_message_key = fields[3];
        point->push_initial_message = true;
    }
    point->inject_message_id = inject_message_id;
    return point;
}

void autoconnector::run() {
    while (!stop_.load()) {
        std::unique_lock lock(lock_);
        try {
            if (auto cfg = configurationmgr::get())
                for (auto const& pair : cfg->get_configinfo_list("autoconnect_targets")) {
                    if (stop_.load()) break;
                    connect(make_point(pair.name, pair.value, inject_message_id_));
                }
            for (std::size_t i = 0; i < targets_.size() && !stop_.load(); ++i) connect(targets_[i]);
        } catch (std::exception const& e) {
            trace_error(std::string("connection_maker failed: ") + e.what() + "\n");
        } catch (...) {
            trace_error("connection_maker failed: unknown exception\n");
        }
        lock.unlock();
        std::unique_lock sleep(wake_lock_);
        wake_.wait_for(sleep, std::chrono::seconds(retry_interval_), [this] { return stop_.load(); });
    }
}

void autoconnector::connect(connectionpoint_ptr const& shared) {
    if (!shared) return;
    connectionpoint_impl& point = *shared;
    auto mgr = connectionmgr::get();
    if (!mgr || point.ip.empty() || mgr->does_connection_exist(point.actor_type, point.ip)) return;
    int fd = -1;
    try {
        fd = connect_(point.port, point.ip);
    } catch (connect_error const& e) {
        warn_failed_connect(point, e.code() == ETIMEDOUT ? std::string() : std::string(e.what()));
        return;
    } catch (std::ios_base::failure const& e) {
        // The stream error's own words ("iostream error") say nothing here.
        std::string text = e.what();
        std::string const suffix = ": " + e.code().message();
        if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            text.erase(text.size() - suffix.size());
        warn_failed_connect(point, text);
        return;
    }
    mgr->create_client_connection(fd, shared);
    point.timeout_warning_countdown = 0;
    send_initial_message(point);
}

void autoconnector::warn_failed_connect(connectionpoint_impl& point, std::string const& error) {
    // Every failed attempt counts down: a target that refuses, or whose
    // name does not resolve, is reported like one that times out: on the
    // first failure and then on every eleventh.
    int const c = point.timeout_warning_countdown;
    point.timeout_warning_countdown = c - 1;
    if (c > 0) return;
    point.timeout_warning_countdown = silent_timeouts;
    std::string const address = "', with address: ' " + point.ip + ":" + point.port + "'";
    std::string const text =
        error.empty() ? "Connect timed out when trying to connect to '" + point.display_name + address +
                            ". Check the connection and computer status."
                      : "Connect failed when trying to connect to '" + point.display_name + address + ": " + error +
                            ". Check the connection and computer status.";
    if (auto l = log::logger::get()) l->log(text);
    if (auto cfg = configurationmgr::get())
        cfg->report_event_to_trevo(gw_trevo_log_level::warning, text, "PlexoGateway",
                                   error.empty() ? "Please not that this might slow down restart of the Gateway.\n"
                                                   "If this server is not in use, consider disabling it in the NCS "
                                                   "Server list.\nThis warning is issued for every 10. timeout."
                                                 : "If this server is not in use, consider disabling it in the NCS "
                                                   "Server list.\nThis warning is issued for every 10. failed "
                                                   "connect.");
}

void autoconnector::send_initial_message(connectionpoint_impl& point) {
    if (!point.push_initial_message || (point.push_initial_message_once && point.initial_message_pushed)) return;
    auto d = dispatcher::get();
    if (!d) return;
    if (point.initial_message) {
        d->dispatch(point.initial_message);
        point.initial_message_pushed = true;
    } else if (auto mgr = connectionmgr::get()) {
        if (message_ptr m = mgr->get_initial_message(point.initial_message_key)) d->dispatch(m);
    }
}

} // namespace plexogateway
