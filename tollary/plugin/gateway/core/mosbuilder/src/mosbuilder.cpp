/*
 * Writes MOS documents as text by joining strings, without building a tree. Small helpers escape
 * single values, the builder methods and list classes assemble a body from them, and
 * write_header() puts the envelope with the ids around it. List classes gather finished XML in
 * their content as entries are added and wrap it only in to_text(). The protocol version decides
 * whether a message id is written and which form the machine info and object list take. Only the
 * search for embedded media parses XML, and it needs the configuration's document and its lock.
 */
#include "plexogateway/mosbuilder.hpp"

#include <ctime>
#include <exception>

#include "kerrow/xml/escape.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/gateway.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace plexogateway {

namespace {

// Takes raw text: passing a value that is already escaped would escape it a second time.
std::string x(std::string const& v) { return kerrow::xml_escape_text(v); }

// Only the value is escaped; the name is written as it stands, and the callers here pass literals.
std::string element(char const* name, std::string const& value) {
    return std::string("<") + name + ">" + x(value) + "</" + name + ">";
}

// The maker's domain of the external-metadata schema URIs.
constexpr char const* schema_domain = "http://plexogateway.tollary.local";

std::string metadata_block(char const* scope, char const* path, std::string const& payload) {
    return write_external_metadata(scope, std::string(schema_domain) + path, payload);
}

} // namespace

// Nothing is escaped here, so values inside the payload must be escaped before the call. The
// payload should end in a newline, because the closing tag follows it directly.
std::string write_external_metadata(std::string const& scope, std::string const& schema, std::string const& payload) {
    return "<mosExternalMetadata>\n<mosScope>" + scope + "</mosScope>\n<mosSchema>" + schema +
           "</mosSchema>\n<mosPayload>\n" + payload + "</mosPayload>\n</mosExternalMetadata>\n";
}

std::string media_file_name(std::string const& path) {
    if (path.empty()) return {};
    std::size_t const sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return path;
    // "clips/" gives ".", whereas "clips/a.mov" gives "a.mov".
    if (sep + 1 == path.size()) return ".";
    return path.substr(sep + 1);
}

// For "2.8.1" the dots are at 1 and 3, which gives the parts "2", "8" and "1". All three are read
// into locals first, so a bad part leaves the whole default rather than a mix of both.
mos_version mos_version::parse(std::string const& text) {
    mos_version v;
    auto const first = text.find('.');
    if (first == std::string::npos) return v;
    auto const second = text.find('.', first + 1);
    if (second == std::string::npos) return v;
    int a = 0, b = 0, c = 0;
    if (!to_int32(text.substr(0, first), a) || !to_int32(text.substr(first + 1, second - first - 1), b) ||
        !to_int32(text.substr(second + 1), c))
        return v;
    return {a, b, c};
}

std::string mos_version::str() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::string mos_local_time() {
    std::time_t const now = std::time(nullptr);
    std::tm t{};
    // Fills a local struct instead of the C library's shared one, so threads can call this at the
    // same time.
    localtime_r(&now, &t);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; January is written 01.
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

mos_message::mos_message(std::string mos_id_, std::string ncs_id_, mos_version version_, std::string message_id_)
    : mos_id(std::move(mos_id_)), ncs_id(std::move(ncs_id_)), message_id(std::move(message_id_)),
      version(version_) {}

mos_message::~mos_message() = default;

// The body goes in unescaped, so callers must hand over finished XML.
std::string mos_message::write_header(std::string const& body) const {
    std::string out = "<mos>\n" + element("mosID", mos_id) + "\n" + element("ncsID", ncs_id) + "\n";
    // A version below 2.8.1 such as 2.6.0 drops the message id even when one is set. From 2.8.1 on
    // an empty id becomes the placeholder, so the element is there in either case.
    if (version.carries_message_id())
        out += message_id.empty() ? std::string("<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>\n")
                                  : element("messageID", message_id) + "\n";
    return out + body + "\n</mos>\n";
}

// Each of these copies the ids and the version into the new object; later changes to this one do
// not reach it.
ro_list_all mos_message::make_ro_list_all() const { return ro_list_all(*this); }
ext_list_all mos_message::make_ext_list_all() const { return ext_list_all(*this); }
capabilities mos_message::make_capabilities() const { return capabilities(*this); }
list_mach_info mos_message::make_list_mach_info() const { return list_mach_info(*this); }
mos_obj mos_message::make_mos_obj() const { return mos_obj(*this); }

std::string mosbuilder::build_mos_ack(std::string const& obj_id, std::string const& obj_rev,
                                      std::string const& status, std::string const& status_description) const {
    // An empty revision is written as "1", while the other values are written even when empty.
    return write_header("  <mosAck>\n" + element("objID", obj_id) + "\n" +
                        element("objRev", obj_rev.empty() ? std::string("1") : obj_rev) + "\n" +
                        element("status", status) + "\n" + element("statusDescription", status_description) +
                        "\n</mosAck>\n");
}

std::string mosbuilder::build_push_mos_req_all() const {
    return write_header("<pushMosReqAll><pause>0</pause></pushMosReqAll>\n");
}

std::string mosbuilder::build_ro_ack(std::string const& ro_id, std::string const& ro_status,
                                     std::string const& story_id, std::string const& item_id,
                                     std::string const& obj_id, std::string const& status) const {
    std::string body = "<roAck>";
    // An empty value leaves its element out altogether. With only roID and roStatus given, the
    // body holds just those two.
    auto opt = [&](char const* name, std::string const& v) {
        if (!v.empty()) body += element(name, v) + "\n";
    };
    opt("roID", ro_id);
    opt("roStatus", ro_status);
    opt("storyID", story_id);
    opt("itemID", item_id);
    opt("objID", obj_id);
    opt("status", status);
    return write_header(body + "</roAck>\n");
}

std::string build_ro_ack_answer(std::string const& mos_id, std::string const& ncs_id, std::string const& message_id,
                                std::string const& ro_id, std::string const& ro_status) {
    // 2.8.1 is the lowest version whose envelope carries an id, so it is chosen only when there is
    // one to echo. With an empty id it would write the placeholder instead, so the default 2.6.0
    // is used.
    mos_version const version = message_id.empty() ? mos_version{} : mos_version{2, 8, 1};
    return mosbuilder(mos_id, ncs_id, version, message_id).build_ro_ack(ro_id, ro_status, "", "", "", "");
}

std::string build_refusal(std::string const& mos_id, std::string const& ncs_id, std::string const& message_id,
                          std::string const& message_type, std::string const& ro_id, std::string const& reason) {
    // These types also begin with "ro", so they must be ruled out by name; otherwise an answer
    // would itself be answered.
    bool const answer = message_type == "roAck" || message_type == "roList" || message_type == "roListAll";
    // The empty result means there is nothing to send, so callers have to test for it. "roCreate"
    // with a roID is refused with a roAck, "mosObj" gets nothing.
    if (ro_id.empty() || answer || !message_type.starts_with("ro")) return {};
    return build_ro_ack_answer(mos_id, ncs_id, message_id, ro_id, "NACK - " + reason);
}

std::string mosbuilder::build_ro_req(std::string const& ro_id) const {
    return write_header("<roReq>\n" + element("roID", ro_id) + "\n</roReq>\n");
}

std::string mosbuilder::build_ro_release(std::string const& ro_id) const {
    return write_header("<mosGateway>\n<roRelease>\n" + element("roID", ro_id) + "\n</roRelease>\n</mosGateway>\n");
}

std::string mosbuilder::build_ro_req_all() const { return write_header("<roReqAll>\n</roReqAll>\n"); }

std::string mosbuilder::build_ro_item_stat(std::string const& ro_id, std::string const& story_id,
                                           std::string const& item_id, std::string const& obj_id,
                                           std::string const& item_channel, std::string const& status,
                                           std::string const& time) const {
    return write_header("<roItemStat>\n" + element("roID", ro_id) + "\n" + element("storyID", story_id) + "\n" +
                        element("itemID", item_id) + "\n" + element("objID", obj_id) + "\n" +
                        element("itemChannel", item_channel) + "\n" + element("status", status) + "\n" +
                        element("time", time) + "\n</roItemStat>\n");
}

std::string mosbuilder::build_mos_item_replace(std::string const& ro_id, std::string const& story_id,
                                               std::string const& item_id, std::string const& obj_id,
                                               std::string const& mos_id_value,
                                               std::string const& item_channel) const {
    // The mosID inside the item comes from the caller and may differ from the one in the envelope.
    return write_header("<mosItemReplace>\n" + element("roID", ro_id) + "\n" + element("storyID", story_id) +
                        "\n<item>\n" + element("itemID", item_id) + "\n" + element("objID", obj_id) + "\n" +
                        element("mosID", mos_id_value) + "\n" + element("itemChannel", item_channel) +
                        "\n</item>\n</mosItemReplace>\n");
}

std::string mosbuilder::build_mos_list_all() const { return write_header("<mosListAll>\n</mosListAll>\n"); }

std::string mosbuilder::build_heartbeat() const {
    // The time holds only digits, "-", "T" and ":", so it needs no escaping.
    return write_header("<heartbeat>\n<time>" + mos_local_time() + "</time>\n</heartbeat>\n");
}

std::string mosbuilder::build_ro_config_event(std::string const& ro_id, std::string const& old_ip,
                                              std::string const& new_ip) const {
    return write_header("<mosGateway>\n<roConfigEvent roID=\"" + x(ro_id) + "\" oldIP=\"" + x(old_ip) +
                        "\" newIP=\"" + x(new_ip) + "\"></roConfigEvent>\n</mosGateway>\n");
}

std::string mosbuilder::build_ext_status(std::string const& ro_id, std::string const& ip, std::string const& status,
                                         std::string const& status_description,
                                         std::string const& channel_id) const {
    std::string body = "<mosGateway>\n<extStatus>\n<rundown roID=\"" + x(ro_id) + "\" ip=\"" + x(ip) + "\"";
    // Only the channel is optional; status and statusDescription are written even when empty.
    if (!channel_id.empty()) body += " channelID=\"" + x(channel_id) + "\"";
    body += " status=\"" + x(status) + "\" statusDescription=\"" + x(status_description) +
            "\"></rundown>\n</extStatus>\n</mosGateway>\n";
    return write_header(body);
}

// The cast passes just the envelope part, ids and version, which is all these constructors take.
capabilities mosbuilder::build_capabilities() const { return capabilities(static_cast<mos_message const&>(*this)); }
ro_list_all mosbuilder::build_ro_list_all() const { return ro_list_all(static_cast<mos_message const&>(*this)); }
ext_list_all mosbuilder::build_ext_list_all() const { return ext_list_all(static_cast<mos_message const&>(*this)); }

void ro_list_all::add_running_order(std::string const& id, std::string const& slug, std::string const& channel,
                                    std::string const& ed_start, std::string const& ed_dur,
                                    std::string const& trigger) {
    // Running orders follow one another flat, with no element around each, so the order of the
    // fields and the repeated roID are what separate them. The values are escaped here, and
    // to_text() adds the content unchanged.
    content += element("roID", id) + element("roSlug", slug) + element("roChannel", channel) +
               element("roEdStart", ed_start) + element("roEdDur", ed_dur) + element("roTrigger", trigger) + "\n";
}

std::string ro_list_all::to_text() const { return write_header("<roListAll>" + content + "\n</roListAll>"); }

std::string rundown::item_text() const {
    return "<rundown roID=\"" + x(ro_id) + "\" ip=\"" + x(ip) + "\" status=\"" + x(status) + "\"" +
           (status_description.empty() ? std::string() : " statusDescription=\"" + x(status_description) + "\"") +
           " ready_to_air=\"" +
           (ready_to_air ? "true" : "false") + "\"></rundown>";
}

void ext_list_all::add_rundown(std::string const& ro_id, std::string const& ip, std::string const& status,
                               bool ready_to_air) {
    // Serves only to format the entry: item_text() writes the one element, and the envelope copied
    // from this list is not used.
    rundown r(*this);
    r.ro_id = ro_id;
    r.ip = ip;
    r.status = status;
    r.ready_to_air = ready_to_air;
    content += r.item_text() + "\n";
}

std::string ext_list_all::to_text() const {
    return write_header("<mosGateway><extListAll>" + content + "</extListAll></mosGateway>");
}

void capabilities::add_active_ncs(std::string const& id, std::string const& version_text) {
    content += "<active_ncs id=\"" + x(id) + "\"";
    // An empty version leaves the attribute out. The overload taking an active_ncs_entry puts the
    // builder's own version in first, so only a direct call gets here with an empty one.
    if (!version_text.empty()) content += " mos_version=\"" + x(version_text) + "\"";
    content += "></active_ncs>\n";
}

std::string capabilities::to_text() const {
    return write_header(std::string("<mosGateway>\n<capabilities build_ncs_subtree=\"") +
                        (build_ncs_subtree ? "yes" : "no") + "\">" + content + "</capabilities>\n</mosGateway>\n");
}

std::string list_mach_info::to_text() const {
    // Read once, so that time and opTime always agree.
    std::string const now = mos_local_time();
    std::string body = "<listMachInfo>\n" + element("manufacturer", manufacturer) + "\n" + element("model", model) +
                       "\n<hwRev></hwRev>\n<swRev>22764</swRev>\n<DOM></DOM>\n<SN></SN>\n" + element("ID", mos_id) +
                       "\n<time>" + now + "</time>\n<opTime>" + now + "</opTime>\n<mosRev>" + version.str() +
                       "</mosRev>\n";
    // The version picks the form of the profile report: 2.8.1 writes single elements for profiles
    // 0 to 6, 2.8.2 and 2.8.3 add profile 7, and 2.8.4 writes the supportedProfiles list. The
    // answers are the same in both forms, so a change to one must be made in the other.
    if (version.major < 2 || version.minor < 8 || version.revision < 4) {
        body += "<mosProfile0>YES</mosProfile0>\n<mosProfile1>YES</mosProfile1>\n<mosProfile2>YES</mosProfile2>\n"
                "<mosProfile3>YES</mosProfile3>\n<mosProfile4>YES</mosProfile4>\n<mosProfile5>NO</mosProfile5>\n"
                "<mosProfile6>YES</mosProfile6>\n";
        if (version.major > 1 && version.minor > 7 && version.revision > 1) body += "<mosProfile7>NO</mosProfile7>\n";
    } else {
        body += "<supportedProfiles deviceType=\"MOS\">\n";
        // The index is the profile number, so 5 and 7 are the ones answered NO; the loop bound
        // must match the length of this array.
        char const* const answers[] = {"YES", "YES", "YES", "YES", "YES", "NO", "YES", "NO"};
        for (int i = 0; i < 8; ++i)
            body += "<mosProfile number=\"" + std::to_string(i) + "\">" + answers[i] + "</mosProfile>\n";
        body += "</supportedProfiles>\n";
    }
    return write_header(body + "</listMachInfo>\n");
}

// The blocks are written in a fixed order: ids and times, status, the metadata blocks, then the
// template fields. Each part ends in a newline, so mos_list_all can join objects without adding
// anything between them.
std::string mos_obj::object_text(bool wrapped) const {
    std::string out;
    if (wrapped) out += "<mosObj>\n";
    out += element("objID", obj_id) + "\n" + element("objSlug", slug) + "\n" + element("mosAbstract", abstract) + "\n";
    if (!group.empty()) out += element("objGroup", group) + "\n";
    // A negative duration, the default, means there is none.
    std::string const tb = (!time_base.empty() && duration >= 0) ? x(time_base) : std::string("0");
    std::string dur = "1";
    if (duration >= 0) {
        int base = 0;
        // The product is cut, not rounded: time base "25" and duration 10.5 give 262.5, written as
        // 262. A time base that is not a whole number keeps "1" here, although objTB still shows
        // its text.
        if (to_int32(time_base, base)) dur = std::to_string(static_cast<long long>(static_cast<float>(base) * duration));
    }
    out += "<objType>QUENBY</objType>\n<objTB>" + tb + "</objTB><objDur>" + dur + "</objDur><objRev>1</objRev>\n";
    char const* const states[] = {"NEW", "UPDATED", "DELETED"};
    // The range test comes before the lookup, because status is a plain int and indexes a
    // three-entry array.
    out += std::string(" <status>") + (status >= 0 && status <= 2 ? states[status] : "") +
           "</status><objAir></objAir>\n<createdBy>QUENBY</createdBy>\n" + element("created", created) +
           "\n<changedBy></changedBy>\n<changed></changed>\n" + element("description", description) + "\n";
    if (!continue_count.empty())
        out += metadata_block("PLAYLIST", "/mosObj/continueCount", element("continueCount", continue_count) + "\n");
    // has_data alone decides whether the block appears; with empty data it holds a bare entry
    // element. The data is already XML and goes in unescaped, since escaping would turn its tags
    // into text.
    if (has_data)
        out += metadata_block("OBJECT", "/mosObj/data",
                              "<data>\n" + (data.empty() ? std::string("<entry name=\"data\"></entry>\n")
                                                         : "  " + data + "\n") +
                                  "</data>\n");
    // Does not depend on has_data: the media names are read from data even when the block above
    // was left out.
    if (has_embedded_media && !data.empty()) {
        std::string media;
        // Without a configuration or its document there is nothing to parse with, so the object is
        // written without a media block.
        if (auto cfg = configurationmgr::get()) {
            tollary::trevo::document doc = cfg->get_document();
            if (doc) {
                // Taken before the parse and declared outside the try block, so the parsed nodes
                // are released while the lock is still held, also when an exception leaves the
                // block.
                tollary::trevo::document_lock lock(doc);
                try {
                    tollary::trevo::node e = tollary::trevo::treeutil::xml_to_element(doc, data);
                    if (e) {
                        for (tollary::trevo::node_impl* c : e->children()) {
                            auto kids = c->children();
                            // Only a child whose first child has the type "dif" names a medium.
                            // The empty test must come first, as front() on an empty list is
                            // undefined.
                            if (kids.empty() || kids.front()->get_attribute("type") != "dif") continue;
                            // The text of that first child is a path, of which only the file name
                            // is kept: "clips\a.mov" is listed as "a.mov". An empty text adds no
                            // entry.
                            std::string const name = media_file_name(
                                tollary::trevo::treeutil::simple_flatten(tollary::trevo::node(kids.front())));
                            if (!name.empty()) media += "<media type=\"video\">" + x(name) + "</media>\n";
                        }
                    }
                } catch (std::exception const&) {
                    // Not well-formed: no media block.
                }
            }
        }
        // No names found, or a failed parse, leaves the whole block out instead of writing an
        // empty one.
        if (!media.empty())
            out += metadata_block("PLAYLIST", "/mosObj/mediaContent",
                                  "<objects embedded_in_quenby_element=\"yes\">\n" + media + "</objects>\n");
    }
    if (has_template_info)
        out += element("pid", pid) + "\n" + element("templateName", template_name) + "\n" +
               element("concept", concept_name) + "\n" + element("variant", variant) + "\n" +
               element("libTemplate", lib_template) + "\n";
    if (wrapped) out += "</mosObj>\n";
    return out;
}

std::string mos_obj::to_text() const { return write_header(object_text(true)); }

void mos_list_all::add_object(mos_obj const& o) {
    // The list's own version decides, not the object's: at 2.8.1 each object gets its mosObj
    // lines, at 2.6.0 the fields are written bare. The text is made at this moment, so later
    // changes to the object do not show in the list.
    content += o.object_text(!(version.major < 2 || version.minor < 8));
}

std::string mos_list_all::to_text() const { return write_header("<mosListAll>\n" + content + "</mosListAll>\n"); }

} // namespace plexogateway
