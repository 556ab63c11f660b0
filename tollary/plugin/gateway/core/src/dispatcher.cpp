#include "plexogateway/dispatcher.hpp"

#include <charconv>
#include <exception>
#include <limits>

#include "kerrow/log/quote_for_log.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace plexogateway {

namespace {

bool starts_with(std::string const& text, std::string_view prefix) { return text.starts_with(prefix); }

long long read_count(std::string const& text) {
    long long n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // "not a number" counts from 0; trailing text after digits still reads
    // the digits, like a C stream extraction.
    if (error != std::errc() || end == text.data()) return 0;
    return n < 0 || n == std::numeric_limits<long long>::max() ? 0 : n;
}

} // namespace

dispatcher::dispatcher(tollary::trevo::document doc, bool log_internal_messages)
    : log_internal_messages_(log_internal_messages), doc_(std::move(doc)) {
    if (!doc_) return;
    counter_ = tollary::trevo::treeutil::get_entry(doc_.as_node(), "/testinfo/dispatcher/counter");
    if (counter_) counter_->set_attribute("count", "0");
}

dispatcher::~dispatcher() {
    std::set<connector*> owned;
    {
        std::lock_guard guard(lock_);
        routing_.clear();
        connectors_.clear();
        owned.swap(owned_);
    }
    for (connector* c : owned) delete c;
    // A gateway thread may hold the last share at its stop, when it can no
    // longer have the lock: then the next thread that takes it frees this.
    if (counter_) tollary::trevo::free_under_lock(doc_, counter_);
}

std::shared_ptr<dispatcher> dispatcher::get() { return services::get_as<dispatcher>(service_name); }

void dispatcher::add_routing_entry(std::string from_actor_type, std::string message_key, std::string to_actor_types) {
    std::lock_guard guard(lock_);
    routing_[std::move(from_actor_type)].emplace(std::move(message_key), std::move(to_actor_types));
}

void dispatcher::install_connector(std::string to_actor_type, connector* c) {
    {
        std::lock_guard guard(lock_);
        if (c) {
            owned_.insert(c);
            connectors_.emplace(to_actor_type, c);
        }
    }
    if (auto l = log::logger::get()) l->log("Registered new connector for to_actor_type: '" + to_actor_type + "'.");
}

std::string dispatcher::message_key(message const& m) {
    std::string key = m.message_type();
    std::string const context = m.message_context();
    if (!context.empty()) key += "." + context;
    return key;
}

std::string dispatcher::split_next(std::string const& list, std::size_t& position) {
    while (position < list.size() && list[position] == ',') ++position;
    if (position >= list.size()) return {};
    auto const comma = list.find(',', position);
    auto const end = comma == std::string::npos ? list.size() : comma;
    std::string token = list.substr(position, end - position);
    position = comma == std::string::npos ? list.size() : comma + 1;
    return token;
}

void dispatcher::trace_no_route(std::string const& from_actor_type, std::string const& key) {
    trace_error("Dispatcher failed to find find target actor_type "
                "for command: " +
                key +
                " from source "
                "actor_type: " +
                from_actor_type + "\n");
}

void dispatcher::trace_no_connector(std::string const& to_actor_type) {
    trace_error("Dispatcher failed to find connector "
                "for connection type: " +
                to_actor_type + ".\n");
}

connector* dispatcher::find_connector_i(std::string const& to_actor_type) const {
    auto it = connectors_.find(to_actor_type);
    return it == connectors_.end() ? nullptr : it->second;
}

connector* dispatcher::get_connector(std::string const& to_actor_type) {
    {
        std::shared_lock guard(lock_);
        if (connector* c = find_connector_i(to_actor_type)) return c;
    }
    trace_no_connector(to_actor_type);
    return nullptr;
}

bool dispatcher::should_log(message const& m) const {
    std::string const actor_type = m.actor_type();
    bool const internal = starts_with(actor_type, "gwcontroller") || starts_with(actor_type, "controller-client") ||
                          starts_with(m.message_type(), "heartbeat");
    return !internal || log_internal_messages_;
}

void dispatcher::dispatch(message_ptr m) {
    if (!m) return;
    std::string const key = message_key(*m);
    std::string const from = m->actor_type();
    std::string targets;
    bool routed = false;
    // A route to one target (a list without ",") is resolved with its
    // connector in one shared hold of the lock, which every listener takes
    // for every message.
    bool single = false;
    connector* single_connector = nullptr;
    {
        std::shared_lock guard(lock_);
        auto route = routing_.find(from);
        if (route != routing_.end()) {
            auto to = route->second.find(key);
            if (to != route->second.end()) {
                targets = to->second;
                routed = true;
            }
        }
        if (!targets.empty() && targets.find(',') == std::string::npos) {
            single = true;
            single_connector = find_connector_i(targets);
        }
    }
    if (!routed) trace_no_route(from, key);

    if (should_log(*m)) {
        auto l = log::logger::get();
        auto local = l ? l->get_local_logger() : nullptr;
        if (local && local->should_log(log::level_info)) {
            // One line: the message's own form ends with a line end.
            std::string line = "Dispatching " + m->str(!log_internal_messages_);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            l->log(line + "{to_actor_type='" + kerrow::escaped_for_log(targets, kerrow::log_escape::text) + "'}");
        }
    }

    // A target whose connector fails keeps the others from nothing: the
    // first failure goes to the caller once every target had the message.
    std::exception_ptr failed;
    auto process = [&](connector* c, std::string const& type) {
        try {
            c->process(type, m);
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    };
    if (single) {
        if (single_connector)
            process(single_connector, targets);
        else
            trace_no_connector(targets);
    } else {
        std::size_t position = 0;
        for (std::string type = split_next(targets, position); !type.empty(); type = split_next(targets, position))
            if (connector* c = get_connector(type)) process(c, type);
    }

    count_dispatch();
    if (failed) std::rethrow_exception(failed);
}

void dispatcher::count_dispatch() {
    if (!counter_) return;
    tollary::trevo::document_lock lock(doc_);
    std::string const next = std::to_string(read_count(counter_->get_attribute("count")) + 1);
    counter_->set_attribute("count", next);
    tollary::trevo::treeutil::acquire_entry(counter_, next);
}

} // namespace plexogateway
