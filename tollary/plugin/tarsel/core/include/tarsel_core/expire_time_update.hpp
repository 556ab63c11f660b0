#pragma once
// One renewal of a distribution plan entry's expiry: the updater GETs the
// entry, the entry updater replaces the text of its mam:expires and PUTs
// the whole document back, the result receiver takes the PUT's answer,
// and the observer logs the outcome and hands the next expire time to the
// renewer. All on the engine thread: the updater runs as a task, the
// answers come through the plug-in's HTTP client.
//
// Outcomes: a PUT answered "200" is `renewed` (next renewal from the new
// time); a GET or PUT answered otherwise, failed or cancelled through the
// client, or an unusable entry document, is `renewal_failed` (next
// renewal from the current time); an entry URI whose port is no number
// ends the chain with a level-20 line; only a direct operation_cancelled
// is `renewal_cancelled` (nothing rescheduled).

#include "tarsel_core/receiver_base.hpp"

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "sequencer/item.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin::dramsey3 {

// The plug-in's error with a text.
class dramsey3_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document with the text of its first mam:expires (document order,
// by namespace URI and local name) replaced, printed with one tab per
// level, no XML declaration, UTF-8. dramsey3_error "Parsing distribution
// plan expire time failed." when the text does not parse, has no
// mam:expires, or its first child is not plain character data (CDATA and
// elements do not count), and when it is nested too deeply to print back
// (the print would be out of all proportion to the document).
std::string replace_expire_time(std::string const& document, std::string const& new_expire_time);

class distribution_plan_expire_time_renewer;

// Logs through its child "expire_time_update_observer" of the given
// logger; holds the renewer weakly (a renewer that has gone ends the
// chain after the log line).
class distribution_plan_expire_time_update_observer {
public:
    distribution_plan_expire_time_update_observer(std::weak_ptr<distribution_plan_expire_time_renewer> renewer,
                                                  std::string entry_uri, kerrow::logger_ptr const& logger);

    // Level 50, then the next renewal from the new expire time.
    void renewed(std::string const& expire_time);
    // Level 20, then the next renewal from the given (current) time.
    void renewal_failed(std::string const& expire_time, std::string const& reason);
    // Level 30; nothing more.
    void renewal_cancelled(std::string const& reason);

private:
    std::weak_ptr<distribution_plan_expire_time_renewer> renewer_;
    std::string entry_uri_;
    kerrow::logger_ptr logger_;
};

using update_observer_ptr = std::shared_ptr<distribution_plan_expire_time_update_observer>;

// The renewer's queued run.
class dramsey3_distribution_plan_expire_time_updater : public kerrow::body {
public:
    // The client is the plug-in's; the expire times are texts as the
    // service and the renewer write them.
    dramsey3_distribution_plan_expire_time_updater(schedule::item i,
                                                   std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                                   std::string entry_uri, std::string current_expire_time,
                                                   std::string new_expire_time, update_observer_ptr observer,
                                                   kerrow::logger_ptr logger);

    // The GET of the entry, bound to a child item of the item.
    void run();

    std::string const& entry_uri() const noexcept { return entry_uri_; }
    std::string const& current_expire_time() const noexcept { return current_expire_time_; }
    std::string const& new_expire_time() const noexcept { return new_expire_time_; }

private:
    schedule::item item_;
    std::shared_ptr<kerrow::protocols::http::client_interface> client_;
    std::string entry_uri_;
    std::string current_expire_time_;
    std::string new_expire_time_;
    update_observer_ptr observer_;
    kerrow::logger_ptr logger_;
};

// What the two receivers of one renewal carry.
struct expire_time_update {
    std::string entry_uri;
    std::string current_expire_time;
    std::string new_expire_time;
    update_observer_ptr observer;
};

// The GET's answer: a "200" body is rewritten and PUT back.
class dramsey3_distribution_plan_entry_updater : public dramsey3_receiver_base {
public:
    dramsey3_distribution_plan_entry_updater(schedule::item i,
                                             std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                             expire_time_update update);
    void on_response(kerrow::protocols::http::response const& r) override;
    // "Failed to GET distribution plan entry for <uri> (<text>)".
    void on_error(std::string const& text) override;
    void on_cancelled(std::string const& text) override;

private:
    expire_time_update update_;
};

// The PUT's answer: "200" is renewed.
class distribution_plan_update_result_receiver : public dramsey3_receiver_base {
public:
    distribution_plan_update_result_receiver(schedule::item i,
                                             std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                             expire_time_update update);
    void on_response(kerrow::protocols::http::response const& r) override;
    // "Failed to PUT distribution plan entry for <uri> (<text>)".
    void on_error(std::string const& text) override;
    void on_cancelled(std::string const& text) override;

private:
    expire_time_update update_;
};

} // namespace tollary::plugin::dramsey3
