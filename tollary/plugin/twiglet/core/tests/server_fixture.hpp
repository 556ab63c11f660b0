#pragma once

// A control-protocol server on an event loop of the test's own, with a
// manual clock: a parlex_protocol that hands every message to the test
// (and echoes it when asked) and owns a protocol_sender the test writes
// through. Connections speak real bytes over loopback.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/listening_port.hpp"
#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "kerrow/protocols/protocol_factory.hpp"
#include "kerrow/time/clock.hpp"
#include "raw_client.hpp"
#include "twiglet/parlex_protocol.hpp"
#include "twiglet/protocol_sender.hpp"

namespace twiglet_testing {

using fields_t = std::vector<std::string>;

struct server_state {
    std::vector<std::shared_ptr<tollary::plugin::parlex::protocol_sender>> senders;
    std::vector<fields_t> messages;
    std::vector<std::string> framing_failures;
    int made = 0;
    int lost = 0;
    bool echo = false;
    // When set with echo, the sender is closed right after the echo of
    // each message, from the handler that read it.
    bool close_after_echo = false;
    // When set, the accumulator's field_ended: may return a parser for the
    // rest of the line (given the fields ended so far).
    std::function<kerrow::message_parser_ptr(fields_t const&)> field_hook;
    // When set, makes each connection's sender (a protocol_sender otherwise).
    std::function<std::shared_ptr<tollary::plugin::parlex::protocol_sender>(std::shared_ptr<kerrow::asyncore> const&)>
        make_sender;
};

class hooked_accumulator : public kerrow::message_accumulator {
public:
    hooked_accumulator(kerrow::message_consumer* consumer, std::shared_ptr<server_state> st)
        : message_accumulator(consumer), st_(std::move(st)) {}
    kerrow::message_parser_ptr field_ended() override {
        message_accumulator::field_ended();
        if (!st_->field_hook) return {};
        auto next = st_->field_hook(fields);
        if (next) {
            fields.clear();
            current_field.clear();
        }
        return next;
    }

private:
    std::shared_ptr<server_state> st_;
};

class test_protocol : public tollary::plugin::parlex::parlex_protocol {
public:
    test_protocol(std::shared_ptr<kerrow::asyncore> const& loop, std::shared_ptr<server_state> st)
        : parlex_protocol("test", tollary::schedule::sequencer(), tollary::trevo::node()),
          sender_(st->make_sender ? st->make_sender(loop)
                                  : std::make_shared<tollary::plugin::parlex::protocol_sender>(loop)),
          st_(std::move(st)) {}
    ~test_protocol() override { sender_->close(); }

    void connection_made() override {
        prepare_connection(sender_);
        install_message_parser(std::make_shared<hooked_accumulator>(this, st_));
        st_->senders.push_back(sender_);
        ++st_->made;
    }
    void connection_lost() override {
        sender_->set_transport({});
        ++st_->lost;
    }
    void message_received(fields_t const& fields) override {
        st_->messages.push_back(fields);
        if (!st_->echo || fields.empty()) return;
        kerrow::message reply(fields[0]);
        for (std::size_t i = 1; i < fields.size(); ++i) reply(fields[i]);
        sender_->send(reply);
        if (st_->close_after_echo) sender_->close();
    }

protected:
    void message_framing_failed(std::string const& reason) override {
        st_->framing_failures.push_back(reason);
        parlex_protocol::message_framing_failed(reason);
    }

private:
    std::shared_ptr<tollary::plugin::parlex::protocol_sender> sender_;
    std::shared_ptr<server_state> st_;
};

class test_factory : public kerrow::protocol_factory_base, public kerrow::protocol_factory_with_logger {
public:
    // The listener's accept keeps the factory: it must not keep the loop.
    test_factory(std::weak_ptr<kerrow::asyncore> loop, std::shared_ptr<server_state> st, kerrow::logger_ptr logger)
        : protocol_factory_with_logger(std::move(logger)), loop_(std::move(loop)), st_(std::move(st)) {}
    kerrow::protocol_ptr build_protocol() override {
        auto loop = loop_.lock();
        if (!loop) return {};
        return std::make_shared<test_protocol>(loop, st_);
    }

private:
    std::weak_ptr<kerrow::asyncore> loop_;
    std::shared_ptr<server_state> st_;
};

class server_fixture : public ::testing::Test {
protected:
    server_fixture() {
        logger->set_log_target(log);
        port = kerrow::listen_tcp_asio(loop->get_io_service(), 0,
                                       std::make_shared<test_factory>(loop, st, logger));
    }

    ~server_fixture() override {
        // Every connection ends and every writer with it, before the loop goes.
        clients.clear();
        port->stop_listening();
        std::vector<std::weak_ptr<tollary::plugin::parlex::protocol_sender>> held(st->senders.begin(),
                                                                                  st->senders.end());
        st->senders.clear();
        // A writer in a group pause lives until the pause is over: the
        // manual clock moves over it.
        pump_until([&] {
            clock->advance(tollary::plugin::parlex::protocol_sender::group_pause);
            pump();
        }, [&] {
            for (auto const& w : held)
                if (!w.expired()) return false;
            return st->lost == st->made;
        });
    }

    void pump() { loop->process(kerrow::timedelta::zero()); }

    // A new client, once the server has made its connection.
    raw_client& connect() {
        std::size_t const before = st->senders.size();
        clients.push_back(std::make_unique<raw_client>(port->port(), [this] { pump(); }));
        EXPECT_TRUE(clients.back()->connected());
        EXPECT_TRUE(pump_until([&] { pump(); }, [&] { return st->senders.size() > before; }));
        return *clients.back();
    }
    std::shared_ptr<tollary::plugin::parlex::protocol_sender> sender(std::size_t i = 0) { return st->senders.at(i); }

    // Runs the loop until the writer waits in a group pause or `done`
    // holds; then moves the clock over the pause. Answers how many pauses
    // it took until `done`.
    int pauses_until(raw_client& c, std::function<bool()> const& done, int limit = 50) {
        int pauses = 0;
        for (;;) {
            bool const ok = c.wait_for([&] {
                auto due = loop->time_to_next_delayed_task();
                return done() || (due && *due == tollary::plugin::parlex::protocol_sender::group_pause);
            });
            if (!ok || done() || pauses == limit) return pauses;
            clock->advance(tollary::plugin::parlex::protocol_sender::group_pause);
            ++pauses;
            // The pause ends; wait until the writer has gone on from it.
            c.wait_for([&] {
                auto due = loop->time_to_next_delayed_task();
                return !due || *due != kerrow::timedelta::zero();
            });
        }
    }

    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("test", 50);
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(logger, clock);
    std::shared_ptr<server_state> st = std::make_shared<server_state>();
    kerrow::listening_port_ptr port;
    std::vector<std::unique_ptr<raw_client>> clients;
};

} // namespace twiglet_testing
