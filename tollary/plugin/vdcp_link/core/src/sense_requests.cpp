/*
 * Answers the automation's questions about status, IDs, durations and device type with complete
 * reply frames. Factories at the end make the commands; start decides whether reply runs at once
 * or only after the session has compared its IDs with the collection, and reply builds the body
 * from the request data and the session. The status bits, the ID lists, the paging position and
 * the ID form live in the shared vdcp_session. Some replies change that state: port status clears
 * the error bits it reports and a list page moves the position on, so the order of requests
 * matters.
 */
#include "vdcp_core/sense_requests.hpp"

#include <cctype>

#include "element_library/asset_entry.hpp"
#include "element_library/errors.hpp"
#include "timecode/conversions.hpp"
#include "timecode/errors.hpp"
#include "vdcp_core/frame.hpp"

namespace tollary::plugin::vdcp {

namespace {

namespace bits = status_bits;

// Highest bit first, so 0x05 reads 00000101.
std::string bitmap_text(unsigned char b) {
    std::string out;
    for (int i = 7; i >= 0; --i) out += (b >> i) & 1 ? '1' : '0';
    return out;
}

// Empty data counts as 0, which for a bitmap asks for no group at all. The cast keeps bytes from
// 0x80 up from turning negative.
unsigned char first_byte(std::string const& data) { return data.empty() ? 0 : static_cast<unsigned char>(data[0]); }

// The form is read from the session when the reply is built, not from the request, so a reply made
// after a switch of form already uses the new one. The two status requests do not use this and
// answer with 0x30 in either form.
unsigned char reply_cmd1(vdcp_session const& s) { return s.variable_length_ids() ? 0xB0 : 0x30; }

// A status request whose second group (the IDs' change bits, the ID
// count) needs the collection's ids answers after a detection.
class status_request : public vdcp_command {
public:
    using vdcp_command::vdcp_command;
    // Without bit 0x02 the answer comes at once from what the session already holds, and no
    // reading of the collection starts.
    void start(std::string const& data, schedule::moment const&, reply_handler done) override {
        if (!(first_byte(data) & 0x02)) return done(reply(data));
        // The reading keeps long IDs in the variable form only.
        if (force()) session().set_variable_length_ids(true);
        // The data is copied because the reply may be built after this call has returned; the
        // command is held by its bare pointer, so it must outlive the detection. If the reading
        // fails, reply is not called and done gets an empty string.
        session().answer_after_detection(std::move(done), [this, data] { return reply(data); });
    }
};

// The reply echoes the bitmap and then carries the groups it asks for, lowest bit first. Bits 0x40
// and 0x20 are no groups of their own: they lengthen the change group and the error group, and do
// nothing without them. Bitmap 0x07 gives 1 + 2 + 1 + 3 = 7 data bytes, 0x7F gives 13.
class vdcp_port_status_request : public status_request {
public:
    vdcp_port_status_request(vdcp_session& s, bool force) : status_request(s, 0x30, 0x05, force) {}
    // After the detection when the change group is asked for.
    std::string reply(std::string const& data) override {
        vdcp_session& s = session();
        unsigned char const bitmap = first_byte(data);
        log(95, "PORT STATUS REQUEST received with parameter " + bitmap_text(bitmap));
        // Repeated here because start switches the form only when the change group is asked for.
        if (force()) s.set_variable_length_ids(true);
        std::string groups;
        if (bitmap & 0x01) {
            // One copy of the word serves all the tests, and several bits may be set together:
            // playing with another element cued gives 0x84.
            std::uint32_t const w = s.status_word();
            unsigned char state = 0;
            if (w & bits::idle) state |= 0x01;
            if (w & bits::cueing) state |= 0x02;
            if (w & bits::playing) state |= 0x04;
            if (w & bits::still) state |= 0x08;
            if (w & bits::jog) state |= 0x10;
            if (w & bits::cued) state |= 0x80;
            groups += static_cast<char>(state);
            groups += static_cast<char>(s.selected_port);
        }
        if (bitmap & 0x02) {
            // Only reported here, not cleared: the bits go when their list has been paged out or a
            // new ID LIST starts. Both set give 0x06.
            unsigned char change = 0;
            if (s.any(bits::ids_added)) change |= 0x02;
            if (s.any(bits::ids_deleted)) change |= 0x04;
            groups += static_cast<char>(change);
            if (bitmap & 0x40) groups += '\0';
        }
        if (bitmap & 0x04) {
            unsigned char a = 0, b = 0, c = 0;
            if (s.any(bits::not_supported)) a |= 0x80;
            if (s.any(bits::illegal_value)) b |= 0x01;
            if (s.any(bits::id_not_found)) b |= 0x02;
            if (s.any(bits::not_cued)) c |= 0x02;
            if (s.any(bits::not_active)) c |= 0x10;
            // No status bit but the port itself, so this flag comes back in each error group until
            // a port is selected. An unknown ID with no port selected gives the bytes 00 02 80.
            if (s.selected_port == 0) c |= 0x80;
            groups += static_cast<char>(a);
            groups += static_cast<char>(b);
            groups += static_cast<char>(c);
            // Must follow the tests above. Each error is reported once, and a request without bit
            // 0x04 leaves the bits for a later one.
            s.clear_error_bits();
            if (bitmap & 0x20) groups += std::string(3, '\0');
        }
        if (bitmap & 0x08) groups += '\x02';
        if (bitmap & 0x10) groups += '\0';
        std::string const out = make_vdcp_frame(0x30, 0x85, std::string(1, static_cast<char>(bitmap)) + groups);
        log(95, "PORT STATUS REQUEST returning: " + hex_bytes(out));
        return out;
    }
};

// Built like the port status, bitmap first and then the groups, but only the ID count comes from
// the session; the other groups are constant bytes. Bit 0x40 widens the first group from 8 to 12
// bytes and the count from 2 to 4.
class vdcp_syst_status_request : public status_request {
public:
    vdcp_syst_status_request(vdcp_session& s, bool force) : status_request(s, 0x30, 0x10, force) {}
    // After the detection when the ID count is asked for.
    std::string reply(std::string const& data) override {
        vdcp_session& s = session();
        unsigned char const bitmap = first_byte(data);
        log(95, "SYSTEM STATUS REQUEST received with parameter " + bitmap_text(bitmap));
        if (force()) s.set_variable_length_ids(true);
        bool const wide = bitmap & 0x40;
        std::string groups;
        if (bitmap & 0x01) groups += std::string(wide ? 12 : 8, '\0');
        if (bitmap & 0x02) {
            // The narrow form sends the low 16 bits only. 70000 IDs (0x11170) go out as 00 01 11
            // 70 in the wide form and as 11 70, which reads 4464, in the narrow one.
            auto const count = static_cast<std::uint32_t>(s.id_count());
            if (wide) {
                groups += static_cast<char>((count >> 24) & 0xff);
                groups += static_cast<char>((count >> 16) & 0xff);
            }
            groups += static_cast<char>((count >> 8) & 0xff);
            groups += static_cast<char>(count & 0xff);
        }
        if (bitmap & 0x04) groups += '\0';
        if (bitmap & 0x08) groups += std::string(2, '\0');
        if (bitmap & 0x10) groups += std::string(4, '\0');
        if (bitmap & 0x20) groups += '\x32';
        std::string const out = make_vdcp_frame(0x30, 0x90, std::string(1, static_cast<char>(bitmap)) + groups);
        log(95, "SYSTEM STATUS REQUEST returning: " + hex_bytes(out));
        return out;
    }
};

class vdcp_active_id_request : public vdcp_command {
public:
    // Both first command bytes lead to the same command.
    explicit vdcp_active_id_request(vdcp_session& s) : vdcp_command(s, 0x30, 0x07) { add_key(0xB0, 0x07); }
    std::string reply(std::string const&) override {
        vdcp_session& s = session();
        log(95, "ACTIVE ID REQUEST received.");
        bool const variable = s.variable_length_ids();
        std::string field;
        // The order is the priority: while one element plays and the next is cueing or cued, the
        // cued ID is the one reported. With nothing active the fixed form sends 8 zero bytes and
        // the variable form an empty field.
        if (s.any(bits::cueing | bits::cued))
            field = s.format_id(s.cued_id);
        else if (s.any(bits::playing | bits::still))
            field = s.format_id(s.current_id);
        else if (s.any(bits::recording))
            field = s.format_id(s.recording_id);
        else if (!variable)
            field = std::string(8, '\0');
        // The fixed form has room for 8 bytes only.
        if (!variable) field.resize(8, ' ');
        // The flag is tested with its own mask, apart from the tests that chose the ID, and
        // precedes the ID in the body.
        char const active = s.any(0x36) ? '\x01' : '\0';
        std::string const out = make_vdcp_frame(reply_cmd1(s), 0x87, std::string(1, active) + field);
        log(95, "ACTIVE ID REQUEST returning: " + hex_bytes(out));
        return out;
    }
};

class vdcp_id_request : public vdcp_command {
public:
    explicit vdcp_id_request(vdcp_session& s) : vdcp_command(s, 0x30, 0x16) { add_key(0xB0, 0x16); }
    bool looks_up_ids() const override { return true; }
    std::string reply(std::string const& data) override {
        vdcp_session& s = session();
        std::string const id = parse_id(data);
        log(50, "ID REQUEST received with parameter " + id + " (" + hex_bytes(data) + ").");
        // Only the first byte carries the answer, 1 for a known ID; the other two stay zero.
        std::string body(3, '\0');
        if (s.contains(id)) body[0] = '\x01';
        std::string const out = make_vdcp_frame(reply_cmd1(s), 0x96, body);
        log(95, "ID REQUEST returning: " + hex_bytes(out));
        return out;
    }
};

class vdcp_id_size_request : public vdcp_command {
public:
    explicit vdcp_id_size_request(vdcp_session& s) : vdcp_command(s, 0x30, 0x14) { add_key(0xB0, 0x14); }
    bool looks_up_ids() const override { return true; }
    std::string reply(std::string const& data) override {
        vdcp_session& s = session();
        std::string const id = parse_id(data);
        log(50, "ID SIZE REQUEST received with ID: " + id + " (" + hex_bytes(id) + ").");
        std::string size = timecode_bytes(s, s.duration_timecode(id));
        // The fallback for each failure: an ID the session refuses, a duration that is not eleven
        // characters long, or one with non-digits. The explicit length is needed because the
        // literal begins with a zero byte and would otherwise give an empty string.
        if (size.size() != 4) size = std::string("\x00\x00\x00\x0a", 4);
        std::string const out = make_vdcp_frame(reply_cmd1(s), 0x94, size);
        log(95, "ID SIZE REQUEST returning: " + hex_bytes(out));
        return out;
    }
};

class vdcp_position_request : public vdcp_command {
public:
    explicit vdcp_position_request(vdcp_session& s) : vdcp_command(s, 0x30, 0x06) {}
    std::string reply(std::string const& data) override {
        // Signed for the log line only, where empty data and the byte 0xFF both show as -1. The
        // reply echoes the byte itself, or 0 for empty data, followed by four zero bytes.
        int const shown = data.empty() ? -1 : static_cast<signed char>(data[0]);
        log(95, "POSITION REQUEST received : " + std::to_string(shown));
        std::string body(5, '\0');
        body[0] = static_cast<char>(first_byte(data));
        std::string const out = make_vdcp_frame(0x30, 0x86, body);
        log(95, "POSITION REQUEST returning: " + hex_bytes(out));
        return out;
    }
};

class vdcp_device_type_request : public vdcp_command {
public:
    explicit vdcp_device_type_request(vdcp_session& s) : vdcp_command(s, 0x30, 0x08) {}
    std::string reply(std::string const&) override {
        static std::string const device_type = "Morvane:QOR";
        log(50, "Device Type requested.");
        std::string const out = make_vdcp_frame(0x30, 0x88, device_type);
        log(95, "Device Type returning: " + hex_bytes(out));
        return out;
    }
};

// ID LIST, NEXT, IDS ADDED LIST and IDS DELETED LIST: one page each.
class vdcp_list_request : public vdcp_command {
public:
    enum kind_type { whole, next, added, deleted };
    // cmd2 is kept because the reply needs it again with 0x80 added: 0x11 answers as 0x91, 0x02 as
    // 0x82.
    vdcp_list_request(vdcp_session& s, kind_type kind, unsigned char cmd2)
        : vdcp_command(s, 0x30, cmd2), kind_(kind), cmd2_(cmd2) {
        add_key(0xB0, cmd2);
    }
    void start(std::string const& data, schedule::moment const&, reply_handler done) override {
        switch (kind_) {
        case whole: log(50, "ID LIST requested. "); break;
        // NEXT starts no detection: it goes on from the position that the earlier list request and
        // its pages left behind.
        case next: log(50, "NEXT received."); return done(reply(data));
        case added: log(50, "IDS ADDED LIST requested"); break;
        case deleted: log(50, "IDS DELETED LIST requested"); break;
        }
        session().answer_after_detection(std::move(done), [this, data] { return reply(data); });
    }
    // A list's first page after the detection; NEXT's page.
    std::string reply(std::string const&) override {
        // The start call chooses what next_id_chunk pages through, so it must come first; NEXT
        // skips it and keeps the current choice. With 25 IDs short enough for ten to a page, ID
        // LIST returns ten and the count 15, then NEXT gives ten and 5, five and 0, and after that
        // a bare zero count.
        vdcp_session& s = session();
        char const* name = "NEXT";
        switch (kind_) {
        case whole:
            s.start_id_list();
            name = "ID LIST";
            break;
        case next: break;
        case added:
            s.start_ids_added_list();
            name = "IDS ADDED LIST";
            break;
        case deleted:
            s.start_ids_deleted_list();
            name = "IDS DELETED LIST";
            break;
        }
        std::string const page = s.next_id_chunk();
        // The first two bytes are the count of IDs left, which next_id_chunk puts before the IDs
        // even on an empty page.
        if (kind_ == whole) log(95, "ID list to return: " + page.substr(2));
        std::string const out = make_vdcp_frame(reply_cmd1(s), static_cast<unsigned char>(cmd2_ | 0x80), page);
        log(95, std::string(name) + " returning: " + hex_bytes(out));
        return out;
    }

private:
    kind_type kind_;
    unsigned char cmd2_;
};

} // namespace

// Falls back step by step: an ID that check_id refuses gives an empty text, an element without
// asset XML its plain duration property, and XML that cannot be parsed a timecode counted at 25
// frames per second.
std::string vdcp_session::duration_timecode(std::string const& id) {
    if (!check_id(id)) return "";
    std::string const property = element_property(id, "duration");
    std::string const xml = asset_xml(id);
    if (xml.empty()) return property;
    double rate = 25;
    try {
        auto const entry = util::asset_entry::parse_asset_entry(xml, false, logger_.get());
        rate = entry->default_media(util::asset_entry::fallback_media()).frame_rate;
    } catch (util::asset_entry::parse_asset_error const& e) {
        log(30, std::string("Found invalid asset_xml whild building timecode: ") + e.what() +
                    ". Use default rate (25 fps). \n");
        rate = 25;
    }
    try {
        return timecode::make_timecode(timecode::make_location(property, rate));
    } catch (std::exception const& e) {
        // Also the timecode library's refusal of a rate it cannot count in.
        log(20, std::string("While building timecode: ") + e.what() + "\n");
        // The raw property may not have the form of a timecode; timecode_bytes then returns
        // nothing and the ID size reply uses its fallback.
        return property;
    }
}

// Packs the four digit pairs as plain binary numbers: "00:01:30:12" becomes 00 01 1e 0c. The
// separators are not checked. A wrong length returns empty without a word, while a non-digit also
// sets the session's status and is logged.
std::string timecode_bytes(vdcp_session& s, std::string const& text) {
    if (text.size() != 11) return "";
    std::string out;
    for (std::size_t at : {0u, 3u, 6u, 9u}) {
        char const a = text[at], b = text[at + 1];
        // isdigit is undefined for negative values, hence the casts.
        if (!std::isdigit(static_cast<unsigned char>(a)) || !std::isdigit(static_cast<unsigned char>(b))) {
            std::string const message = "Duration value, " + text + ", is incorrect.";
            s.set_status(message);
            if (s.logger() && s.logger()->should_log(20)) s.logger()->write(20, message + "\n");
            return "";
        }
        out += static_cast<char>((a - '0') * 10 + (b - '0'));
    }
    return out;
}

// The caller picks force; with it, a request also switches the session to variable-length IDs.
std::shared_ptr<vdcp_command> make_port_status_command(vdcp_session& s, bool force) {
    return std::make_shared<vdcp_port_status_request>(s, force);
}
std::shared_ptr<vdcp_command> make_system_status_command(vdcp_session& s, bool force) {
    return std::make_shared<vdcp_syst_status_request>(s, force);
}
std::shared_ptr<vdcp_command> make_active_id_command(vdcp_session& s) {
    return std::make_shared<vdcp_active_id_request>(s);
}
std::shared_ptr<vdcp_command> make_id_request_command(vdcp_session& s) { return std::make_shared<vdcp_id_request>(s); }
std::shared_ptr<vdcp_command> make_id_size_command(vdcp_session& s) {
    return std::make_shared<vdcp_id_size_request>(s);
}
std::shared_ptr<vdcp_command> make_position_command(vdcp_session& s) {
    return std::make_shared<vdcp_position_request>(s);
}
std::shared_ptr<vdcp_command> make_device_type_command(vdcp_session& s) {
    return std::make_shared<vdcp_device_type_request>(s);
}
// The four list commands share one class, so the kind and the command byte given here must belong
// together: the kind picks the list, the byte only labels the reply.
std::shared_ptr<vdcp_command> make_id_list_command(vdcp_session& s) {
    return std::make_shared<vdcp_list_request>(s, vdcp_list_request::whole, 0x11);
}
std::shared_ptr<vdcp_command> make_next_command(vdcp_session& s) {
    return std::make_shared<vdcp_list_request>(s, vdcp_list_request::next, 0x02);
}
std::shared_ptr<vdcp_command> make_ids_added_list_command(vdcp_session& s) {
    return std::make_shared<vdcp_list_request>(s, vdcp_list_request::added, 0x18);
}
std::shared_ptr<vdcp_command> make_ids_deleted_list_command(vdcp_session& s) {
    return std::make_shared<vdcp_list_request>(s, vdcp_list_request::deleted, 0x19);
}

} // namespace tollary::plugin::vdcp
