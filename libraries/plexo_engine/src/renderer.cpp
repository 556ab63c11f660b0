#include "plexo_engine/renderer.hpp"

#include "plexo_engine/plexo_exception.hpp"

#include "coro/spawn.hpp"
#include "cuecard/resources.hpp"
#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/asio/error.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>

namespace tollary::plugin::plexo_util {

namespace {

void log20(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(20))
        logger->stream(20) << text;
}

// The count of a batch of failed requests, in words.
std::string unanswered_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " request got no answer" : " requests got no answer");
}

template <class T>
bool settled(coro::promise<T> const& p) {
    std::lock_guard<std::mutex> lock(p.data()->mutex);
    return p.data()->result->ready;
}

// A promise that has a result gives way to a fresh one, so that an earlier
// connection's error never hides a later answer; one still pending is kept
// for the readers already waiting on it.
template <class T>
void refresh(coro::promise<T>& p, coro::future<T>& f) {
    if (settled(p))
        p = coro::promise<T>();
    f = p.get_future();
}

} // namespace

std::optional<double> parse_command_timeout(std::string const& text) {
    double seconds = 0;
    if (!boost::conversion::try_lexical_convert(text, seconds))
        return std::nullopt;
    if (!plexo_engine::seconds_to_microseconds(seconds))
        return std::nullopt;
    return seconds;
}

// ---- plexo_connection_helper ---------------------------------------------

plexo_connection_helper::plexo_connection_helper(boost::asio::io_context& io, double command_timeout)
    : command_timeout(command_timeout), io(io) {}

void plexo_connection_helper::set_address(std::string const& h, std::string const& p) {
    if (connection && h == host && p == port)
        return;
    host = h;
    port = p;
    reset(boost::system::error_code());
}

void plexo_connection_helper::reset(boost::system::error_code const& ec) {
    if (connected_flag && !*connected_flag && readiness)
        readiness->set_exception(std::make_exception_ptr(boost::system::system_error(ec)));
    if (connection) {
        std::erase_if(earlier_, [](auto const& object) { return object.expired(); });
        earlier_.push_back(connection);
    }
    connecting = false;
    connected_flag = std::make_shared<bool>(false);
    connection = std::make_shared<plexo_engine::plexo_engine_connection_impl>(
        host, port, io, connect_and_write_timeout, command_timeout, plexo_engine::make_default_timer_factory());
    readiness = coro::promise_data<void>::make();
    ready = coro::future<void>(readiness->result, readiness);

    std::weak_ptr<plexo_connection_helper> weak = weak_from_this();
    connection->set_connected_handler([weak, readiness = readiness, flag = connected_flag] {
        *flag = true;
        auto self = weak.lock();
        if (!self)
            return;
        // Only the current object counts; it is started, whoever started it
        // (a send does too).
        if (self->readiness != readiness)
            return;
        self->connecting = true;
        if (auto f = self->on_connected)
            f(readiness);
    });
    connection->set_unanswered_handler([weak](boost::system::error_code ec, std::size_t count) {
        auto self = weak.lock();
        if (self && self->on_unanswered)
            self->on_unanswered(ec, count);
    });
    // Installed as the object is made, so a failure of an object that a
    // send started still reaches the renderer.
    std::weak_ptr<plexo_engine::plexo_engine_connection_impl> object = connection;
    connection->set_disconnected_handler([weak, object](boost::system::error_code lost) {
        auto self = weak.lock();
        auto failed = object.lock();
        if (self && failed && self->on_lost)
            self->on_lost(lost, failed);
    });
}

void plexo_connection_helper::disconnect() {
    connecting = false;
    connection.reset();
}

void plexo_connection_helper::close_all() {
    auto const earlier = std::move(earlier_);
    earlier_.clear();
    if (auto const current = connection) current->close();
    for (auto const& object : earlier)
        if (auto const held = object.lock()) held->close();
}

// ---- plexo_renderer --------------------------------------------------------

plexo_renderer::plexo_renderer(trevo::node target, trevo::node handler, coro::task_serializer_handler task_handler,
                               boost::asio::io_context& io, kerrow::weak_task_serializer serializer,
                               std::shared_ptr<schedule::moment_timer const> timer, kerrow::logger_ptr logger)
    : prepared_scenes_(handler ? handler->get_entry_name() : std::string()),
      alive_(std::make_shared<std::atomic<bool>>(true)), target_(std::move(target)), handler_(std::move(handler)),
      task_handler_(std::move(task_handler)), serializer_(std::move(serializer)), timer_(std::move(timer)),
      logger_(std::move(logger)) {
    if (auto const active = trevo::treeutil::get_entry(target_, "active"))
        for (trevo::node child = active->first_child(); child; child = child->next_sibling())
            active_names_.insert(trevo::treeutil::name(child));
    double timeout = default_command_timeout;
    auto const text = trevo::treeutil::acquire_child_element_text(handler_, "command_timeout", "30.");
    if (auto const parsed = parse_command_timeout(text))
        timeout = *parsed;
    else
        log20(logger_, "command_timeout configuration is invalid\n");
    state_ = std::make_shared<plexo_connection_helper>(io, timeout);
    set_tc_supported_ = queries_.version.get_future();
    tc_info_ = queries_.tc_info.get_future();
    ready_to_draw_supported_ = queries_.ready_to_draw.get_future();
    install_on_connected();
}

plexo_renderer::~plexo_renderer() {
    alive_->store(false);
    clear_engine_state();
    // The connection object's handlers hold the state weakly; releasing the
    // state releases the object unless a sender still holds it.
    state_->on_connected = nullptr;
    state_->on_lost = nullptr;
    state_->on_unanswered = nullptr;
}

void plexo_renderer::install_on_connected() {
    state_->install_on_connected(
        [this](plexo_connection_helper::readiness_state readiness) { on_connected(std::move(readiness)); });
    state_->install_on_lost([this](boost::system::error_code ec, plexo_connection_helper::connection_ptr object) {
        on_lost(ec, std::move(object));
    });
    state_->install_on_unanswered([this](boost::system::error_code ec, std::size_t count) {
        log20(logger_, "Plexo Engine (" + address() + "): " + unanswered_text(count) + ": " + ec.message() + "\n");
    });
}

void plexo_renderer::set_status(std::string const& status) {
    if (handler_)
        handler_->set_attribute("status", status);
}

command_sender plexo_renderer::make_sender() const { return command_sender(state_->connection, logger_, alive_); }

void plexo_renderer::on_connected(plexo_connection_helper::readiness_state readiness) {
    refresh(queries_.version, set_tc_supported_);
    refresh(queries_.tc_info, tc_info_);
    refresh(queries_.ready_to_draw, ready_to_draw_supported_);
    std::weak_ptr<plexo_connection_helper> weak = state_;
    auto alive = alive_;
    auto const logger = logger_;
    // The connected sequence: status, the three initialisation commands,
    // then the senders waiting for readiness may go.
    coro::spawn(task_handler_, [this, weak, alive, readiness](coro::yield_context yield) {
        auto state = weak.lock();
        if (!state || !*alive)
            return;
        set_status("connected");
        if (handler_)
            handler_->set_attribute("connected", "yes");
        std::vector<coro::future<std::string>> answers;
        try {
            auto sender = make_sender();
            for (char const* command : {"PLAY INIT", "PLAY*SCENE*ANIM*ACTIVE SET ON", "PLAY*SCENE*ANIM*TIME SET 0"})
                answers.push_back(sender.send(command));
        } catch (plexo_engine::plexo_exception const&) {
        }
        readiness->set_value();
        state.reset();
        for (auto const& answer : answers) {
            try {
                answer.get(yield);
            } catch (boost::system::system_error const&) {
            } catch (coro::no_result_exception const&) {
            }
        }
    });
    auto const sender = make_sender();
    coro::spawn(task_handler_, [sender, p = queries_.version, logger](coro::yield_context yield) {
        query_version(yield, sender, p, logger);
    });
    coro::spawn(task_handler_, [sender, p = queries_.ready_to_draw, logger](coro::yield_context yield) {
        query_ready_to_draw(yield, sender, p, logger);
    });
    coro::spawn(task_handler_, [sender, p = queries_.tc_info, logger](coro::yield_context yield) {
        query_tc_info(yield, sender, p, logger);
    });
}

void plexo_renderer::on_lost(boost::system::error_code ec, plexo_connection_helper::connection_ptr object) {
    std::weak_ptr<plexo_connection_helper> weak = state_;
    std::weak_ptr<plexo_engine::plexo_engine_connection_impl> failed = object;
    std::size_t const unanswered = object->unanswered_at_failure();
    object.reset();
    auto alive = alive_;
    coro::spawn(task_handler_, [this, weak, failed, alive, ec, unanswered](coro::yield_context yield) {
        auto state = weak.lock();
        // A loss of an object that is no longer the renderer's (replaced by
        // an address change, kept alive by an old sender) changes nothing.
        if (!state || !*alive || !failed.lock() || state->connection != failed.lock())
            return;
        std::string const host = state->host;
        std::string const port = state->port;
        state->reset(ec);
        state.reset();
        if (handler_)
            handler_->set_attribute("connected", "");
        set_status("error: " + ec.message());
        log20(logger_, "Lost connection to Plexo Engine (" + host + ":" + port + "): " + ec.message() +
                           (unanswered > 0 ? "; " + unanswered_text(unanswered) : std::string()) + "\n");
        // Lets every task already queued run first.
        try {
            coro::spawn(task_handler_, [](coro::yield_context) {}).get(yield);
        } catch (coro::no_result_exception const&) {
            return;
        }
        if (!*alive)
            return;
        if (handler_)
            cuecard::reset_all_resources_on_engine(handler_);
        clear_engine_state();
    });
}

void plexo_renderer::shut_down() {
    alive_->store(false);
    state_->close_all();
    state_->reset(boost::asio::error::operation_aborted);
    state_->disconnect();
}

void plexo_renderer::connect(std::string const& host, std::string const& port) {
    state_->set_address(host, port);
    if (state_->connecting)
        return;
    set_status("connecting: " + host + ":" + port);
    state_->connecting = true;
    state_->connection->connect();
}

std::string plexo_renderer::address() const { return state_->host + ":" + state_->port; }

std::shared_ptr<copied_scene_state> plexo_renderer::add_scene_copy(std::string const& scene) {
    auto record = std::make_shared<copied_scene_state>();
    copied_scenes_[scene] = record;
    return record;
}

void plexo_renderer::clear_engine_state() {
    copied_scenes_.clear();
    prepared_scenes_.clear();
    auto handlers = std::move(item_handlers_);
    item_handlers_.clear();
    for (auto const& h : handlers)
        h->shutdown();
}

std::pair<std::shared_ptr<coro::task_serializer_handler>, std::shared_ptr<kerrow::generic_disposable>>
plexo_renderer::register_item_handler() {
    auto handler = std::make_shared<coro::task_serializer_handler>(serializer_);
    item_handlers_.insert(handler);
    std::weak_ptr<coro::task_serializer_handler> weak = handler;
    auto disposable = std::make_shared<kerrow::generic_disposable>([alive = alive_, this, weak] {
        if (!*alive)
            return;
        if (auto h = weak.lock())
            item_handlers_.erase(h);
    });
    return {handler, disposable};
}

std::pair<task_serializer_with_scoped_item_logger_handler, std::shared_ptr<kerrow::generic_disposable>>
plexo_renderer::make_item_handler(schedule::item const& i) {
    auto [handler, disposable] = register_item_handler();
    return {task_serializer_with_scoped_item_logger_handler(*handler,
                                                             std::dynamic_pointer_cast<kerrow::line_logger>(logger_), i),
            disposable};
}

} // namespace tollary::plugin::plexo_util
