#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "plexogateway/extractlist.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// The gateway's unit of traffic: the raw text, its extracts, a running id
// and three flags. Held by shared pointers and freed with the last holder;
// no lock (the creator fills it, later holders read it).
class message {
public:
    // A new message from its extracts, in this order; each is added to a new
    // extract list under its name (empty ones too) and `msg` is also the
    // message text. Takes the next id.
    message(std::string const& actor_type, std::string const& message_context, std::string const& msg,
            std::string const& ncsid, std::string const& mosid, std::string const& ro_channel,
            std::string const& ro_id, std::string const& source_ip, std::string const& message_type);
    // A new message over an existing extract list, which it shares (a null
    // list is replaced by a new empty one). Takes the next id.
    message(std::string text, extractlist_ptr extracts);

    // Copies keep the id and share the extract list.
    message(message const&) = default;
    message(message&&) noexcept = default;
    message& operator=(message const&) = default;
    message& operator=(message&&) noexcept = default;

    std::string const& msg() const noexcept { return text_; }
    // Replaces the text; the "msg" extract stays as it was.
    void msg(std::string text) { text_ = std::move(text); }

    std::string actor_type() const { return get_extract("actor_type"); }
    std::string message_type() const { return get_extract("message_type"); }
    std::string message_context() const { return get_extract("message_context"); }
    std::string ncsid() const { return get_extract("ncsid"); }
    std::string mosid() const { return get_extract("mosid"); }
    std::string ro_channel() const { return get_extract("ro_channel"); }
    std::string ro_id() const { return get_extract("ro_id"); }
    std::string source_ip() const { return get_extract("source_ip"); }

    std::string get_extract(std::string const& key) const { return extracts_->get(key); }
    void add_extract(std::string const& key, std::string const& value) { extracts_->add(key, value); }
    extractlist_ptr const& extracts() const noexcept { return extracts_; }

    // The extract list's node, shared with every message sharing the list.
    void set_data(tollary::trevo::node data) { extracts_->set_data(std::move(data)); }
    tollary::trevo::node get_data() const { return extracts_->get_data(); }

    std::int32_t id() const noexcept { return id_; }
    void set_low_priority(bool on) noexcept { low_priority_ = on; }
    bool low_priority() const noexcept { return low_priority_; }
    void set_send_to_all(bool on) noexcept { send_to_all_ = on; }
    bool send_to_all() const noexcept { return send_to_all_; }
    void set_inject_message_id(bool on) noexcept { inject_message_id_ = on; }
    bool inject_message_id() const noexcept { return inject_message_id_; }

    // The text form for logs: "message: {id='..', from_actor_type='..', ...
    // msg='..'}" and a line end; with `cut`, a text longer than 2500 bytes
    // is written as its first 2500 bytes and "...".
    std::string str(bool cut = false) const;

    // The next id; process-wide, starts at 0.
    static std::atomic<std::int32_t> id_count;

private:
    std::string text_;
    bool send_to_all_ = false;
    bool low_priority_ = false;
    bool inject_message_id_ = false;
    std::int32_t id_;
    extractlist_ptr extracts_;
};

using message_ptr = std::shared_ptr<message>;

} // namespace plexogateway
