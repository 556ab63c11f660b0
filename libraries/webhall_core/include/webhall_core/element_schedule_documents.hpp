#pragma once

// The pieces the element-schedule resources are made of: their paths below
// the mount point and the schedule document as served, which points at the
// profile command that scheduled it.

#include "webhall_core/element_schedule_manager.hpp"

#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::webhall {

struct element_schedule_path {
    std::string profile;
    std::string id;
    bool resource = false; // ".../resource": the schedule document itself
};

// "/PROFILE/ID" or "/PROFILE/ID/resource", parts as they arrive (not
// percent-decoded); else bad_request_error "The URL is not recognized as an
// element-schedule resource.".
element_schedule_path parse_element_schedule_path(std::string const& path);

// BASE/profiles/PROFILE-ENTRY-NAME/COMMAND.
kerrow::net::URI profile_command_uri(kerrow::net::URI const& base, trevo::node const& profile,
                                     std::string const& command);
kerrow::net::URI profile_command_uri(kerrow::net::URI const& base, std::string const& profile_name,
                                     std::string const& command);

// The document with its element-schedule "profile-command" child (if any)
// replaced by one, last, whose "src" is the URI; in the root's own prefix.
// Indented by tabs. std::runtime_error when the text is no XML document.
std::string with_profile_command(std::string const& uri, std::string const& document, bool omit_declaration);

// The stored document as served, pointing at BASE/profiles/P/COMMAND.
void write_element_schedule_document(kerrow::xml::xml_ostream_base& out, trevo::node const& profile,
                                     kerrow::net::URI const& base, schedule_info const& info, bool omit_declaration);

// The schedule's Atom entry: self BASE/element_schedules/P/ID, edit-media
// that followed by "/resource", the document as content.
void write_element_schedule_entry(kerrow::xml::xml_ostream_base& out, trevo::node const& profile,
                                  kerrow::net::URI const& base, std::string const& id, schedule_info const& info,
                                  bool in_feed);
// The same for the profile of that entry name (a name taken earlier: a feed
// written in pieces).
void write_element_schedule_entry(kerrow::xml::xml_ostream_base& out, std::string const& profile_name,
                                  kerrow::net::URI const& base, std::string const& id, schedule_info const& info,
                                  bool in_feed);

} // namespace tollary::plugin::webhall
