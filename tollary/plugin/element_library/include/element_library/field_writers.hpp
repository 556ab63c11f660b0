#pragma once

// Payload field values written into an element's data entries under their
// template definitions: text by XSD type, foreign XML, references to Atom
// asset entries, and list fields with their rows; and the depth-first walk
// over nested fields with the dotted path that names a field's entry.
// Problems of single values are level-30 warnings with a fall-back.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "element_library/asset_entry.hpp"
#include "kerrow/log/logger.hpp"
#include "morflib/morflib.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::element_builder {

// The names of a field and its enclosing fields, outermost first.
using field_path = std::vector<std::string>;

// "a.b.c".
std::string join_field_path(field_path const& path);
// Null as soon as one name has no definition.
morflib::fielddef const* find_fielddef_by_path(morflib::model const& model, field_path const& path);

// A null field stands for one without value: the definition's default is
// used. The entry is the field's data entry.
void write_field(morflib::field const* field, morflib::fielddef const& def, trevo::node const& entry,
                 std::shared_ptr<kerrow::logger_base> const& logger);
void write_value_field(morflib::field const* field, morflib::fielddef const& def, trevo::node const& entry,
                       std::shared_ptr<kerrow::logger_base> const& logger);
// Rebuilds the entry as xml/entry/element*/entry[name=data]/rows' entries.
void write_list_field(morflib::field const* field, morflib::fielddef const& def, trevo::node const& entry,
                      std::shared_ptr<kerrow::logger_base> const& logger);
// "Field '<name>': <text>\n" at level 30.
void log_field_warning(morflib::fielddef const& def, std::string const& text,
                       std::shared_ptr<kerrow::logger_base> const& logger);

bool is_image_asset(util::asset_entry::asset_entry const& entry);
// The renderer's own path (content text), a URL (content source), or
// empty; the video one may store the pruned entry itself.
std::string image_asset_reference(util::asset_entry::asset_entry const& entry);
std::string audio_asset_reference(util::asset_entry::asset_entry const& entry);
std::string video_asset_reference(util::asset_entry::asset_entry& entry,
                                  std::shared_ptr<kerrow::logger_base> const& logger);

// For a template without model.
std::string field_text(morflib::field const& field, std::string const& media_kind,
                       std::shared_ptr<kerrow::logger_base> const& logger);
// What write_field_text writes: field_text, or an image asset's reference.
std::string text_to_write(morflib::field const& field, std::string const& media_kind,
                          std::shared_ptr<kerrow::logger_base> const& logger);
void write_field_text(morflib::field const& field, std::string const& media_kind, trevo::node const& entry,
                      std::shared_ptr<kerrow::logger_base> const& logger);

namespace detail {

// Depth first, each item before its children, siblings in name order.
template <class Item>
class path_walk {
public:
    using map = std::map<std::string, std::unique_ptr<Item>>;
    using children_of = map const& (Item::*)() const;

    path_walk(map const& top, children_of children) : children_(children) {
        if (!top.empty()) levels_.push_back({top.begin(), top.end()});
        settle();
    }
    bool done() const { return levels_.empty(); }
    Item const& current() const { return *levels_.back().at->second; }
    field_path const& path() const { return path_; }
    void next() {
        map const& below = (current().*children_)();
        if (!below.empty()) {
            levels_.push_back({below.begin(), below.end()});
        } else {
            ++levels_.back().at;
            while (!levels_.empty() && levels_.back().at == levels_.back().end) {
                levels_.pop_back();
                if (!levels_.empty()) ++levels_.back().at;
            }
        }
        settle();
    }

private:
    struct level {
        typename map::const_iterator at, end;
    };
    void settle() {
        path_.clear();
        for (auto const& l : levels_) path_.push_back(l.at->first);
    }
    children_of children_;
    std::vector<level> levels_;
    field_path path_;
};

} // namespace detail

class field_path_iterator : public detail::path_walk<morflib::field> {
public:
    explicit field_path_iterator(morflib::payload const& p)
        : path_walk(p.get_fields(), &morflib::field::get_subfields) {}
    morflib::field const& field() const { return current(); }
};

class fielddef_path_iterator : public detail::path_walk<morflib::fielddef> {
public:
    explicit fielddef_path_iterator(morflib::model const& m)
        : path_walk(m.get_fielddefs(), &morflib::fielddef::get_subfielddefs) {}
    morflib::fielddef const& fielddef() const { return current(); }
};

} // namespace tollary::plugin::element_builder
