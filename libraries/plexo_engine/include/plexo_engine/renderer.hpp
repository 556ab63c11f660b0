#pragma once

// One renderer connection of a renderer handler: the shared connection state
// (address, command timeout, the current single-use engine connection), the
// results of the queries run on every connect, the engine-side bookkeeping
// dropped on a loss, and the connection state shown in the handler element
// ("status", "connected"). Everything runs on the engine thread: tree work
// and coroutines as tasks of the engine's serializer through the task
// handler, connection callbacks from sequencer::asio.

#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/connection.hpp"
#include "plexo_engine/item_coroutines.hpp"
#include "plexo_engine/queries.hpp"
#include "plexo_engine/scene_records.hpp"

#include "coro/promise.hpp"
#include "coro/task_serializer_handler.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/node.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin::plexo_util {

// Seconds that engine connections give their commands to be answered.
inline constexpr double default_command_timeout = 30.0;
inline constexpr double connect_and_write_timeout = 30.0;

// The text of the setting `command_timeout` as seconds: a whole decimal
// floating-point number with a finite microsecond count; nothing otherwise.
std::optional<double> parse_command_timeout(std::string const& text);

struct plexo_connection_helper : std::enable_shared_from_this<plexo_connection_helper> {
    using readiness_state = std::shared_ptr<coro::promise_data<void>>;
    using connection_ptr = std::shared_ptr<plexo_engine::plexo_engine_connection_impl>;

    plexo_connection_helper(boost::asio::io_context& io, double command_timeout);

    // A changed address (or none made yet) resets with the success code.
    void set_address(std::string const& host, std::string const& port);
    // Fails an unconnected readiness with `ec`, then puts a fresh, unstarted
    // connection object in place with its handlers installed.
    void reset(boost::system::error_code const& ec);
    void disconnect();
    // Closes the connection object and every earlier one that a sender
    // still holds: each request still waiting on them ends. A failed object
    // keeps a request sent on it after the failure until its answer timer,
    // and the coroutine waiting on that answer holds the object.
    void close_all();
    void install_on_connected(std::function<void(readiness_state)> f) { on_connected = std::move(f); }
    // Called with the error and the object that reported it, whenever a
    // connection object made here fails, started by connect or by a send.
    void install_on_lost(std::function<void(boost::system::error_code, connection_ptr)> f) { on_lost = std::move(f); }
    // Called with the error and the count when requests failed together
    // without a loss of the link (answer time-outs, a closed object).
    void install_on_unanswered(std::function<void(boost::system::error_code, std::size_t)> f) {
        on_unanswered = std::move(f);
    }

    double const command_timeout;
    bool connecting = false;
    std::function<void(readiness_state)> on_connected;
    std::function<void(boost::system::error_code, connection_ptr)> on_lost;
    std::function<void(boost::system::error_code, std::size_t)> on_unanswered;
    boost::asio::io_context& io;
    std::string host;
    std::string port;
    connection_ptr connection;
    coro::future<void> ready;
    readiness_state readiness;
    std::shared_ptr<bool> connected_flag;

private:
    // Objects replaced by reset, while anything holds them.
    std::vector<std::weak_ptr<plexo_engine::plexo_engine_connection_impl>> earlier_;
};

class plexo_renderer {
public:
    using tc_info_table = plexo_util::tc_info_table;

    plexo_renderer(trevo::node target, trevo::node handler, coro::task_serializer_handler task_handler,
                   boost::asio::io_context& io, kerrow::weak_task_serializer serializer,
                   std::shared_ptr<schedule::moment_timer const> timer, kerrow::logger_ptr logger);
    ~plexo_renderer();
    plexo_renderer(plexo_renderer const&) = delete;
    plexo_renderer& operator=(plexo_renderer const&) = delete;

    // Makes sure a connection attempt to the address runs or has run.
    void connect(std::string const& host, std::string const& port);
    // For the owner that goes, after its coroutine handler is shut down:
    // the renderer is marked gone, every request still waiting on its
    // connection objects ends quietly, as late answers do, and a coroutine
    // waiting for readiness is let go. Nothing connects again.
    void shut_down();
    std::string address() const;
    std::shared_ptr<plexo_connection_helper> connection_state() const { return state_; }

    coro::future<bool>& set_tc_supported() { return set_tc_supported_; }
    coro::future<tc_info_table>& tc_info() { return tc_info_; }
    coro::future<bool>& ready_to_draw_supported() { return ready_to_draw_supported_; }
    std::set<std::string>& active_names() { return active_names_; }
    std::map<std::string, std::shared_ptr<copied_scene_state>>& copied_scenes() { return copied_scenes_; }
    // The scene copy table: a copy of the scene is in flight or made.
    bool has_scene_copy(std::string const& scene) const { return copied_scenes_.count(scene) != 0; }
    // A fresh record entered under the scene (replacing one there).
    std::shared_ptr<copied_scene_state> add_scene_copy(std::string const& scene);
    preparescene_collection& prepared_scenes() { return prepared_scenes_; }
    std::set<std::shared_ptr<coro::task_serializer_handler>> const& item_handlers() const { return item_handlers_; }
    alive_flag const& alive() const { return alive_; }
    kerrow::logger_ptr const& logger() const { return logger_; }
    trevo::node const& handler_node() const { return handler_; }
    std::shared_ptr<schedule::moment_timer const> const& moment_timer() const { return timer_; }

    std::pair<std::shared_ptr<coro::task_serializer_handler>, std::shared_ptr<kerrow::generic_disposable>>
    register_item_handler();
    std::pair<task_serializer_with_scoped_item_logger_handler, std::shared_ptr<kerrow::generic_disposable>>
    make_item_handler(schedule::item const& i);
    // Forgets what the engine is assumed to hold for this renderer and stops
    // the coroutines of the registered item handlers.
    void clear_engine_state();

    // A command sender on the current connection object.
    command_sender make_sender() const;

private:
    struct query_promises {
        coro::promise<bool> version;
        coro::promise<tc_info_table> tc_info;
        coro::promise<bool> ready_to_draw;
    };

    void install_on_connected();
    void on_connected(plexo_connection_helper::readiness_state readiness);
    void on_lost(boost::system::error_code ec, plexo_connection_helper::connection_ptr object);
    void set_status(std::string const& status);

    std::shared_ptr<plexo_connection_helper> state_;
    coro::future<bool> set_tc_supported_;
    coro::future<tc_info_table> tc_info_;
    coro::future<bool> ready_to_draw_supported_;
    query_promises queries_;
    std::set<std::string> active_names_;
    std::map<std::string, std::shared_ptr<copied_scene_state>> copied_scenes_;
    preparescene_collection prepared_scenes_;
    std::set<std::shared_ptr<coro::task_serializer_handler>> item_handlers_;
    alive_flag alive_;
    trevo::node target_;
    trevo::node handler_;
    coro::task_serializer_handler task_handler_;
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::plexo_util
