#pragma once

// The MOS message builders: every gateway component that writes MOS text
// uses these. A builder knows the conversation (mosID, ncsID, the message
// id answered, the peer's protocol version) and writes whole `mos`
// documents. Every value is XML-escaped once, so ids echoed from a peer
// cannot break the document; only `mos_obj::data`, which is XML, is
// written as it stands.

#include <string>

namespace plexogateway {

struct mos_version {
    int major = 2;
    int minor = 6;
    int revision = 0;

    // The third number under its other name (major.minor.patch).
    int& patch() noexcept { return revision; }
    int patch() const noexcept { return revision; }

    // "2.8.1"-style text; anything but three whole integers gives 2.6.0.
    static mos_version parse(std::string const& text);
    std::string str() const;
    // True from 2.8.1 on, each number compared on its own.
    bool carries_message_id() const noexcept { return major >= 2 && minor >= 8 && revision >= 1; }
    bool operator==(mos_version const&) const = default;
};
using mos_protocol_version = mos_version;

class ro_list_all;
class mos_list_all;
class ext_list_all;
class capabilities;
class list_mach_info;
class mos_obj;

class mos_message {
public:
    mos_message(std::string mos_id, std::string ncs_id, mos_version version, std::string message_id = {});
    virtual ~mos_message();
    mos_message(mos_message const&) = default;
    mos_message& operator=(mos_message const&) = default;

    // The envelope around `body` (placeholder message id when empty, and
    // only for versions that carry one).
    std::string write_header(std::string const& body) const;

    ro_list_all make_ro_list_all() const;
    ext_list_all make_ext_list_all() const;
    capabilities make_capabilities() const;
    list_mach_info make_list_mach_info() const;
    mos_obj make_mos_obj() const;

    std::string mos_id;
    std::string ncs_id;
    std::string message_id;
    mos_version version;
};

class mosbuilder : public mos_message {
public:
    using mos_message::mos_message;

    std::string build_mos_ack(std::string const& obj_id, std::string const& obj_rev, std::string const& status,
                              std::string const& status_description) const;
    std::string build_push_mos_req_all() const;
    std::string build_ro_ack(std::string const& ro_id, std::string const& ro_status, std::string const& story_id,
                             std::string const& item_id, std::string const& obj_id, std::string const& status) const;
    std::string build_ro_req(std::string const& ro_id) const;
    std::string build_ro_release(std::string const& ro_id) const;
    std::string build_ro_req_all() const;
    std::string build_ro_item_stat(std::string const& ro_id, std::string const& story_id, std::string const& item_id,
                                   std::string const& obj_id, std::string const& item_channel,
                                   std::string const& status, std::string const& time) const;
    std::string build_mos_item_replace(std::string const& ro_id, std::string const& story_id,
                                       std::string const& item_id, std::string const& obj_id,
                                       std::string const& mos_id_value, std::string const& item_channel) const;
    std::string build_mos_list_all() const;
    std::string build_heartbeat() const;
    std::string build_ro_config_event(std::string const& ro_id, std::string const& old_ip,
                                      std::string const& new_ip) const;
    std::string build_ext_status(std::string const& ro_id, std::string const& ip, std::string const& status,
                                 std::string const& status_description, std::string const& channel_id) const;

    // Names used by the services plug-in and the connectors.
    capabilities build_capabilities() const;
    ro_list_all build_ro_list_all() const;
    ext_list_all build_ext_list_all() const;
};

// One running order of a roListAll (services plug-in's name for it).
struct ro_list_item {
    std::string ro_id, slug, ed_dur, ed_start, trigger, channel;
};

class ro_list_all : public mos_message {
public:
    using mos_message::mos_message;
    explicit ro_list_all(mos_message const& m) : mos_message(m) {}
    void add_running_order(std::string const& id, std::string const& slug, std::string const& channel,
                           std::string const& ed_start, std::string const& ed_dur, std::string const& trigger);
    void add(ro_list_item const& i) { add_running_order(i.ro_id, i.slug, i.channel, i.ed_start, i.ed_dur, i.trigger); }
    std::string to_text() const;
    std::string str() const { return to_text(); }
    std::string content;
};

// One rundown of an extListAll.
class rundown : public mos_message {
public:
    using mos_message::mos_message;
    explicit rundown(mos_message const& m) : mos_message(m) {}
    std::string item_text() const;
    std::string ro_id, ip, status;
    // Written as a statusDescription attribute after status when not empty.
    std::string status_description;
    bool ready_to_air = false;
};

class ext_list_all : public mos_message {
public:
    using mos_message::mos_message;
    explicit ext_list_all(mos_message const& m) : mos_message(m) {}
    void add_rundown(std::string const& ro_id, std::string const& ip, std::string const& status, bool ready_to_air);
    void add(rundown const& r) { add_rundown(r.ro_id, r.ip, r.status, r.ready_to_air); }
    std::string to_text() const;
    std::string build() const { return to_text(); }
    std::string content;
};

// An active newsroom system in a capabilities report.
struct active_ncs_entry {
    std::string id;
    std::string version;
};

class capabilities : public mos_message {
public:
    using mos_message::mos_message;
    explicit capabilities(mos_message const& m) : mos_message(m), build_ncs_subtree(true) {}
    void add_active_ncs(std::string const& id, std::string const& version_text);
    // An empty version text takes the builder's own.
    void add_active_ncs(active_ncs_entry const& e) {
        add_active_ncs(e.id, e.version.empty() ? version.str() : e.version);
    }
    std::string to_text() const;
    std::string str() const { return to_text(); }
    std::string content;
    bool build_ncs_subtree = true;
};

class list_mach_info : public mos_message {
public:
    using mos_message::mos_message;
    explicit list_mach_info(mos_message const& m)
        : mos_message(m), manufacturer("Morvane AG"), model("PlexoGateway") {}
    std::string to_text() const;
    std::string manufacturer;
    std::string model;
};

class mos_obj : public mos_message {
public:
    using mos_message::mos_message;
    explicit mos_obj(mos_message const& m) : mos_message(m) {}
    // The object's text; `wrapped` false leaves out the mosObj lines.
    // objTB is the time base when there is one and the duration is not
    // negative, else "0"; objDur the duration times the time base read as a
    // whole number, "1" when either is missing. A status other than 0, 1
    // and 2 is written empty.
    std::string object_text(bool wrapped = true) const;
    std::string to_text() const;
    std::string str() const { return to_text(); }

    std::string abstract, obj_id, slug, group;
    std::string time_base;
    bool has_data = false;
    bool has_template_info = false;
    float duration = -1;
    int status = 0;
    std::string created, description, continue_count, data;
    bool has_embedded_media = false;
    // `concept` is a keyword: concept_name.
    std::string pid, template_name, concept_name, lib_template, variant;
};

class mos_list_all : public mos_message {
public:
    using mos_message::mos_message;
    explicit mos_list_all(mos_message const& m) : mos_message(m) {}
    void add_object(mos_obj const& o);
    std::string to_text() const;
    std::string content;
};

// The roAck answering a message of these ids: its messageID echoed (the
// 2.8.1 envelope) when it has one, else the envelope without one.
std::string build_ro_ack_answer(std::string const& mos_id, std::string const& ncs_id, std::string const& message_id,
                                std::string const& ro_id, std::string const& ro_status);

// The NACK of a message the gateway cannot serve (what it read of it): a
// roAck answer with roStatus "NACK - <reason>" for a running-order message
// ("ro..." type) whose roID was read; empty where MOS has no NACK for it:
// no roID, another type, or an answer itself (roAck, roList, roListAll).
std::string build_refusal(std::string const& mos_id, std::string const& ncs_id, std::string const& message_id,
                          std::string const& message_type, std::string const& ro_id, std::string const& reason);

// The local time as "YYYY-MM-DDTHH:MM:SS".
std::string mos_local_time();

// One mosExternalMetadata block: the scope, the schema URI and the payload
// written as they are (the payload is XML).
std::string write_external_metadata(std::string const& scope, std::string const& schema, std::string const& payload);

// The file name of a path as the newsroom systems write them: the part
// after the last "\" or "/" ("." when the text ends in one; the empty text
// stays empty).
std::string media_file_name(std::string const& path);

} // namespace plexogateway
