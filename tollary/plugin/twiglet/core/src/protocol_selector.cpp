/*
 * Lets one listening port serve two protocols: a selector sits on each new connection until its
 * first message, picks Twiglet or Pennork from it, puts that protocol in its own place and replays
 * the input to it. The factory gives its selectors a common event dispatcher and a common
 * registry. The registry keeps weak references to the transports, so it can close connections
 * whichever protocol they have come to speak, without keeping them alive. Shutting down first
 * stops the building of selectors, then closes what is registered.
 */
#include "twiglet/protocol_selector.hpp"

#include <algorithm>
#include <stdexcept>

#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin::twiglet {

// ---------------------------------------------------------------- registry

void connection_registry::add(std::weak_ptr<kerrow::transport> t) {
    std::unique_lock lock(mutex_);
    // A selector built just before the shutdown may register after close_all has run; its
    // connection is ended here instead of being missed. The lock is let go first because close
    // calls into the protocol, which must not run under it.
    if (closed_) {
        lock.unlock();
        if (auto held = t.lock()) close(held);
        return;
    }
    std::erase_if(transports_, [](auto const& w) { return w.expired(); });
    transports_.push_back(std::move(t));
}

void connection_registry::close_all() {
    std::vector<std::weak_ptr<kerrow::transport>> all;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the swap, so a concurrent add either gets into the list taken
        // here or sees the flag and closes its own transport.
        closed_ = true;
        all.swap(transports_);
    }
    for (auto const& w : all)
        if (auto t = w.lock()) close(t);
}

void connection_registry::close(kerrow::transport_ptr const& t) {
    // The protocol leaves the connection first, so that nothing the peer
    // still sends reaches it; the connection then ends after its output.
    kerrow::protocol_ptr protocol = t->replace_protocol(nullptr);
    t->lose_connection();
    if (protocol) protocol->connection_lost();
}

std::size_t connection_registry::live_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(transports_.begin(), transports_.end(), [](auto const& w) { return !w.expired(); }));
}

// ---------------------------------------------------------------- selector

protocol_selector_protocol::choice protocol_selector_protocol::choose(std::vector<std::string> const& fields) {
    // "1 protocol pennork" chooses Pennork, while "1 protocol pennork twiglet" chooses Twiglet,
    // whatever the order of the names. An ordinary command such as "1 get /" also means Twiglet.
    if (fields.size() < 3 || fields[1] != "protocol") return choice::twiglet;
    auto const named = [&](char const* name) {
        return std::find(fields.begin() + 2, fields.end(), name) != fields.end();
    };
    if (named("twiglet")) return choice::twiglet;
    if (named("pennork")) return choice::pennork;
    return choice::twiglet;
}

protocol_selector_protocol::protocol_selector_protocol(schedule::sequencer const& engine, trevo::node handler,
                                                       std::shared_ptr<parlex::pennork_event_dispatcher> dispatcher,
                                                       std::shared_ptr<connection_registry> connections)
    : engine_(engine.get_weak_reference()),
      handler_(std::move(handler)),
      dispatcher_(std::move(dispatcher)),
      connections_(std::move(connections)) {}

protocol_selector_protocol::~protocol_selector_protocol() = default;

void protocol_selector_protocol::connection_made() {
    auto t = get_transport();
    if (!t) return;
    t->set_delay(false);
    accumulator_ = std::make_shared<kerrow::message_accumulator>(this);
    install_message_parser(accumulator_);
    // Last, because a closed registry ends the connection within this call, taking this protocol
    // off the transport.
    if (connections_) connections_->add(t);
}

void protocol_selector_protocol::connection_lost() { set_transport({}); }

void protocol_selector_protocol::message_received(std::vector<std::string> const& fields) {
    if (promoted_ || fields.empty()) return;
    schedule::sequencer engine(engine_);
    if (!engine) return;
    auto t = get_transport();
    if (!t) return;

    kerrow::logger_ptr logger = t->get_logger();
    std::shared_ptr<parlex::parlex_protocol> next;
    if (choose(fields) == choice::twiglet) {
        next = parlex::make_twiglet_protocol(engine, handler_);
        if (logger && logger->should_log(80)) logger->stream(80) << "Promoting connection to Twiglet.\n";
        if (logger) t->set_logger(logger->create_sublogger("twiglet", -1));
    } else {
        if (logger && logger->should_log(80)) logger->stream(80) << "Promoting connection to Pennork.\n";
        // Set before the protocol is made, as make_pennork_protocol is handed the transport's
        // logger, by now the sublogger.
        if (logger) t->set_logger(logger->create_sublogger("pennork", -1));
        next = parlex::make_pennork_protocol(engine, handler_, dispatcher_, t->get_logger());
    }
    if (!next) throw std::runtime_error("no protocol to promote the connection to");

    // Hand the connection over.
    next->set_transport(t);
    next->connection_made();
    promoted_ = next;
    // Holding the returned pointer keeps this selector alive while its own method is still
    // running; the transport has let go of it.
    kerrow::protocol_ptr previous = t->replace_protocol(next);
    connection_lost();

    // The new protocol answers the first line itself: it gets that line
    // again, then everything that came after it.
    kerrow::message first(fields[0]);
    for (std::size_t i = 1; i < fields.size(); ++i) first.add_field(fields[i]);
    // The order matters: the rebuilt first line, then the bytes not yet parsed. consume_all then
    // empties this buffer, so the same input is not handled twice.
    next->buffer().append(first.text() + "\n");
    next->buffer().append(buffer().unparsed());
    buffer().consume_all();

    // Released later, on the engine thread, never inside its own call.
    if (auto tasks = engine.get_task_serializer()) {
        tasks->add_task(
            [previous]() mutable {
                if (previous) previous->connection_lost();
                previous.reset();
            },
            cleanup_task_name);
    }
    // Comes after both appends, so the new protocol starts with its input complete and in order.
    next->received_data_added_to_buffer();
}

// ---------------------------------------------------------------- factory

protocol_selector_factory::protocol_selector_factory(schedule::sequencer const& engine, trevo::node handler)
    : protocol_factory_with_logger(engine.get_logger(handler)),
      engine_(engine.get_weak_reference()),
      handler_(std::move(handler)),
      dispatcher_(parlex::make_pennork_event_dispatcher(engine.element() ? engine.element()->get_document()
                                                                         : trevo::document())),
      connections_(std::make_shared<connection_registry>()) {}

protocol_selector_factory::~protocol_selector_factory() = default;

kerrow::protocol_ptr protocol_selector_factory::build_protocol() {
    {
        std::lock_guard lock(mutex_);
        // The caller gets a null protocol once shut_down has set the flag.
        if (shut_down_) return {};
    }
    return std::make_shared<protocol_selector_protocol>(schedule::sequencer(engine_), handler_, dispatcher_,
                                                        connections_);
}

void protocol_selector_factory::shut_down() {
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
    }
    connections_->close_all();
}

} // namespace tollary::plugin::twiglet
