/*
 * Turns the reader's start, end and character events back into message text and a list of
 * extracts. Start tags move `state_` from 0 (between messages) through 1 (envelope) to 3 (body),
 * by way of 2 when a mosMsgNum is skipped; character data feeds the text and the matching buffer.
 * The end tag that brings the depth to 0 delivers both, while a message that fails goes out
 * through drop_message. Either way forget() readies the layer for the next one.
 */
#include "plexogateway/mos_layer.hpp"

#include <cctype>

#include "plexogateway/mosbuilder.hpp"

namespace plexogateway {

namespace {

// Expat's output is valid UTF-8 already: only the markup characters need
// references, and in attribute values the white space that normalisation
// would change (line ends in content stay as they are, so a message's text
// equals its input).
std::string escape(std::string const& text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        // XML parsing turns raw line ends into \n, so a \r here came from a character reference;
        // written raw, it would be lost at the next parse.
        case '\r': out += "&#13;"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// `buffers_[i]` belongs to `rules_[i]`; the size is taken from the member, which is declared, and
// so initialised, first.
mos_layer::mos_layer(std::string name, std::string encoding, std::vector<extract_rule> rules, bool skip_msg_num)
    : mosreader_base(std::move(name), std::move(encoding)), rules_(std::move(rules)), buffers_(rules_.size()),
      skip_msg_num_(skip_msg_num), extracts_(make_extractlist()) {}

void mos_layer::append(std::string const& piece) {
    if (skipping_) return;
    text_ += piece;
    // The escaped size counts towards the bound: one `&` adds 5 bytes.
    check_size(text_.size());
}

void mos_layer::on_start_element(std::string const& name, attribute const* begin, attribute const* end) {
    current_ = name;
    auto expect_type = [&] {
        if (skip_msg_num_ && name == "mosMsgNum") {
            skipping_ = true;
            state_ = 2;
        } else {
            message_type_ = name;
            state_ = 3;
        }
    };
    switch (state_) {
    case 0:
        if (name == "mos") state_ = 1;
        break;
    case 1:
        // After mosID, ncsID and messageID have ended, a roCreate start sets the type and state 3;
        // a mosMsgNum start gives state 2 instead, and the next start sets the type.
        if (!mos_id_seen_ || !ncs_id_seen_) break;
        if (!message_id_seen_ && name == "messageID") break;
        expect_type();
        break;
    case 2:
        expect_type();
        break;
    default:
        break;
    }
    if (skipping_) return;
    std::string tag = "<" + name;
    for (auto const* a = begin; a != end; ++a) tag += " " + a->first + "=\"" + escape(a->second, true) + "\"";
    append(tag + ">");
}

void mos_layer::on_end_element(std::string const& name) {
    append("</" + name + ">");
    if (state_ == 1) {
        if (name == "mosID") mos_id_seen_ = true;
        if (name == "ncsID") ncs_id_seen_ = true;
        if (name == "messageID") message_id_seen_ = true;
    }
    // Cleared only after the append above, so the end tag is left out just as the start tag was.
    if (name == "mosMsgNum") skipping_ = false;
    current_.clear();
    if (depth() != 0) return;
    if (extracts_) {
        for (std::size_t i = 0; i < rules_.size(); ++i) extracts_->add(rules_[i].key, buffers_[i]);
        extracts_->add("message_type", message_type_);
    }
    completing(message_type_, text_, extracts_);
    // If this throws, forget() is not reached: the reader then calls drop_message, except for a
    // lock_wait_abandoned, which it passes on.
    if (callback_) callback_->message_parsed(text_, extracts_);
    forget();
}

extractlist_ptr mos_layer::take_extracts() {
    extractlist_ptr out = std::move(extracts_);
    if (out) {
        for (std::size_t i = 0; i < rules_.size(); ++i) out->add(rules_[i].key, buffers_[i]);
        out->add("message_type", message_type_);
    }
    return out;
}

void mos_layer::forget() {
    state_ = 0;
    mos_id_seen_ = ncs_id_seen_ = message_id_seen_ = false;
    skipping_ = false;
    current_.clear();
    text_.clear();
    for (auto& b : buffers_) b.clear();
    message_type_.clear();
    // A new list, not a cleared one: the callback may still hold the one it was given.
    extracts_ = make_extractlist();
}

void mos_layer::drop_message(std::string const& reason) {
    // Only white space between messages: nothing had begun.
    bool const begun = state_ != 0 || text_.find('<') != std::string::npos;
    extractlist_ptr read = begun ? take_extracts() : extractlist_ptr();
    // Comes after take_extracts, which reads the buffers, and before the callback, so a throw
    // there leaves no half-read message behind.
    forget();
    if (begun && callback_) callback_->message_refused(reason, read ? read : make_extractlist());
}

message_ptr mos_layer::error_answer(extractlist_interface const& of, std::string const& reason) const {
    std::string const text = build_refusal(of.get("mosid"), of.get("ncsid"), of.get("messageid"),
                                           of.get("message_type"), of.get("ro_id"), reason);
    if (text.empty()) return {};
    return std::make_shared<message>("", "", text, of.get("ncsid"), of.get("mosid"), "", of.get("ro_id"), "",
                                     "roAck");
}

void mos_layer::on_character_data(std::string const& text) {
    if (state_ == 0) {
        for (unsigned char c : text) {
            if (!std::isspace(c)) {
                set_error("Got character data on root level.");
                return;
            }
        }
    }
    append(escape(text, false));
    if (skipping_) return;
    // Expat may split one text over several calls, so the pieces are joined; they go in unescaped,
    // unlike in `text_`.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (rules_[i].state == state_ && rules_[i].element == current_) {
            buffers_[i] += text;
            break;
        }
    }
}

} // namespace plexogateway
