#pragma once

// What the two ticker clients share: the settings read at construction,
// the ticker's identity (its name and output channel, both from the event
// receiver), the reading of the service's feedback lines, the hand-over of
// feedback and connection changes to the receiver as engine tasks, and the
// ticker's live state below /state/feed/.
//
// handle_feedback, set_loop_state and set_ticker_state run on the engine
// thread; the notify_ operations only post tasks and may be called from
// any thread.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "itemdriver/ticker_service_api.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class ticker_control : public ticker_service_api {
public:
    // Acquires the settings children `ticker` ("default_ticker"),
    // `protocol` and `mode` (both empty); the ticker name and the output
    // channel come from the receiver, "DEAD" for both when it is gone.
    ticker_control(schedule::sequencer const& engine, trevo::node settings,
                   std::weak_ptr<ticker_event_interface> receiver, kerrow::logger_ptr logger);
    ~ticker_control() override;
    ticker_control(ticker_control const&) = delete;
    ticker_control& operator=(ticker_control const&) = delete;

    std::list<std::string>& groups() override { return groups_; }
    std::vector<std::string> sent_texts() override { return sent_texts_; }
    void clear_sent_texts() override { sent_texts_.clear(); }

    // One feedback message: field 0 the id (never read), 1 the kind, the
    // rest by kind. A message too short for its kind is dropped (level 30).
    void handle_feedback(std::vector<std::string> const& fields);

    // Post the receiver's operations to the engine's main task serializer;
    // nothing once the engine is gone, and the task does nothing once the
    // receiver is.
    void notify_feedback(std::string const& kind, std::string const& value);
    void notify_connection_made();
    void notify_connection_lost();

    // /state/feed/<output channel>/<ticker>/loop and .../state.
    void set_loop_state(std::string const& mode);
    void set_ticker_state(std::string const& state);

    std::string const& ticker() const noexcept { return ticker_; }
    std::string const& output_channel() const noexcept { return output_channel_; }
    std::string const& host() const noexcept { return host_; }
    std::string const& mode() const noexcept { return mode_; }
    trevo::node const& settings() const noexcept { return settings_; }
    schedule::weak_sequencer const& engine() const noexcept { return engine_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

protected:
    void set_host(std::string host) { host_ = std::move(host); }
    // Complete lines of a socket client in mode "test".
    void record_sent_text(std::string text) { sent_texts_.push_back(std::move(text)); }

private:
    // For this ticker: the ticker field (element 3) empty or equal.
    bool addressed_here(std::vector<std::string> const& fields) const;
    void handle_event(std::vector<std::string> const& fields);
    void post(void (ticker_event_interface::*operation)(), char const* name);
    void write_state_entry(char const* leaf, char const* what, std::string const& value);

    std::list<std::string> groups_;
    kerrow::logger_ptr logger_;
    std::string ticker_;
    std::string host_;
    std::string output_channel_;
    schedule::weak_sequencer engine_;
    trevo::node settings_;
    std::string mode_;
    std::weak_ptr<ticker_event_interface> receiver_;
    std::vector<std::string> sent_texts_;
};

// The feedback's elements 2 to the last, each followed by one blank.
std::string joined_rest(std::vector<std::string> const& fields);

} // namespace tollary::plugin
