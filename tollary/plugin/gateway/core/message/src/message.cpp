/*
 * Builds messages, gives each newly built one the next id of the process, and renders them as one
 * escaped log line. The named values live in a list that may be shared, while the text and the id
 * belong to the message itself.
 */
#include "plexogateway/message.hpp"

#include "kerrow/log/quote_for_log.hpp"

namespace plexogateway {

namespace {

constexpr std::size_t cut_length = 2500;

} // namespace

std::atomic<std::int32_t> message::id_count{0};

// The text is kept twice, as the message's own text and as the "msg" extract; str() reads the
// first.
message::message(std::string const& actor_type, std::string const& message_context, std::string const& msg,
                 std::string const& ncsid, std::string const& mosid, std::string const& ro_channel,
                 std::string const& ro_id, std::string const& source_ip, std::string const& message_type)
    : text_(msg), id_(id_count.fetch_add(1)), extracts_(make_extractlist()) {
    extracts_->add("actor_type", actor_type);
    extracts_->add("message_context", message_context);
    extracts_->add("msg", msg);
    extracts_->add("ncsid", ncsid);
    extracts_->add("mosid", mosid);
    extracts_->add("ro_channel", ro_channel);
    extracts_->add("ro_id", ro_id);
    extracts_->add("source_ip", source_ip);
    extracts_->add("message_type", message_type);
}

// Adds no extracts, not even "msg"; a null list is replaced by a new one, so extracts_ is set
// either way.
message::message(std::string text, extractlist_ptr extracts)
    : text_(std::move(text)), id_(id_count.fetch_add(1)),
      extracts_(extracts ? std::move(extracts) : make_extractlist()) {}

std::string message::str(bool cut) const {
    // Every field comes from a peer: escaped, so that a message is one line.
    auto const add = [](std::string& out, std::string_view text) {
        out += kerrow::escaped_for_log(text, kerrow::log_escape::text);
    };
    std::string out = "message: {id='";
    out += std::to_string(id_);
    out += "', from_actor_type='";
    add(out, actor_type());
    out += "', message_type='";
    add(out, message_type());
    out += "', message_context='";
    add(out, message_context());
    std::string const ip = source_ip();
    if (!ip.empty()) {
        out += "', source_ip='";
        add(out, ip);
    }
    out += "', msg='";
    // The limit counts raw bytes and the cut comes before escaping, so no escape sequence is
    // split. The output may still be longer: 2500 newlines become 5000 characters.
    if (cut && text_.size() > cut_length) {
        add(out, std::string_view(text_).substr(0, cut_length));
        out += "...";
    } else {
        add(out, text_);
    }
    out += "'}\n";
    return out;
}

} // namespace plexogateway
