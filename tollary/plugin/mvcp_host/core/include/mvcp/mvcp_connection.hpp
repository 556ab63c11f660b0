#pragma once

// One client connection to an MVCP video server: it keeps the connection
// up (reconnecting with a growing delay), sends commands one at a time,
// hands replies back as tasks of the given serializer, and reports its
// state in the handler's attributes `status` and `connected`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/life_guard.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/connector.hpp"
#include "mvcp/mvcp_factory.hpp"
#include "mvcp/mvcp_request.hpp"
#include "mvcp/try_retry_manager.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::mvcp {

// Threads: the socket, the framing and the factory run on the event loop.
// Every callback that reaches the owner (replies, lines, the message, lost
// and failed handlers) is a task "Serialized MVCP callback." of the task
// serializer, one at a time in arrival order; so is the reconnect.
class mvcp_connection : public std::enable_shared_from_this<mvcp_connection> {
public:
    using message_handler = reply_function;
    // Sets `retry` to ask for a reconnect.
    using problem_handler = std::function<void(std::string const& reason, bool& retry)>;

    mvcp_connection(trevo::node handler, std::shared_ptr<kerrow::asyncore> loop,
                    std::shared_ptr<kerrow::task_serializer> serializer, message_handler on_message,
                    problem_handler on_lost, problem_handler on_failed, kerrow::logger_ptr logger);
    ~mvcp_connection();
    mvcp_connection(mvcp_connection const&) = delete;
    mvcp_connection& operator=(mvcp_connection const&) = delete;

    void set_hostname(std::string v) { hostname_ = std::move(v); }
    std::string const& hostname() const { return hostname_; }
    void set_port(std::string v) { port_ = std::move(v); }
    std::string const& port() const { return port_; }
    void set_host(std::string v) { set_hostname(std::move(v)); }
    std::string const& host() const { return hostname(); }

    // A new factory and connector (the previous connector is closed). Call
    // it before queuing commands.
    void connect();
    void start() { connect(); }

    // A command holding CR, LF or NUL is not sent: the requester gets a
    // failed reply (refused_line_status) and a level-20 line is logged.
    void queue_request(std::string command, reply_function on_reply);
    void queue_line_request(std::string command, line_function on_line);
    // The text as it is, with a reply; the same refusal applies.
    void send_command(std::string command, reply_function on_reply) {
        queue_request(std::move(command), std::move(on_reply));
    }
    void clear_command_queue();

    void set_connected(bool connected, bool take_lock);
    void set_status_good();
    void set_status_error(std::string const& text);

    // -- requests: each logs at level 95, wraps the callback into a task
    // of the serializer and queues its line.
    void request_pls(reply_function on_reply);
    void request_cls(reply_function on_reply);
    void request_mon(line_function on_line);
    void request_uls(reply_function on_reply);
    void request_uadd(reply_function on_reply, std::string const& a, std::string const& b, std::string const& c,
                      std::string const& d);
    void request_ucls(reply_function on_reply, std::string const& unit);
    void request_stop(reply_function on_reply, std::string const& unit);
    void request_unld(reply_function on_reply, std::string const& unit);
    void request_load(reply_function on_reply, std::string const& unit, std::string const& clip,
                      std::string const& third, bool create);
    void request_set(reply_function on_reply, std::string const& unit, std::string const& group,
                     std::vector<std::pair<std::string, std::string>> const& pairs);
    void request_cue(reply_function on_reply, std::string const& unit, std::string const& a, std::string const& b,
                     std::string const& c, std::string const& d);
    void request_cuer(reply_function on_reply, std::string const& unit, std::string const& a,
                      std::string const& b);
    void request_rec(reply_function on_reply, std::string const& unit);
    void request_play(reply_function on_reply, std::string const& unit);
    void request_paus(reply_function on_reply, std::string const& unit);
    void request_shtl(reply_function on_reply, std::string const& unit, std::string const& speed);
    void request_step(reply_function on_reply, std::string const& unit, std::string const& frames);
    void request_goto(reply_function on_reply, std::string const& unit, std::string const& position);
    void request_uerr(reply_function on_reply, std::string const& unit);

    // The reply judged: true for code 100 or 200-299; otherwise logged, the
    // handler's status set to the error, false.
    bool check_reply(std::string const& status_line, std::vector<std::string> const& lines);

    kerrow::logger_ptr const& logger() const { return logger_; }
    std::shared_ptr<kerrow::task_serializer> const& serializer() const { return serializer_; }
    std::shared_ptr<try_retry_manager> const& retry_manager() const { return retry_; }
    trevo::node const& handler_node() const { return handler_; }

private:
    reply_function serialized(reply_function f) const;
    line_function serialized(line_function f) const;
    void log_request(std::string const& text) const;
    void log_unit_request(std::string const& word, std::string const& unit) const;
    bool refuse_if_breaking(mvcp_request const& request) const;

    void handle_message(std::string const& status_line, std::vector<std::string> const& lines);
    void handle_connection_lost(kerrow::connector_ptr const& connector, std::string const& reason);
    void handle_connection_failed(kerrow::connector_ptr const& connector, std::string const& reason);
    void handle_connection_problem(kerrow::connector_ptr const& connector, std::string const& reason, bool failed);
    void schedule_reconnect(kerrow::connector_ptr const& connector);
    void reconnect(kerrow::connector_ptr const& connector);
    void post(std::function<void()> f) const;

    std::shared_ptr<kerrow::asyncore> loop_;
    std::shared_ptr<kerrow::task_serializer> serializer_;
    std::string hostname_;
    std::string port_;
    std::shared_ptr<mvcp_factory> factory_;
    kerrow::connector_ptr connector_;
    std::shared_ptr<mvcp_callback_wrapper> callbacks_;
    std::shared_ptr<try_retry_manager> retry_;
    std::optional<kerrow::life_guard> guard_;
    trevo::node handler_;
    kerrow::logger_ptr logger_;
    message_handler on_message_;
    problem_handler on_lost_;
    problem_handler on_failed_;
};

// The same judgement as a free function.
bool check_reply(mvcp_connection& connection, std::string const& status_line, std::vector<std::string> const& lines);

} // namespace tollary::plugin::mvcp
