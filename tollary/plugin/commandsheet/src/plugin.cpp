// The plug-in "commandsheet": flattened, the control list of the playlist
// holding the entry at the item variable `cuecard_path`: for each entry
// (in playlist order) whose graphic element was made from the template
// `source_elements/with_template_id`, an `element` with a `data` entry
// holding the fields `extract_fields` names, each under its target name.
// A bad definition gives the empty list and a level-20 line. The
// entries' identifiers and fields are kept on the playlist
// (template_ids.hpp).

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "element_library/template_identifier.hpp"
#include "element_library/template_ids.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

class commandsheet_error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace {

std::string child_text(trevo::node const& n, char const* name) {
    return trevo::treeutil::simple_flatten(trevo::const_node(n->child(name)));
}

// The list is a document of its own, never part of the tree: the tree
// would rename siblings that share a name ("Line", "Line#2"), and two
// field definitions with one target must give two entries of that name.
class control_list {
public:
    // The entries' fields, under these names.
    explicit control_list(std::vector<std::string> targets)
        : targets_(std::move(targets)), entries_(doc_.append_child("xml").append_child("entry")) {}

    void add(template_ids::field_values const& values) {
        pugi::xml_node data = entries_.append_child("element").append_child("entry");
        data.append_attribute("name") = "data";
        text_size_ += element_size;
        for (std::size_t f = 0; f < targets_.size(); ++f) {
            pugi::xml_node written = data.append_child("entry");
            written.append_attribute("name") = targets_[f].c_str();
            written.append_child(pugi::node_pcdata).set_value(values[f]->c_str());
            text_size_ += field_size + targets_[f].size() + values[f]->size();
        }
    }

    std::string take() && {
        struct to_string : pugi::xml_writer {
            void write(void const* data, std::size_t size) override {
                text.append(static_cast<char const*>(data), size);
            }
            std::string text;
        } out;
        // Room for the text at once: a list of a megabyte grown by doubling
        // copied itself into fresh memory again and again.
        out.text.reserve(text_size_ + text_size_ / 16);
        doc_.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
        return std::move(out.text);
    }

private:
    // The saved text of an element, and of a field beside its name and
    // value; what escapes add is guessed at a sixteenth.
    static constexpr std::size_t element_size = 70, field_size = 32;
    std::size_t text_size_ = 64;
    std::vector<std::string> targets_;
    pugi::xml_document doc_;
    pugi::xml_node entries_;
};

} // namespace

class commandsheet : public schedule::filter_impl {
public:
    commandsheet(schedule::sequencer const& engine, trevo::node const& settings)
        : settings_(settings), logger_(engine.get_logger(settings)), io_(engine.asio()) {}

    std::string flatten(schedule::item i) override {
        try {
            return build(i);
        } catch (commandsheet_error const& e) {
            if (logger_ && logger_->should_log(20))
                logger_->write(20, std::string("Failed to generate control list. Details: '") + e.what() +
                                       "'. Returning an empty control list.\n");
            return control_list({}).take();
        }
    }

    // Ahead of a flatten (the first of a playlist, or one after a change
    // that forgot every entry), the entries are worked out on the loop in
    // pieces, so that the flatten finds them kept.
    bool ready_ahead(schedule::item i, std::function<void()> done) override {
        try {
            definition const d = read_definition(i);
            if (d.bad) return false;
            template_ids* const ids = acquire_template_ids(d.playlist);
            return ids && ids->ready_ahead(io_, alive_, d.template_id, d.sources, logger_, std::move(done));
        } catch (commandsheet_error const&) {
            // Told by the flatten.
            return false;
        }
    }

private:
    // The list's definition and the playlist it lists.
    struct definition {
        trevo::node playlist;
        std::string template_id;
        std::vector<std::string> sources, targets;
        // What is wrong with the fields (sources and targets then empty).
        std::exception_ptr bad;
    };

    static definition read_definition(schedule::item const& i) {
        trevo::node const element = i.element();
        definition d;

        std::string const path = i.variable("cuecard_path");
        if (path.empty()) throw commandsheet_error("The 'cuecard_path' context variable must be specified.");
        trevo::node const entry = trevo::treeutil::get_entry(element, path);
        if (!entry || !entry->parent())
            throw commandsheet_error("Could not find the first sibling of: '" + path + "'.");
        d.playlist = trevo::node(entry->parent());

        trevo::node const source = element->child("source_elements");
        if (!source) throw commandsheet_error("Could not find the 'source_elements' definition.");
        d.template_id = child_text(source, "with_template_id");
        if (d.template_id.empty())
            throw commandsheet_error(
                "A 'with_template_id' node must be specified in the 'source_elements' definition.");
        trevo::node const fields = element->child("extract_fields");
        if (!fields) throw commandsheet_error("Could not find the 'extract_fields' definition.");

        // The fields are read here once; what is wrong with them is told at
        // the first match, as when each match read them (no match, no
        // error).
        try {
            for (trevo::node field = fields->first_child(); field; field = field->next_sibling()) {
                std::string source_name = child_text(field, "source");
                if (source_name.empty())
                    throw commandsheet_error(
                        "Could not find the 'source' field name in the extract_fields definition.");
                std::string target = child_text(field, "target");
                if (target.empty())
                    throw commandsheet_error(
                        "Could not find the 'target' field name in the extract_fields definition.");
                d.sources.push_back(std::move(source_name));
                d.targets.push_back(std::move(target));
            }
        } catch (...) {
            d.bad = std::current_exception();
            d.sources.clear();
            d.targets.clear();
        }
        return d;
    }

    std::string build(schedule::item const& i) const {
        definition const d = read_definition(i);
        // Each flatten of the list looks at every entry of the playlist:
        // the entries' identifiers and fields are kept between flattens.
        control_list list(d.targets);
        for_each_graphic_match(
            d.playlist, d.template_id, d.sources, logger_,
            [&](template_ids::field_values const& values) {
                if (d.bad) std::rethrow_exception(d.bad);
                list.add(values);
            },
            &io_, alive_);
        return std::move(list).take();
    }

    trevo::node settings_;
    kerrow::logger_ptr logger_;
    // Where what a change made the list forget is worked out again ahead
    // of the next flatten.
    boost::asio::io_context& io_;
    // Lives as long as the filter, and so the loop: the kept identifiers
    // live in the document, which may outlast both.
    std::shared_ptr<void const> alive_ = std::make_shared<int>(0);
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .filter("commandsheet", make_filter_handler<commandsheet>("tollary::plugin::commandsheet"))
        .handler("commandsheet", "commandsheet")
        .initialize_filter("commandsheet", "commandsheet");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
