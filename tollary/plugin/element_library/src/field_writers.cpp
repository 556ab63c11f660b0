/*
 * Writes the values of morflib fields into trevo entries, choosing the form by the definition's
 * type and media type. write_field sends lists to write_list_field, which calls it again for each
 * field of a row, and everything else to write_value_field. Values that do not fit their declared
 * type are logged and mostly written as plain text, so a bad field does not stop the others. Atom
 * asset entries are reduced to the reference a renderer entry needs. field_text and the functions
 * built on it work without a definition, from the field and a media kind.
 */
#include "element_library/field_writers.hpp"

#include <sstream>

#include "element_library/asset_entry_pruning.hpp"
#include "kerrow/net/mime_type.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_builder {

namespace ae = util::asset_entry;
using kerrow::http::media_range;
using kerrow::http::mime_type;

namespace {

void log_line(std::shared_ptr<kerrow::logger_base> const& logger, std::string const& text) {
    if (logger) logger->log(30, text);
}

bool parsed(std::string const& text, mime_type& out) { return kerrow::http::parse_mime_type(text, out); }

// A content type that cannot be parsed matches no range.
bool content_is(ae::asset_entry const& entry, media_range const& range) {
    mime_type t;
    return parsed(entry.content_type, t) && range.match(t);
}

// Prints each top-level node in raw format, so no indentation or line breaks are added to the
// stored value.
std::string serialised(pugi::xml_document const& doc) {
    std::ostringstream os;
    for (auto n : doc.children()) n.print(os, "", pugi::format_raw);
    return os.str();
}

// Falls back to the pruned text's input when pruning refuses it.
std::string pruned_or_kept(std::string const& text, std::shared_ptr<kerrow::logger_base> const& logger) {
    try {
        return util::asset_entry_pruning::prune_asset_entry_xml(text);
    } catch (util::asset_entry_pruning::asset_entry_pruning_error const& e) {
        log_line(logger, std::string("Prunning of tree failed: ") + e.what() + "\n");
        return text;
    }
}

// The field's content comes before the definition's default; with neither, the entry is left
// untouched. The field may be null.
void plain_write(morflib::field const* f, morflib::fielddef const& d, trevo::node const& e) {
    if (f && f->has_content()) trevo::treeutil::set_simple_text(e, f->get_value());
    else if (d.has_default_content()) trevo::treeutil::set_simple_text(e, d.get_default_value());
}

// Stores "true" as "1" and "false" as "0". A missing value becomes "0" with a warning, and any
// other text, even "1", is written as it stands with a warning.
void boolean_write(morflib::field const* f, morflib::fielddef const& d, trevo::node const& e,
                   std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string value;
    if (f && f->has_content()) value = f->get_value();
    else if (d.has_default_content()) value = d.get_default_value();
    else {
        log_field_warning(d, "Missing value", logger);
        trevo::treeutil::set_simple_text(e, "0");
        return;
    }
    if (value == "false") trevo::treeutil::set_simple_text(e, "0");
    else if (value == "true") trevo::treeutil::set_simple_text(e, "1");
    else {
        log_field_warning(d, "Unexpected value", logger);
        trevo::treeutil::set_simple_text(e, value);
    }
}

void xml_write(morflib::field const* f, morflib::fielddef const& d, trevo::node const& e, mime_type const& type,
               std::shared_ptr<kerrow::logger_base> const& logger) {
    auto doc = std::make_shared<pugi::xml_document>();
    if (f && f->has_content()) {
        // A field with content but empty values leaves the document empty, which then takes the
        // plain route below.
        if (!f->get_xml_value().empty() || !f->get_value().empty()) morflib::get_xml_document_for_field(*f, *doc);
    } else {
        if (!d.has_default_content()) return;
        morflib::get_default_xml_document_for_fielddef(d, *doc);
    }
    pugi::xml_node first = doc->first_child();
    if (!first) return plain_write(f, d, e);
    if (first.type() != pugi::node_element) {
        log_field_warning(d, "Expected foreign XML value", logger);
        return plain_write(f, d, e);
    }
    // A single root element is required; a fragment such as two sibling elements is stored from
    // the field's plain value instead.
    if (first.next_sibling()) {
        log_field_warning(d, "Expected just one foreign XML root element; XML fragments not allowed", logger);
        return plain_write(f, d, e);
    }
    // XML that is not Atom needs no interpretation and is stored as serialised.
    if (!media_range("application", "atom+xml").match(type)) {
        trevo::treeutil::set_simple_text(e, serialised(*doc));
        return;
    }
    try {
        auto entry = ae::read_entry_document(doc, logger.get());
        auto asset = [](char const* media) {
            return media_range("application", "atom+xml", {{"type", "entry"}, {"media", media}});
        };
        std::string text;
        // The media parameter of the declared type picks the kind of asset, not the content of the
        // entry.
        if (asset("audio").match(type)) text = audio_asset_reference(*entry);
        else if (asset("image").match(type)) text = image_asset_reference(*entry);
        else if (asset("video").match(type)) text = video_asset_reference(*entry, logger);
        else {
            log_field_warning(d, "Atom content not recognized", logger);
            text = serialised(*doc);
        }
        trevo::treeutil::set_simple_text(e, text);
    } catch (ae::parse_asset_error const& error) {
        log_field_warning(d, std::string("while parsing asset: ") + error.what(), logger);
        // An entry that cannot be read as an asset is kept whole, so its content is not lost.
        trevo::treeutil::set_simple_text(e, serialised(*doc));
    }
}

std::string reference(ae::asset_entry const& entry, char const* own_subtype, char const* type) {
    if (content_is(entry, media_range("application", own_subtype))) return entry.content_text;
    if (content_is(entry, media_range(type, "*"))) return entry.content_source;
    return {};
}

} // namespace

// Joins the steps with dots: {"a", "b"} becomes "a.b", and an empty path an empty string.
std::string join_field_path(field_path const& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) out += (i ? "." : "") + path[i];
    return out;
}

morflib::fielddef const* find_fielddef_by_path(morflib::model const& model, field_path const& path) {
    if (path.empty()) return nullptr;
    morflib::fielddef const* def = model.get_fielddef_by_name(path.front());
    // Stops at the first step without a definition, so a partly valid path gives null just as an
    // unknown one does.
    for (std::size_t i = 1; def && i < path.size(); ++i) def = def->get_subfielddef_by_name(path[i]);
    return def;
}

void log_field_warning(morflib::fielddef const& def, std::string const& text,
                       std::shared_ptr<kerrow::logger_base> const& logger) {
    log_line(logger, "Field '" + def.get_name() + "': " + text + "\n");
}

void write_field(morflib::field const* field, morflib::fielddef const& def, trevo::node const& entry,
                 std::shared_ptr<kerrow::logger_base> const& logger) {
    if (def.get_type() == morflib::fielddef_type::listdef) write_list_field(field, def, entry, logger);
    else write_value_field(field, def, entry, logger);
}

// Picks the writer by the definition's media type. The "+xml" suffix is tested first; a type that
// is neither that nor text/plain is written as plain text with a warning, and "application/xml" is
// among these because its subtype lacks the plus sign.
void write_value_field(morflib::field const* f, morflib::fielddef const& d, trevo::node const& e,
                       std::shared_ptr<kerrow::logger_base> const& logger) {
    mime_type type;
    if (!parsed(d.get_mediatype(), type)) {
        log_field_warning(d, "bad mime type", logger);
        return plain_write(f, d, e);
    }
    std::string const& sub = type.subtype();
    // The length test has to come first, as the subtraction would wrap for a shorter subtype. For
    // "atom+xml" the comparison starts at position 4.
    if (sub.size() >= 4 && sub.compare(sub.size() - 4, 4, "+xml") == 0) return xml_write(f, d, e, type, logger);
    if (media_range("text", "plain").match(type)) {
        if (d.get_xsdtype() == "boolean") return boolean_write(f, d, e, logger);
        return plain_write(f, d, e);
    }
    log_field_warning(d, "Unknown media type", logger);
    plain_write(f, d, e);
}

// Replaces the entry's content with a tree of xml, entry, and one element per row; each element
// holds an entry named "data" with one entry per field, named by its dotted path. Only fields
// found in the row are visited, so one the row lacks gets no entry. With neither content nor a
// default, the old children are already gone and the entry stays empty.
void write_list_field(morflib::field const* f, morflib::fielddef const& d, trevo::node const& e,
                      std::shared_ptr<kerrow::logger_base> const& logger) {
    morflib::model const& schema = d.get_list_schema();
    trevo::treeutil::remove_all_children(e);
    // In a nested list the entry has not been inserted into a tree yet, so the document is taken
    // from the node itself.
    trevo::document doc = e->get_document();
    trevo::node xml = doc->create_element("xml");
    trevo::node inner = doc->create_element("entry");
    xml->insert_before(inner, trevo::node());

    // Points into the field or the definition without copying, so both must stay unchanged during
    // the loop.
    std::vector<morflib::payload> const* rows;
    if (f && f->has_content()) rows = &f->get_list_payloads();
    else if (d.has_default_content()) rows = &d.get_default_list_payloads();
    else {
        log_line(logger, "Missing needed default list for field '" + d.get_name() + "'\n");
        return;
    }
    for (morflib::payload const& row : *rows) {
        trevo::node element = doc->create_element("element");
        trevo::node data = doc->create_element("entry");
        for (field_path_iterator it(row); !it.done(); it.next()) {
            morflib::fielddef const* def = find_fielddef_by_path(schema, it.path());
            if (!def) {
                log_line(logger, "No definition for field '" + d.get_name() + "'\n");
                continue;
            }
            if (def->get_type() == morflib::fielddef_type::none) continue;
            trevo::node field_entry = doc->create_element("entry");
            field_entry->set_attribute("name", join_field_path(it.path()));
            // Recurses for a list inside a list, with the sub-definition found in this list's
            // schema.
            write_field(&it.field(), *def, field_entry, logger);
            data->insert_before(field_entry, trevo::node());
        }
        data->set_attribute("name", "data");
        element->insert_before(data, trevo::node());
        inner->insert_before(element, trevo::node());
    }
    e->insert_before(xml, trevo::node());
}

bool is_image_asset(ae::asset_entry const& entry) {
    return content_is(entry, media_range("application", "vnd.morvane.plexo.image")) ||
           content_is(entry, media_range("image", "*"));
}

std::string image_asset_reference(ae::asset_entry const& entry) {
    return reference(entry, "vnd.morvane.plexo.image", "image");
}

std::string audio_asset_reference(ae::asset_entry const& entry) {
    return reference(entry, "vnd.morvane.plexo.audio", "audio");
}

std::string video_asset_reference(ae::asset_entry& entry, std::shared_ptr<kerrow::logger_base> const& logger) {
    if (content_is(entry, media_range("application", "vnd.morvane.plexo.video"))) return entry.content_text;
    if (entry.media == "video") return pruned_or_kept(entry.xml_text(), logger);
    if (content_is(entry, media_range("video", "*"))) return entry.content_source;
    return {};
}

std::string field_text(morflib::field const& field, std::string const& media_kind,
                       std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string text;
    if (field.get_type() == morflib::fielddef_type::xml_value) {
        pugi::xml_document doc;
        morflib::get_xml_document_for_field(field, doc);
        std::ostringstream os;
        doc.print(os, "  ", pugi::format_indent);
        text = os.str();
    } else {
        text = field.get_value();
    }
    if (media_kind == "video") text = pruned_or_kept(text, logger);
    return text;
}

// Any text is tried as an asset entry, but only image assets are replaced by their reference;
// audio and video entries keep their text.
std::string text_to_write(morflib::field const& field, std::string const& media_kind,
                          std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string text = field_text(field, media_kind, logger);
    try {
        auto asset = ae::parse_asset_entry(text, true, logger.get());
        // is_image_asset tests the same two ranges as image_asset_reference, so the latter's empty
        // result for foreign content cannot arise here.
        if (is_image_asset(*asset)) text = image_asset_reference(*asset);
    } catch (ae::parse_asset_error const&) {
    }
    return text;
}

void write_field_text(morflib::field const& field, std::string const& media_kind, trevo::node const& entry,
                      std::shared_ptr<kerrow::logger_base> const& logger) {
    trevo::treeutil::set_simple_text(entry, text_to_write(field, media_kind, logger));
}

} // namespace tollary::plugin::element_builder
