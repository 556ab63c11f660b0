#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kerrow/protocols/dorrel_protocol.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "kerrow/protocols/message_consumer.hpp"
#include "kerrow/protocols/protocol_factory.hpp"
#include "kerrow/protocols/transport.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "twiglet/parlex_protocol.hpp"
#include "twiglet/protocol_builders.hpp"

namespace tollary::plugin::twiglet {

// The connections of one listener, so that the listener's actor can close
// them when it goes: a connection must not go on running the server's
// code, or reaching its engine, after the server itself has ended.
class connection_registry {
public:
    void add(std::weak_ptr<kerrow::transport> t);
    // Every live connection loses its protocol at once (which is told
    // connection_lost here) and closes once its queued output is written.
    // Later add calls close their connection the same way.
    void close_all();
    // Connections not yet closed (for tests).
    std::size_t live_count() const;

private:
    static void close(kerrow::transport_ptr const& t);

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<kerrow::transport>> transports_;
    bool closed_ = false;
};

// The protocol every accepted connection starts with. Its first line
// chooses the protocol: twiglet, unless field 1 is "protocol" and, among
// the fields from 2 on, "pennork" stands and "twiglet" does not. The chosen
// protocol takes over the connection and receives the first line again
// (replayed, ended by a lone LF) followed by every byte after it, so that
// it answers that line itself. The selector writes nothing; it is released
// by a task of the engine's serializer once it has handed over.
class protocol_selector_protocol : public kerrow::dorrel_protocol,
                                   public kerrow::message_consumer,
                                   public std::enable_shared_from_this<protocol_selector_protocol> {
public:
    static constexpr char const* cleanup_task_name = "clean up protocol_selector_protocol";

    enum class choice { twiglet, pennork };
    // The protocol a first line of these fields chooses.
    static choice choose(std::vector<std::string> const& fields);

    protocol_selector_protocol(schedule::sequencer const& engine, trevo::node handler,
                               std::shared_ptr<parlex::pennork_event_dispatcher> dispatcher,
                               std::shared_ptr<connection_registry> connections);
    ~protocol_selector_protocol() override;

    void connection_made() override;
    void connection_lost() override;
    void message_received(std::vector<std::string> const& fields) override;

private:
    schedule::weak_sequencer engine_;
    trevo::node handler_;
    std::shared_ptr<kerrow::message_accumulator> accumulator_;
    std::shared_ptr<parlex::parlex_protocol> promoted_;
    std::shared_ptr<parlex::pennork_event_dispatcher> dispatcher_;
    std::shared_ptr<connection_registry> connections_;
};

// Builds a protocol_selector_protocol for every connection the listener
// accepts; the listener's connections start with the handler's logger.
// After shut_down it refuses new connections and has closed the others.
class protocol_selector_factory : public kerrow::protocol_factory_base, public kerrow::protocol_factory_with_logger {
public:
    protocol_selector_factory(schedule::sequencer const& engine, trevo::node handler);
    ~protocol_selector_factory() override;

    kerrow::protocol_ptr build_protocol() override;
    void shut_down();

    std::shared_ptr<connection_registry> const& connections() const noexcept { return connections_; }

private:
    schedule::weak_sequencer engine_;
    trevo::node handler_;
    std::shared_ptr<parlex::pennork_event_dispatcher> dispatcher_;
    std::shared_ptr<connection_registry> connections_;
    std::mutex mutex_;
    bool shut_down_ = false;
};

} // namespace tollary::plugin::twiglet
