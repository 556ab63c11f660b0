#pragma once

// A payload's field texts as an element takes them, worked out apart from
// the tree (where the payload was parsed, off the engine's loop), so that
// applying the payload under the document lock places them instead of
// working them out: the text write_field_text writes for each field, and
// the part of the automatic description that text gives. The same texts as
// worked out in the tree: a field's text of megabytes is parsed and scanned
// here, not there.

#include <map>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "morflib/morflib.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class payload_texts {
public:
    payload_texts() = default;
    // Every field of the payload, by its joined path (join_field_path).
    payload_texts(morflib::payload const& payload, std::shared_ptr<kerrow::logger_base> const& logger);

    // write_field_text's text of the field `key` for `media_kind`; null
    // when it is not worked out here (the "video" kind's).
    std::string const* field_text(std::string const& key, std::string const& media_kind) const;
    // The description part (description_part) of the field entry `key`
    // when the texts that update_auto_description reads of it are exactly
    // the field's text; else null.
    std::string const* description_part(std::string const& key, trevo::node_impl const& entry) const;

private:
    struct texts {
        std::string text;
        std::string part;
    };
    std::map<std::string, texts> fields_;
};

} // namespace tollary::plugin
