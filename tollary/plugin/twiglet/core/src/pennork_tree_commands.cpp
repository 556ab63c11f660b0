// Pennork commands that read one element, change its attributes or text,
// delete it, or make sure a path exists.

#include "pennork_texts.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/treeutil/text.hpp"
#include "twiglet/pennork_protocol.hpp"
#include "twiglet/pennork_sender.hpp"

#include <charconv>

namespace tollary::plugin::parlex {

namespace {

// Judges one byte, not a decoded character. The parameter is unsigned because a plain char may be
// signed, and bytes from 0xC0 up would then be negative and fail the range test.
bool is_name_start(unsigned char c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool is_name_char(unsigned char c) {
    return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7;
}

} // namespace

bool is_valid_xml_name(std::string_view name) noexcept {
    // The empty check comes first because front() needs a character. "a1" passes; "1a" fails here,
    // since a digit may follow but not start a name.
    if (name.empty() || !is_name_start(static_cast<unsigned char>(name.front()))) return false;
    for (char c : name.substr(1))
        if (!is_name_char(static_cast<unsigned char>(c))) return false;
    return true;
}

// Refuses control bytes below 0x20 other than tab, line feed and carriage return. Bytes from 0x80
// up, markup characters such as "<" and an empty text pass.
bool is_valid_xml_text(std::string_view text) noexcept {
    for (char ch : text) {
        auto const c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

std::optional<int> parse_int_field(std::string_view text) noexcept {
    // As lexical_cast<int> reads it: a sign ('+' too), then digits only.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    int value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use: "12a" gives 12 with end at the "a",
    // so the end test refuses it. An empty text or a number out of int's range sets error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void pennork_protocol::handle_get(fields_t& f) {
    static std::string const usage = "Usage: get <path> [<depth>]";
    if (f.size() != 3 && f.size() != 4) return send_error(f[0], "syntax", usage);
    if (f[2] == "unicorn") return reply(f, {"ok", picture_});
    // -1 stands for no depth given. A client cannot send it itself, since negative depths are
    // refused below.
    int depth = -1;
    if (f.size() == 4) {
        auto const parsed = parse_int_field(f[3]);
        if (!parsed) return send_error(f[0], "syntax", usage);
        depth = *parsed;
        if (depth < 0) return send_error(f[0], "syntax", "depth can not be negative");
    }
    trevo::node const element = require_element(f[2]);
    // The XML is written from a snapshot taken here, so a later change to the element does not
    // alter the answer.
    sender_->send_xml(protocol_sender::line_text({f[0], "ok"}), element->create_snapshot(), depth);
}

void pennork_protocol::handle_set(fields_t& f) {
    if (f.size() >= 3) {
        if (f[2] == "attribute") return set_attribute_command(f);
        if (f[2] == "text") return set_text_command(f);
    }
    send_error(f[0], "syntax", "Usage: set attribute|text <path> ...");
}

// The fields are id, "set", "attribute", path, key and value. Every check comes before
// set_attribute, so a refused command leaves the element as it was.
void pennork_protocol::set_attribute_command(fields_t& f) {
    if (f.size() != 6) return send_error(f[0], "syntax", "Usage: set attribute <path> <key> <value>");
    trevo::node const element = require_element(f[3]);
    std::string const& key = f[4];
    std::string const& value = f[5];
    if (!is_valid_xml_name(key)) return send_error(f[0], "invalid", "The key must be a valid XML attribute name");
    if (key == "name") {
        if (value.find('/') != std::string::npos)
            return send_error(f[0], "invalid", "The \"name\" attribute may not contain \"/\"");
        if (!is_valid_xml_text(value))
            return send_error(f[0], "invalid", "The \"name\" attribute must be valid as an XML attribute");
    }
    if (key == "encoding" || key == "attribute_encoding")
        return send_error(f[0], "invalid", "This attribute is reserved for serializing purposes");
    if (key == "status") return send_error(f[0], "not_allowed", "The status attribute is not allowed to set");
    element->set_attribute(key, value);
    reply(f, {"ok", element->get_attribute(key)});
}

void pennork_protocol::set_text_command(fields_t& f) {
    if (f.size() != 5) return send_error(f[0], "syntax", "Usage: set text <path> <text>");
    trevo::node const element = require_element(f[3]);
    // Moved in: the field is this command's alone.
    trevo::treeutil::set_text_content(element, std::move(f[4]));
    reply(f, {"ok"});
}

void pennork_protocol::handle_delete(fields_t& f) {
    if (f.size() != 3) return send_error(f[0], "syntax", "Usage: delete <path>");
    trevo::node element = require_element(f[2]);
    element->parent()->remove_child(element);
    reply(f, {"ok"});
    release_behind_reply(std::move(element));
}

// Called after the answer is queued, by delete and by replace. send_queued_now comes before the
// release so that the answer need not wait while a large subtree is freed. Without an engine the
// handle is simply dropped on return.
void pennork_protocol::release_behind_reply(trevo::node taken_out) {
    schedule::sequencer const e = engine();
    if (!e) return;
    if (sender_) sender_->send_queued_now();
    trevo::treeutil::release_in_pieces(std::move(taken_out), document_, e.asio());
}

void pennork_protocol::handle_ensure_path(fields_t& f) {
    if (f.size() != 3) return send_error(f[0], "syntax", "Usage: ensure-path <path>");
    std::string const& path = f[2];
    if (path.empty() || path.front() != '/') return send_error(f[0], "invalid", "invalid path (must start with /)");
    // Without a document n stays null, and the command answers as it does for a bad path.
    trevo::node const n = document_ ? trevo::treeutil::acquire_entry(document_.as_node(), path) : trevo::node();
    if (!n) return send_error(f[0], "invalid", "invalid path");
    reply(f, {"ok"});
}

} // namespace tollary::plugin::parlex
