#pragma once

// The task record: one newsroom message element and the read-only view of
// it that every message handler uses. A message is an element whose
// attribute `cmd` names the message and whose `instance` (else
// `device_name`) names the device; its fields are child entries holding
// their value as text, its list values the children of the entry `data`.

#include <string>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

class dmtask : public kerrow::body {
public:
    explicit dmtask(trevo::node message) : message_(std::move(message)) {}

    trevo::node const& message_element() const noexcept { return message_; }

    // The text of the child entry of that name; empty when there is none.
    // An existing field without text is given an empty text (the tree's
    // acquire_text), so reading may add a text node.
    std::string field(std::string const& name) const;

    std::string drive() const { return field("drive"); }
    std::string directory() const { return field("directory"); }
    std::string playlist_id() const { return field("playlist_id"); }
    std::string playlist_name() const { return field("playlist_name"); }
    std::string story_id() const { return field("story_id"); }
    std::string prev_story_id() const { return field("prev_story_id"); }
    std::string story_name() const { return field("story_name"); }
    std::string field_text() const { return field("field_text"); }
    std::string event_id() const { return field("event_id"); }
    std::string channel() const { return field("channel"); }
    std::string prev_event_id() const { return field("prev_event_id"); }
    std::string callup_code() const { return field("callup_code"); }
    std::string event_name() const { return field("event_name"); }
    std::string template_id() const { return field("template_id"); }

    // True for video: false exactly when the field `device_type` is "cg".
    bool device_type() const { return field("device_type") != "cg"; }
    // `instance`, else `device_name`; empty when both are.
    std::string device_name() const;
    std::string command_name() const;
    // The texts of the element children of the entry `data`, in order
    // (each read like a field); empty without that entry.
    std::vector<std::string> data() const;
    // The first element child whose `cmd` equals the text; null for none.
    trevo::node child_with_command(std::string const& command) const;
    // The message as indented XML.
    std::string as_xml() const;

private:
    trevo::node message_;
};

// -- tagged field text ------------------------------------------------------
// A story's field text holds values as "<f id=ID>value<...": the value runs
// from right after the tag (matched byte for byte, unquoted id, no blank
// before ">") to the next "<"; a missing tag, or no "<" after it, gives
// the empty text. Values are neither trimmed nor unescaped.
std::string tagged_field(std::string const& id, std::string const& text);
// tagged_field, retried with the id in ASCII upper case when it gave the
// empty text.
std::string tagged_field_any_case(std::string const& id, std::string const& text);
// The page number ("page-number") and air date ("air-date") of a field text.
std::pair<std::string, std::string> page_and_air_date(std::string const& text);

} // namespace tollary::plugin::shapewright
