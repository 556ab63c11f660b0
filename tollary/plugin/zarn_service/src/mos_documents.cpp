#include "zarn_service/mos_documents.hpp"

#include "zarn_feed/csv.hpp"
#include "zarn_feed/xpath.hpp"

#include <sstream>

namespace tollary::plugin::quenby {

namespace xp = tollary::plugin::util::xpath;

std::vector<std::string> split_object_ids(std::string const& text) {
    std::vector<std::string> ids;
    // The list ends at its first line break: one right at the start (a body
    // of only a line break) ends it before any field.
    if (text.empty() || text.front() == '\n' || text.front() == '\r') return ids;
    std::istringstream in(text);
    std::string field;
    for (;;) {
        read_csv_field(in, field);
        ids.push_back(field);
        if (!in) break;
        expect_csv_comma(in);
        if (!in) break;
    }
    return ids;
}

std::string find_request_object_id(pugi::xml_document const& request) {
    auto objid = xp::child_step(xp::child_step(xp::child_step(xp::query(xp::node_context(request)), "mos"),
                                               "mosReqObj"),
                                "objID");
    return xp::first_text(objid);
}

namespace {

void add_text_element(pugi::xml_node parent, char const* name, std::string const& text) {
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// A text node even when empty, so the per-connection texts can be set.
void insert_text_element_before(pugi::xml_node parent, char const* name, pugi::xml_node before) {
    parent.insert_child_before(name, before).append_child(pugi::node_pcdata);
}

} // namespace

pugi::xml_node start_mos_document(pugi::xml_document& doc, std::string const& mos_id, std::string const& ncs_id,
                                  plexogateway::mos_version const& version, std::string const& message_id) {
    pugi::xml_node mos = doc.append_child("mos");
    add_text_element(mos, "mosID", mos_id);
    add_text_element(mos, "ncsID", ncs_id);
    if (version.carries_message_id()) add_text_element(mos, "messageID", message_id.empty() ? inject_message_id : message_id);
    return mos;
}

pugi::xml_parse_result append_parsed(pugi::xml_node parent, std::string_view text) {
    return parent.append_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
}

std::string write_raw(pugi::xml_document const& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

std::optional<std::string> build_object_reply(std::string const& mos_id, std::string const& ncs_id,
                                              plexogateway::mos_version const& version,
                                              std::string const& message_id, std::string_view object_text,
                                              std::string& error) {
    pugi::xml_document doc;
    pugi::xml_node mos = start_mos_document(doc, mos_id, ncs_id, version, message_id);
    pugi::xml_parse_result const parsed = append_parsed(mos, object_text);
    if (!parsed) {
        error = std::string("While parsing document: ") + parsed.description();
        return std::nullopt;
    }
    return write_raw(doc);
}

bool build_change_document(pugi::xml_document& doc, changelog_entry const& entry, std::string_view object_text,
                           std::string& error) {
    doc.reset();
    pugi::xml_node mos = doc.append_child("mos");
    switch (entry.operation) {
    case operation_insert:
    case operation_update: {
        pugi::xml_parse_result const parsed = append_parsed(mos, object_text);
        if (!parsed) {
            error = std::string("While parsing MOS XML: ") + parsed.description();
            return false;
        }
        pugi::xml_node object = mos.child("mosObj");
        if (!object) {
            error = "While parsing MOS XML: no mosObj node";
            return false;
        }
        pugi::xml_node status = object.child("status");
        if (!status) {
            error = "While parsing MOS XML: no status node";
            return false;
        }
        status.text().set(entry.operation == operation_insert ? "NEW" : "UPDATED");
        break;
    }
    case operation_delete: {
        pugi::xml_node object = mos.append_child("mosObj");
        add_text_element(object, "objID", entry.quenbydbid);
        object.append_child("objSlug");
        add_text_element(object, "objType", "STILL");
        add_text_element(object, "objTB", "50");
        add_text_element(object, "objRev", "1");
        add_text_element(object, "objDur", "1");
        add_text_element(object, "status", "DELETED");
        add_text_element(object, "objAir", "NOTREADY");
        object.append_child("createdBy");
        add_text_element(object, "created", "2000-01-01T00:00:00Z");
        object.append_child("changedBy");
        add_text_element(object, "changed", "2000-01-01T00:00:00Z");
        object.append_child("description");
        break;
    }
    default: error = "Unknown changelog operation"; return false;
    }
    pugi::xml_node object = mos.child("mosObj");
    insert_text_element_before(mos, "mosID", object);
    insert_text_element_before(mos, "ncsID", object);
    return true;
}

std::string write_change_for(pugi::xml_document& doc, std::string const& mos_id, std::string const& ncs_id,
                             plexogateway::mos_version const& version) {
    pugi::xml_node mos = doc.child("mos");
    mos.child("mosID").first_child().set_value(mos_id.c_str());
    mos.child("ncsID").first_child().set_value(ncs_id.c_str());
    pugi::xml_node message_id;
    if (version.carries_message_id()) {
        message_id = mos.insert_child_before("messageID", mos.child("mosObj"));
        message_id.append_child(pugi::node_pcdata).set_value(inject_message_id);
    }
    std::string text = write_raw(doc);
    if (message_id) mos.remove_child(message_id);
    return text;
}

} // namespace tollary::plugin::quenby
