#pragma once

#include <string>

#include "plexogateway/message.hpp"

namespace plexogateway {

// One TCP connection before it exists: where it goes, what it will be and
// what is sent first. Member-wise copies.
class connectionpoint_impl {
public:
    explicit connectionpoint_impl(std::string address) : ip(std::move(address)) {}

    // One line for logs.
    std::string str() const {
        auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
        return "ip: '" + ip + "', port: '" + port + "', actor_type: '" + actor_type + "', parser_type: '" +
               parser_type + "', initial_message [length]: '[" +
               std::to_string(initial_message ? initial_message->msg().size() : 0) + "]', initial_message_key: '" +
               initial_message_key + "', push_initial_message: '" + flag(push_initial_message) +
               "', push_initial_message_once: '" + flag(push_initial_message_once) + "', initial_message_pushed: '" +
               flag(initial_message_pushed) + "', heartbeat_log: '" + flag(heartbeat_log) + "', ";
    }

    std::string ip;
    std::string port;
    std::string actor_type;
    std::string parser_type;
    std::string statemachine_key;
    message_ptr initial_message;
    std::string initial_message_key;
    bool push_initial_message = false;
    bool push_initial_message_once = false;
    bool initial_message_pushed = false;
    bool heartbeat_log = false;
    bool inject_message_id = false;
    std::string display_name;
    int timeout_warning_countdown = 0;
};

using connectionpoint_ptr = std::shared_ptr<connectionpoint_impl>;

} // namespace plexogateway
