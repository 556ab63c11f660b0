#pragma once

// The MOS notifier ("MOS-NOTIFIER"): subscribes to the database's change
// queue through libqueuecourier.so (set up with the parameter table of
// libstoreconf_loader.so) and turns every change message of type 300 into
// a mosObj to each connected newsroom system that wants mosObj updates.
// It never reads its inbox: all its work happens in the queue client's
// callbacks, on the client's thread.
//
// Settings: "object_time_base", "mq_verbose", "use_extended_aq",
// "mq_identifier" (at most 17 characters), and, handed to the queue client,
// "tnsname", "username", "password", "mq_message_type", "mq_schema_name",
// "mq_queue_name", "mq_rule", "nls_lang", "object_base_url",
// "object_url_postfix".

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dbapi/queuecourier.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosvault/parsers.hpp"
#include "plexogateway/actor.hpp"

namespace plexogateway::plugin {

class mosnotifier;

// The queue client's callbacks.
class message_consumer : public tollary::storeback::queuecourier::dbmessage_consumer {
public:
    message_consumer(mosnotifier& owner, bool verbose, bool extended_aq, kerrow::logger_ptr logger);
    void message(std::shared_ptr<tollary::storeback::queuecourier::mqmessage_impl> m) override;
    void error(std::string const& text) override;
    void connected() override;
    void disconnected() override;

    std::atomic<bool> extended_aq;

private:
    mosnotifier* notifier_;
    bool verbose_;
    kerrow::logger_ptr logger_;
};

// The queue client and what it calls back into; destroying it stops the
// client (and its thread) first.
struct mosnotifier_queue {
    ~mosnotifier_queue();
    std::unique_ptr<tollary::storeback::queuecourier::queuecourier> client;
    std::shared_ptr<message_consumer> consumer;
    bool verbose = false;
    kerrow::logger_ptr logger;
    std::weak_ptr<kerrow::task_serializer> owner_ref;
};

class mosnotifier : public actor_impl {
public:
    mosnotifier(std::string type, std::shared_ptr<properties_interface> properties, services* registry,
                std::weak_ptr<kerrow::task_serializer> owner_ref);
    ~mosnotifier() override;

    // Nothing reads the inbox: messages are dropped (traced once).
    void put(message_ptr m) override;

    // One mosObj to every system with an active "NCS-MOS-client"
    // connection that wants updates (per connection).
    void notify_ncs_systems(db_message_fields const& fields);
    // The whole mosObj message for the system.
    std::string build_mos_obj(mosbureau::ncs_entry const& record, db_message_fields const& fields) const;

    mosnotifier_queue const* queue_link() const noexcept { return queue_.get(); }
    // The settings handed to the queue client.
    std::map<std::string, std::string> const& queue_settings() const noexcept { return queue_settings_; }

private:
    void build_queue_link(properties_interface const& p, std::weak_ptr<kerrow::task_serializer> owner_ref);

    std::unique_ptr<mosnotifier_queue> queue_;
    std::string object_time_base_;
    kerrow::logger_ptr logger_;
    std::map<std::string, std::string> queue_settings_;
    std::atomic<bool> dropped_{false};
};

// "GW_" + the host (each "-" and "." an "_", cut to 26 less the
// identifier's length) + "_" + the identifier: at most 30 characters.
// Nothing when the identifier has 18 characters or more.
std::optional<std::string> subscriber_name(std::string const& identifier, std::string const& host);

// The newsroom-system manager, or nothing (then logged at level 20 and
// reported as an error event).
std::shared_ptr<mosbureau::ncsmgr> get_ncsmgr(kerrow::logger_ptr const& logger);

} // namespace plexogateway::plugin
