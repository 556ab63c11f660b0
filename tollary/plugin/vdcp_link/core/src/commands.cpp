// The VDCP command set: the base class, the transport and cue commands,
// DELETE ID, the port commands and the table of all 73 commands.

#include <cctype>

#include "element_library/errors.hpp"
#include "vdcp_core/frame.hpp"
#include "vdcp_core/sense_requests.hpp"
#include "vdcp_core/vdcp_session.hpp"

namespace tollary::plugin::vdcp {

namespace {

namespace bits = status_bits;

// Masks to the low byte, so a caller may pass a shifted key as it is. The text keeps the trailing
// space of hex_bytes: 0x10 gives "10 ".
std::string hex_byte(unsigned value) { return hex_bytes(std::string(1, static_cast<char>(value & 0xff))); }

} // namespace

// -- base ---------------------------------------------------------------------

vdcp_command::vdcp_command(vdcp_session& session, unsigned char cmd1, unsigned char cmd2, bool force)
    : session_(&session), force_(force), logger_(session.logger()) {
    // The first key of the command. Derived constructors and the table may add a second one, so
    // one object can answer under two command codes.
    add_key(cmd1, cmd2);
}

vdcp_command::~vdcp_command() = default;

// Ends the text with exactly one added newline if it has none; empty text is written as a bare
// newline. Without a logger, or with the level off, nothing happens.
void vdcp_command::log(int level, std::string const& text) const {
    if (!logger_ || !logger_->should_log(level)) return;
    if (!text.empty() && text.back() == '\n')
        logger_->write(level, text);
    else
        logger_->write(level, text + "\n");
}

// A key holds CMD-1 in its high byte and CMD-2 in its low byte, so 0x2024 is shown as 20 and 24. A
// command with two keys gets two groups, one after the other.
std::string vdcp_command::describe_keys() const {
    std::string out;
    for (std::uint16_t key : keys_)
        out += "<CMD-1: " + hex_byte(key >> 8) + ", CMD-2: " + hex_byte(key & 0xff) + ">";
    return out;
}

// The fallback for commands that override nothing. The sender still gets an ACK; that the command
// did nothing shows only in the session's status text and the not_supported bit.
std::string vdcp_command::reply(std::string const&) {
    std::string const text = "Received defined but unimplemented command with ids; " + describe_keys();
    log(20, text);
    log(95, "Returning ACK and setting the Not Supported bit.");
    if (session_) {
        session_->set_status(text);
        session_->set_bits(bits::not_supported);
    }
    return ack_reply;
}

// Drops the receive moment. Commands that don't depend on time override reply, while those that
// run elements override execute to pass the moment on.
std::string vdcp_command::execute(std::string const& data, schedule::moment const&) { return reply(data); }

// Answers before it returns: `done` is called on the spot with the result of execute, which by
// default comes from reply.
void vdcp_command::start(std::string const& data, schedule::moment const& received, reply_handler done) {
    done(execute(data, received));
}

// Reads the ID in the layout the session is set to, whichever key the command came in under. With
// variable lengths the first byte is a count: 3 followed by "ABCDEF" gives "ABC", and a count past
// the end gives what is there. Such IDs are not trimmed.
std::string vdcp_command::parse_id(std::string const& data) const {
    if (session_ && session_->variable_length_ids()) {
        if (data.empty()) return "";
        auto const length = static_cast<signed char>(data[0]);
        std::string rest = data.substr(1);
        // A count byte of 0x80 or more reads as negative here and stands for all the remaining
        // bytes. It is dealt with before the cast to an unsigned size below.
        if (length < 0) return rest;
        return rest.substr(0, static_cast<std::size_t>(length));
    }
    // The fixed layout: at most eight bytes, padded with blanks. "CLIP1" and three spaces gives
    // "CLIP1", and a field of blanks only gives an empty ID, which the cue commands refuse.
    std::string id = data.substr(0, 8);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!id.empty() && blank(id.back())) id.pop_back();
    std::size_t first = 0;
    while (first < id.size() && blank(id[first])) ++first;
    return id.substr(first);
}

// Turns the two element errors into a false result, with status text and id_not_found set on the
// session; other exceptions pass through. It changes neither the port state nor the stored IDs, so
// each caller decides what a failure does to them.
bool vdcp_command::try_run_element(std::string const& id, std::string const& action, schedule::moment const& when) {
    std::string text;
    try {
        session_->run_element(id, action, when);
        return true;
    } catch (invalid_element const&) {
        text = "Cannot play element id(" + id + ") since the element is not valid. Please check the element in the "
               "playlist.";
    } catch (element_collection_error const&) {
        text = "Cannot play element id(" + id + ") since it is not found. Please check the existence of the "
               "element in the playlist.";
    }
    log(20, text);
    session_->set_status(text);
    session_->set_bits(bits::id_not_found);
    return false;
}

// A sense request expects a frame rather than an ACK, so the answer is a frame without data. For
// 0x30 0x83 the bytes after the STX are 02 30 83 4d: the count, the two command bytes and the
// checksum.
std::string vdcp_command::unsupported_sense_reply(unsigned char cmd1, unsigned char cmd2) {
    std::string const text = "Received defined but unimplemented command with ids; " + describe_keys();
    session_->set_status(text);
    log(20, text);
    session_->set_bits(bits::not_supported);
    std::string const out = make_vdcp_frame(cmd1, cmd2, "");
    log(95, "Returning: " + hex_bytes(out));
    return out;
}

namespace {

// -- defaults -------------------------------------------------------------------

// A defined but unimplemented command.
class vdcp_unimplemented : public vdcp_command {
public:
    using vdcp_command::vdcp_command;
};

// A defined but unimplemented sense request: an empty reply frame.
class vdcp_unsupported_sense : public vdcp_command {
public:
    // The reply has command bytes of its own, apart from those of the request: the request 0x30
    // 0x03 is answered as 0x30 0x83.
    vdcp_unsupported_sense(vdcp_session& s, unsigned char cmd1, unsigned char cmd2, unsigned char reply1,
                           unsigned char reply2)
        : vdcp_command(s, cmd1, cmd2), reply1_(reply1), reply2_(reply2) {}
    std::string reply(std::string const&) override { return unsupported_sense_reply(reply1_, reply2_); }

private:
    unsigned char reply1_, reply2_;
};

// -- transport commands ---------------------------------------------------------

class vdcp_play : public vdcp_command {
public:
    // PLAY looks at the cue before the running element. With one element on air and another cued
    // it takes the cued one, where CONTINUE would resume the one on air.
    vdcp_play(vdcp_session& s) : vdcp_command(s, 0x10, 0x01) {}
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const&, schedule::moment const& when) override {
        vdcp_session& s = session();
        if (s.any(bits::cued)) {
            log(50, "PLAY received with id '" + s.cued_id + "'.");
            // If the take fails, current_id and the port state stay as they were, so an element
            // already on air is still the current one.
            if (try_run_element(s.cued_id, "take", when)) {
                s.current_id = s.cued_id;
                s.set_port_state(bits::playing);
            }
            // Runs after a failed take too, so a cue is good for one PLAY. It has to come after
            // cued_id has been copied to current_id.
            s.clear_cue();
        } else if (s.any(bits::playing | bits::still)) {
            log(50, "PLAY received with id '" + s.current_id + "'.");
            // The new cue isn't ready yet, so this PLAY acts on the element already on air. The
            // log line tells the operator why the expected element did not start.
            if (s.any(bits::cueing))
                log(30, "PLAY received before PLAY CUE completes (cueing_duration_seconds setting).  Run (continue) "
                        "on " + s.current_id + ".");
            if (try_run_element(s.current_id, "continue", when)) {
                s.set_port_state(bits::playing);
            } else {
                // The current element can no longer be run, so the port is reset instead of
                // reporting an element that later commands would fail on again.
                s.current_id.clear();
                s.set_port_state(0);
            }
        } else {
            std::string text = "Won't play as the system isn't in cued state.";
            // A pending timer means that the cue was accepted but has not completed. The early
            // PLAY is refused, not remembered, and has to be sent again.
            if (s.cue_timer().is_pending())
                text += " PLAY received before PLAY CUE completes (cueing_duration_seconds setting).";
            log(30, text);
            s.set_status(text);
            s.set_bits(bits::not_cued | bits::not_active);
        }
        log(95, "PLAY finished.");
        return ack_reply;
    }
};

class vdcp_stop : public vdcp_command {
public:
    vdcp_stop(vdcp_session& s) : vdcp_command(s, 0x10, 0x00) {}
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const&, schedule::moment const& when) override {
        vdcp_session& s = session();
        // Only records that there was nothing to stop. There is no return here; the branches below
        // make their own tests and the command still ends in an ACK.
        if (!s.any(0x3e)) {
            log(50, "STOP received.");
            std::string const text = "Not playing or recording, and hence no action is taken.";
            log(50, text);
            s.set_status(text);
            s.set_bits(bits::not_active);
        }
        if (s.any(bits::playing | bits::still)) {
            log(50, "STOP received with id '" + s.current_id + "'.");
            // The ID and port state are cleared only if "out" worked. After a failure the port
            // keeps its playing or still state, so another STOP tries the same element again.
            if (try_run_element(s.current_id, "out", when)) {
                s.current_id.clear();
                s.set_port_state(0);
            }
        } else if (s.any(bits::recording)) {
            // Recording is only a state of the session: no element is run here, so there is
            // nothing that can fail.
            log(50, "STOP received while the system is in recording state.");
            s.set_port_state(0);
            s.recording_id.clear();
            log(95, "Recording stopped.");
        }
        // Stands apart from the chain above, so that a single STOP can take the element on air out
        // and also drop a cue waiting behind it.
        if (s.any(bits::cueing | bits::cued)) s.clear_cue();
        log(95, "STOP finished.");
        return ack_reply;
    }
};

class vdcp_still : public vdcp_command {
public:
    vdcp_still(vdcp_session& s) : vdcp_command(s, 0x10, 0x04) {}
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const&, schedule::moment const& when) override {
        vdcp_session& s = session();
        log(50, "STILL received.");
        // A port that is already still comes here too, so a repeated STILL runs "pause" again.
        if (s.any(bits::playing | bits::still)) {
            if (try_run_element(s.current_id, "pause", when)) {
                s.set_port_state(bits::still);
            } else {
                s.current_id.clear();
                s.set_port_state(0);
            }
        } else if (s.any(bits::cued)) {
            // Shows the cued element without playing it. It becomes the current element in the
            // still state, so a following CONTINUE runs "continue" on it rather than "take".
            if (try_run_element(s.cued_id, "cue", when)) {
                s.current_id = s.cued_id;
                s.set_port_state(bits::still);
            } else {
                s.set_port_state(0);
            }
            // Done on success and on failure alike, and after cued_id has been read: the element
            // is now either the current one or given up.
            s.clear_cue();
        } else {
            std::string const text = "No element playing or cued, and hence nothing to STILL.";
            log(50, text);
            s.set_status(text);
            s.set_bits(bits::not_active | bits::not_cued);
        }
        log(95, "STILL finished.");
        return ack_reply;
    }
};

class vdcp_continue : public vdcp_command {
public:
    vdcp_continue(vdcp_session& s) : vdcp_command(s, 0x10, 0x06) {}
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const&, schedule::moment const& when) override {
        vdcp_session& s = session();
        log(50, "CONTINUE received.");
        // The running element comes before the cue, the reverse of PLAY. If something is playing
        // or still, a waiting cue is left untouched.
        if (s.any(bits::playing | bits::still)) {
            if (try_run_element(s.current_id, "continue", when)) {
                s.set_port_state(bits::playing);
            } else {
                s.current_id.clear();
                s.set_port_state(0);
            }
        } else if (s.any(bits::cued)) {
            // With only a cue, CONTINUE starts it as PLAY would. Unlike PLAY, it resets the port
            // state and current_id if the take fails.
            if (try_run_element(s.cued_id, "take", when)) {
                s.current_id = s.cued_id;
                s.set_port_state(bits::playing);
            } else {
                s.set_port_state(0);
                s.current_id.clear();
            }
            s.clear_cue();
        } else {
            std::string const text = "No element playing or cued, and hence nothing to CONTINUE.";
            log(50, text);
            s.set_status(text);
            s.set_bits(bits::not_cued | bits::not_active);
        }
        log(95, "CONTINUE finished.");
        return ack_reply;
    }
};

class vdcp_record : public vdcp_command {
public:
    vdcp_record(vdcp_session& s) : vdcp_command(s, 0x10, 0x02) {}
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const&, schedule::moment const& when) override {
        vdcp_session& s = session();
        log(50, "RECORD received with id '" + s.cued_id + "'");
        // Recording needs the cued state, which RECORD INIT sets directly. Without it only the
        // status and not_cued are set.
        if (s.any(bits::cued)) {
            if (s.any(bits::playing | bits::still)) {
                (void)try_run_element(s.current_id, "out", when);
                // The result of "out" is ignored: an element that can't be taken out does not hold
                // up the recording, though the helper has by then set id_not_found and its status
                // text.
                s.current_id.clear();
                s.set_port_state(0);
            }
            s.set_port_state(bits::recording);
            s.recording_id.clear();
        } else {
            std::string const text = "No el, and hence nothing to REC.";
            log(50, text);
            s.set_status(text);
            s.set_bits(bits::not_cued);
        }
        log(95, "RECORD finished.");
        return ack_reply;
    }
};

class vdcp_logging_ack : public vdcp_command {
public:
    // CMD-1 is fixed at 0x10. Only the pointer to the text is kept, so the text must outlive the
    // command; the table passes string literals.
    vdcp_logging_ack(vdcp_session& s, unsigned char cmd2, char const* text) : vdcp_command(s, 0x10, cmd2), text_(text) {}
    std::string reply(std::string const&) override {
        log(50, text_);
        return ack_reply;
    }

private:
    char const* text_;
};

// -- cue commands -----------------------------------------------------------------

class vdcp_play_cue : public vdcp_command {
public:
    // 0xA0 is 0x20 with the top bit set. Both codes lead to this one object and are handled alike.
    vdcp_play_cue(vdcp_session& s) : vdcp_command(s, 0x20, 0x24) { add_key(0xA0, 0x24); }
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const& data, schedule::moment const& when) override {
        vdcp_session& s = session();
        std::string const id = parse_id(data);
        log(50, "PLAY CUE received with id '" + id + "'");
        // An empty ID runs no element but still drops the earlier cue, so a later PLAY can't start
        // an element the sender meant to replace.
        if (id.empty()) {
            s.set_status("PLAY CUE id is empty");
            s.set_bits(bits::illegal_value);
            s.clear_cue();
        } else {
            std::string text;
            try {
                // The element is read first because this may throw. Only after it succeeds are the
                // ID stored and the timer started.
                s.run_element(id, "read", when);
                s.cued_id = id;
                // The cued state is not set at this point. Until the timer completes, PLAY finds
                // it pending and says so in its refusal.
                s.cue_timer().start();
            } catch (invalid_element const& e) {
                text = "Cannot PLAY CUE element id(" + id + ") since the element is not valid. Please check the "
                       "element under the element collection: " + e.what();
            } catch (element_collection_error const& e) {
                text = "Cannot PLAY CUE element id(" + id + ") since it is not found. Please check the element "
                       "collection under the handler setting: " + e.what();
            }
            // Text is filled in only by the handlers above, so it also serves as the failure flag.
            // A failed cue leaves no older cue in place.
            if (!text.empty()) {
                log(20, text);
                s.set_status(text);
                s.set_bits(bits::id_not_found);
                s.clear_cue();
            }
        }
        log(95, "PLAY CUE finished.");
        return ack_reply;
    }
};

class vdcp_cue_with_data : public vdcp_command {
public:
    vdcp_cue_with_data(vdcp_session& s) : vdcp_command(s, 0x20, 0x25) { add_key(0xA0, 0x25); }
    bool looks_up_ids() const override { return true; }
    std::string execute(std::string const& data, schedule::moment const& when) override {
        vdcp_session& s = session();
        std::string const id = parse_id(data);
        // Without both timecodes the cue is refused like an empty ID.
        bool const short_data = data.size() < 8;
        std::string start, duration;
        if (!short_data) {
            // The timecodes are counted from the end, so the length of the ID doesn't matter. In
            // 16 bytes of data the start is at 8 to 11 and the duration at 12 to 15; with a count
            // byte and a three-letter ID, 12 bytes in all, they begin at 4 and 8.
            start = bcd_bytes_to_text(data.substr(data.size() - 8, 4));
            duration = bcd_bytes_to_text(data.substr(data.size() - 4));
        }
        log(50, "CUE with data received with id '" + id + "'");
        if (id.empty() || short_data) {
            s.set_status(id.empty() ? "CUE WITH DATA id is empty"
                                    : "CUE WITH DATA requires 8 bytes of start and duration timecode");
            s.set_bits(bits::illegal_value);
            s.clear_cue();
        } else {
            std::string text;
            try {
                // The same "read" as in PLAY CUE, with start and duration passed as text. Here too
                // nothing is stored if it throws.
                s.run_element(id, "read", start, duration, when);
                s.cued_id = id;
                s.cue_timer().start();
            } catch (invalid_element const&) {
                text = "Cannot PLAY CUEDATA element id(" + id + ") since the element is not valid. Please check the "
                       "element under the element collection.";
            } catch (element_collection_error const&) {
                text = "Cannot PLAY CUEDATA element id(" + id + ") since it is not found. Please check the element "
                       "collection under the handler setting.";
            }
            if (!text.empty()) {
                log(20, text);
                s.set_status(text);
                s.set_bits(bits::id_not_found);
                s.clear_cue();
            }
        }
        log(95, "CUE with data finished.");
        return ack_reply;
    }
};

class vdcp_record_init : public vdcp_command {
public:
    // Prepares a recording without running an element or waiting for the cue timer, so RECORD may
    // follow at once.
    vdcp_record_init(vdcp_session& s) : vdcp_command(s, 0x20, 0x23) { add_key(0xA0, 0x23); }
    std::string reply(std::string const& data) override {
        vdcp_session& s = session();
        std::string const id = parse_id(data);
        std::size_t field = 8;
        if (s.variable_length_ids()) {
            auto const length = data.empty() ? 0 : static_cast<signed char>(data[0]);
            // Offset of the timecode behind the ID. A count of 5 puts it at 6, so at least 10
            // bytes are needed. A negative count puts it past the end of the data, and the size
            // check below then refuses the command.
            field = 1 + (length < 0 ? data.size() : static_cast<std::size_t>(length));
        }
        if (id.empty()) {
            log(50, "RECORD INIT of empty element does not initialize for recording.");
            s.set_bits(bits::illegal_value);
        } else if (data.size() < field + 4) {
            log(50, "RECORD INIT requires at least id_length + 5 bytes to include the timecode.");
            s.set_bits(bits::illegal_value);
        } else {
            // The timecode is only logged; nothing here stores it.
            log(50, "RECORD INIT received with id '" + id + "' and timecode '" + hex_bytes(data.substr(field, 4)));
            // Stops a timer that an earlier PLAY CUE may have started, before the state and ID are
            // set for the recording.
            s.cue_timer().cancel();
            s.set_cue_state(bits::cued);
            s.cued_id = id;
        }
        log(95, "RECORD INIT finished.");
        return ack_reply;
    }
};

class vdcp_delete_id : public vdcp_command {
public:
    vdcp_delete_id(vdcp_session& s) : vdcp_command(s, 0x20, 0x26) { add_key(0xA0, 0x26); }
    bool looks_up_ids() const override { return true; }
    std::string reply(std::string const& data) override {
        std::string const id = parse_id(data);
        log(50, "DELETE ID received with parameter '" + id + "'.");
        // The ID goes to the session unchecked, even if empty, and the sender gets an ACK whatever
        // comes of it.
        session().delete_id(id);
        log(95, "DELETE ID finished.");
        return ack_reply;
    }
};

// -- ports --------------------------------------------------------------------------

unsigned char port_of(std::string const& data) { return data.empty() ? 0 : static_cast<unsigned char>(data[0]); }

class vdcp_open_port : public vdcp_command {
public:
    vdcp_open_port(vdcp_session& s) : vdcp_command(s, 0x30, 0x01) {}
    std::string reply(std::string const& data) override {
        log(50, "OPEN PORT " + hex_bytes(data));
        // Data without a port byte means port 0. Opening a port that is already open changes
        // nothing.
        session().open_ports[port_of(data)] = 1;
        // Unlike the other port commands here, this one answers with a frame and no ACK. Its one
        // data byte is 1 in every case, and after the STX it reads 03 30 81 01 4e.
        std::string const out = make_vdcp_frame(0x30, 0x81, std::string(1, '\x01'));
        log(95, "OPEN PORT returning: " + hex_bytes(out));
        return out;
    }
};

class vdcp_select_port : public vdcp_command {
public:
    vdcp_select_port(vdcp_session& s) : vdcp_command(s, 0x20, 0x22) {}
    std::string reply(std::string const& data) override {
        log(50, "SELECT PORT " + hex_bytes(data));
        session().selected_port = port_of(data);
        log(95, "SELECT PORT finished.");
        return ack_reply;
    }
};

class vdcp_close_port : public vdcp_command {
public:
    vdcp_close_port(vdcp_session& s) : vdcp_command(s, 0x20, 0x21) {}
    std::string reply(std::string const& data) override {
        log(50, "CLOSE PORT " + hex_bytes(data));
        // Clears the entry that OPEN PORT sets. selected_port keeps its value even if it names
        // this port.
        session().open_ports[port_of(data)] = 0;
        log(95, "CLOSE PORT finished.");
        return ack_reply;
    }
};

} // namespace

// Writes the bytes from last to first, as the line sends the lowest timecode field first: 12 30 15
// 01 (hex) becomes "01:15:30:12". Each half byte is one decimal digit. Empty input gives empty
// text.
std::string bcd_bytes_to_text(std::string const& bytes) {
    std::string out;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        auto const b = static_cast<unsigned char>(bytes[i]);
        out += std::to_string(b >> 4) + std::to_string(b & 0x0f);
        // Index 0 is written last, so no colon follows it.
        if (i > 0) out += ':';
    }
    return out;
}

// Fills the table with commands that each keep a pointer to this session, and marks all ports
// closed first.
void vdcp_session::build_command_table() {
    open_ports.fill(0);
    vdcp_session& s = *this;
    auto add = [this](std::shared_ptr<vdcp_command> c) { register_command(std::move(c)); };
    auto unimplemented = [&](unsigned char c1, unsigned char c2, bool variable) {
        auto c = std::make_shared<vdcp_unimplemented>(s, c1, c2);
        // The form for variable-length IDs has the top bit of CMD-1 set: 0x20 becomes 0xA0. The
        // key is added before the command is registered, so that both are in place by then.
        if (variable) c->add_key(static_cast<unsigned char>(c1 | 0x80), c2);
        add(c);
    };
    // r1 and r2 are the command bytes of the empty reply. In the calls below r2 is the request's
    // CMD-2 with the top bit set, as 0x15 gives 0x95. The variable form gets the same reply.
    auto sense_default = [&](unsigned char c1, unsigned char c2, bool variable, unsigned char r1,
                             unsigned char r2) {
        auto c = std::make_shared<vdcp_unsupported_sense>(s, c1, c2, r1, r2);
        if (variable) c->add_key(static_cast<unsigned char>(c1 | 0x80), c2);
        add(c);
    };
    add(std::make_shared<vdcp_stop>(s));
    add(std::make_shared<vdcp_play>(s));
    add(std::make_shared<vdcp_play_cue>(s));
    add(make_next_command(s));
    add(make_system_status_command(s, force_extended_));
    add(make_id_list_command(s));
    add(make_id_request_command(s));
    add(std::make_shared<vdcp_record>(s));
    add(std::make_shared<vdcp_close_port>(s));
    add(std::make_shared<vdcp_select_port>(s));
    add(std::make_shared<vdcp_record_init>(s));
    add(std::make_shared<vdcp_delete_id>(s));
    add(std::make_shared<vdcp_open_port>(s));
    add(make_port_status_command(s, force_extended_));
    add(make_ids_added_list_command(s));
    add(make_ids_deleted_list_command(s));
    add(std::make_shared<vdcp_continue>(s));
    add(make_active_id_command(s));
    unimplemented(0x00, 0x0C, false); // LOCAL DISABLE
    unimplemented(0x00, 0x0D, false); // LOCAL ENABLE
    unimplemented(0x00, 0x14, true);  // DELETE FROM ARCHIVE
    unimplemented(0x00, 0x15, true);  // DELETE PROTECT ID
    unimplemented(0x00, 0x16, true);  // UNDELETE PROTECT ID
    unimplemented(0x10, 0x03, false); // FREEZE
    add(std::make_shared<vdcp_still>(s));
    unimplemented(0x10, 0x05, false); // STEP
    // JOG and VARIABLE PLAY are acknowledged without the not_supported bit that the unimplemented
    // commands set, so the sender sees no refusal.
    add(std::make_shared<vdcp_logging_ack>(s, 0x07, "JOG received"));
    add(std::make_shared<vdcp_logging_ack>(s, 0x08, "VARIABLE PLAY received"));
    unimplemented(0x10, 0x09, false); // UNFREEZE
    unimplemented(0x10, 0x0A, false); // EE MODE
    unimplemented(0x20, 0x1D, true);  // RENAME ID
    unimplemented(0x20, 0x1E, false); // PRESET STD TIME
    unimplemented(0x20, 0x1F, true);  // NEW COPY
    unimplemented(0x20, 0x20, false); // SORT MODE
    add(std::make_shared<vdcp_cue_with_data>(s));
    unimplemented(0x20, 0x27, true);  // GET FROM ARCHIVE
    unimplemented(0x20, 0x29, false); // CLEAR
    unimplemented(0x20, 0x2A, true);  // SEND TO ARCHIVE
    unimplemented(0x20, 0x2B, false); // PST TO SIGNAL FULL
    unimplemented(0x20, 0x2C, true);  // RECORD INIT WITH DATA
    unimplemented(0x20, 0x2D, false); // SELECT LOGICAL DRIVE
    unimplemented(0x20, 0x2E, true);  // SYSTEM DELETE ID
    // The codes are listed one by one because they have gaps: 0x36 and 0x3B to 0x40 are not among
    // them.
    for (unsigned char c2 : {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x37, 0x38, 0x39, 0x3A, 0x41, 0x42, 0x43})
        unimplemented(0x20, c2, false); // PRESET .. DISK PREROLL
    unimplemented(0x20, 0x50, true); // COPY FILE TO
    unimplemented(0x20, 0x51, true); // DELETE FILE FROM
    unimplemented(0x20, 0x52, true); // ABORT COPY FILE TO
    sense_default(0x30, 0x03, true, 0x30, 0x83); // LAST
    add(make_position_command(s));
    add(make_device_type_command(s));
    add(make_id_size_command(s));
    sense_default(0x30, 0x15, true, 0x30, 0x95);  // IDS ADDED TO ARCHIVE
    sense_default(0x30, 0x17, false, 0x30, 0x97); // COMPRESSION SETTINGS REQUEST
    sense_default(0x30, 0x25, false, 0x30, 0xA5); // MULTIPLE PORT STATUS
    unimplemented(0x50, 0x60, false);             // ABORT MACRO
    sense_default(0x50, 0x61, false, 0x50, 0xE1); // ACTIVE MACRO LIST
    sense_default(0x50, 0x62, false, 0x50, 0xE2); // MACRO STATUS
    // These have a variable form as well, which puts them under 0xD0 as well as 0x50.
    for (unsigned char c2 : {0x63, 0x64, 0x65, 0x66, 0x67})
        unimplemented(0x50, c2, true); // COPY FILE MACRO .. CLOSE ID FROM PLAY
}

// Counts command objects, not keys: PLAY CUE is stored under 0x20 0x24 and 0xA0 0x24 but counts
// once.
std::size_t vdcp_session::command_count() const {
    std::size_t n = 0;
    vdcp_command const* last = nullptr;
    std::vector<vdcp_command const*> seen;
    for (auto const& [key, c] : commands_) {
        (void)key;
        // A shortcut for neighbouring entries with the same command. The list of seen pointers is
        // still needed, since the two keys of a command need not be next to each other.
        if (c.get() == last) continue;
        bool found = false;
        for (auto* p : seen) found = found || p == c.get();
        if (!found) {
            seen.push_back(c.get());
            ++n;
        }
        last = c.get();
    }
    return n;
}

} // namespace tollary::plugin::vdcp
