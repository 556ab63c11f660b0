#pragma once

#include <string>
#include <vector>

#include "plexogateway/extractlist.hpp"
#include "plexogateway/mosreader_base.hpp"

namespace plexogateway {

// The MOS layer shared by mosreader and mosreader_ext: tracks where in a
// message the reader is (between messages, envelope, expecting the type
// element, body), rebuilds the message text, fills the extract buffers and
// delivers each complete top-level element to the callback.
class mos_layer : public mosreader_base {
public:
    // One extract: its key, the state in which it is read (1 envelope, 3
    // body) and the element whose text fills it.
    struct extract_rule {
        std::string key;
        int state;
        std::string element;
    };

    mos_layer(std::string name, std::string encoding, std::vector<extract_rule> rules, bool skip_msg_num);

    void set_callback(parsercallback* callback) override { callback_ = callback; }
    std::string get_message_text() const override { return text_; }
    // The NACK of a running-order message whose roID was read (mosbuilder's
    // build_refusal), with the ids it came with.
    message_ptr error_answer(extractlist_interface const& of, std::string const& reason) const override;

    void on_start_element(std::string const& name, attribute const* begin, attribute const* end) override;
    void on_end_element(std::string const& name) override;
    void on_character_data(std::string const& text) override;

protected:
    // Before delivery, with the extracts set.
    virtual void completing(std::string const& /*message_type*/, std::string const& /*text*/,
                            extractlist_ptr const& /*extracts*/) {}

    // Forgets the message being read; one that had begun goes to the
    // callback as refused, with the type and extracts read so far.
    void drop_message(std::string const& reason) override;

private:
    void append(std::string const& piece);
    // The extracts of the message being read, filled from the buffers;
    // every field starts afresh for the next message.
    extractlist_ptr take_extracts();
    void forget();

    parsercallback* callback_ = nullptr;
    int state_ = 0;
    bool mos_id_seen_ = false;
    bool ncs_id_seen_ = false;
    bool message_id_seen_ = false;
    bool skipping_ = false;
    std::string current_;
    std::string message_type_;
    std::string text_;
    std::vector<extract_rule> const rules_;
    std::vector<std::string> buffers_;
    bool const skip_msg_num_;
    extractlist_ptr extracts_;
};

} // namespace plexogateway
