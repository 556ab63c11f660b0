#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/connector.hpp"
#include "kerrow/protocols/protocol_factory.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

class weather_protocol;

// The client side of one weather handler: its connection state, the
// commands queued and not yet answered (pending, oldest first), and the
// protocol of the latest connection. Shared by the handler, the connector
// and each command's weather_data.
//
// Threads: queue_command, the answers and the tasks run on the engine side;
// the connector's notifications on the event loop's thread. The pending
// list and each test-and-set of a sent flag with its write are under one
// lock; the tree is changed only by engine tasks (or by answers, which run
// where the tree is changed, under the document lock).
class weather_factory : public kerrow::protocol_factory_with_logger,
                        public kerrow::client_factory_interface,
                        public std::enable_shared_from_this<weather_factory> {
public:
    weather_factory(tollary::schedule::sequencer const& engine, tollary::trevo::node entry,
                    std::shared_ptr<kerrow::line_logger> logger);
    ~weather_factory() override;

    // Builds the item's message, attaches its weather_data, queues it and
    // sends it at once when connected.
    void queue_command(tollary::schedule::item const& i);

    // The connection is up: every pending command not yet sent goes out.
    void on_connected();
    // An attempt failed or the connection ended: every pending command is
    // answered with the reason.
    void client_connection_failed(kerrow::connector_ptr const& connector, std::string const& reason) override;
    void client_connection_lost(kerrow::connector_ptr const& connector, std::string const& reason) override;
    // The handler dropped the connection (its address changed): no
    // notification follows, so the state goes back to idle here.
    void connection_dropped();

    kerrow::protocol_ptr build_protocol() override;

    // Records the outcome in the item's variables, logs it, schedules the
    // element's response logic and removes the item from pending.
    void answer_command(tollary::schedule::item const& i, bool success, std::string const& text);
    void remove_pending(tollary::schedule::item const& i);

    void post_log_message(int level, tollary::schedule::item const& i, std::string const& text);
    void post_status(std::string const& text);

    std::string const& address() const { return address_; }
    void set_address(std::string address) { address_ = std::move(address); }
    bool connecting() const { return connecting_; }
    void set_connecting(bool v) { connecting_ = v; }
    bool connected() const { return connected_; }

private:
    void connection_failed(std::string const& reason);
    bool post(std::function<void()> task, std::string const& name);
    std::string build_message(tollary::schedule::item const& i) const;

    std::shared_ptr<kerrow::line_logger> logger_;
    tollary::trevo::node entry_;
    tollary::schedule::weak_sequencer engine_;
    std::string address_; // engine thread
    std::atomic<bool> connecting_{false};
    std::atomic<bool> connected_{false};

    std::mutex mutex_; // pending_, current_ and the sent flags
    std::shared_ptr<weather_protocol> current_;
    std::list<tollary::schedule::item> pending_;
};
