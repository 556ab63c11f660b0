// A stand-in for libmosvault.so: its factories record the actor type and
// the properties they were handed and return
// an actor that takes and drops messages. The test reads the records
// through the export test_mosvault_records.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/async/task_serializer.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/properties.hpp"
#include "test_mosvault_records.hpp"

namespace {

test_mosvault::records book;

class quiet_actor : public plexogateway::actor {
public:
    explicit quiet_actor(std::string type) : type_(std::move(type)) {}
    actor const* id() const override { return this; }
    std::string get_type() const override { return type_; }
    void put(plexogateway::message_ptr) override {}

private:
    std::string type_;
};

void record(std::string const& type, std::shared_ptr<plexogateway::properties_interface> const& properties) {
    test_mosvault::call c;
    c.type = type;
    // Every key either actor may be handed (the empty text when not set).
    if (properties)
        for (char const* key : {"sid", "user", "pwd", "schema_name", "verbose", "object_time_base",
                                "sql_mos_list_all_proc", "use_extend_aq", "mq_verbose", "mq_schema_name", "tnsname",
                                "username", "password", "mq_message_type", "mq_queue_name", "mq_identifier",
                                "oracle_9i_compatible", "mq_rule"})
            c.properties.emplace_back(key, properties->get(key));
    std::lock_guard lock(book.mutex);
    book.calls.push_back(std::move(c));
}

} // namespace

extern "C" __attribute__((visibility("default"))) test_mosvault::records* test_mosvault_records() { return &book; }

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_mosdb_actor(
    std::string type, std::shared_ptr<plexogateway::properties_interface> properties, plexogateway::services*) {
    record(type, properties);
    return new quiet_actor(type);
}

#ifndef TEST_MOSVAULT_DB_ONLY
extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_mosnotifier_actor(
    std::string type, std::shared_ptr<plexogateway::properties_interface> properties, plexogateway::services*,
    std::weak_ptr<kerrow::task_serializer>) {
    record(type, properties);
    return new quiet_actor(type);
}
#endif
