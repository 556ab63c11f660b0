// The plug-in "commandsheet": flattened, the control list of the playlist
// holding the entry at the item variable `cuecard_path`: for each entry
// (in playlist order) whose graphic element was made from the template
// `source_elements/with_template_id`, an `element` with a `data` entry
// holding the fields `extract_fields` names, each under its target name.
// A bad definition gives the empty list and a level-20 line. The
// entries' identifiers and fields are kept on the playlist
// (template_ids.hpp).

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// The list is a text of its own, never part of the tree: the tree would
// rename siblings that share a name ("Line", "Line#2"), and two field
// definitions with one target must give two entries of that name. It is
// written as pugixml writes such a document (two spaces an indent, no
// declaration, a text cut at its first NUL), without building one: at
// thousands of entries the document cost more than the list.
class control_list {
public:
    // The entries' fields, under these names.
    explicit control_list(std::vector<std::string> const& targets) {
        for (std::string const& t : targets) {
            std::string opening = "        <entry name=\"";
            escape(opening, t.c_str(), attribute_escapes());
            opening += "\">";
            openings_.push_back(std::move(opening));
        }
        text_ = "<xml>\n";
    }

    void add(template_ids::field_values const& values) {
        if (empty_) text_ += "  <entry>\n";
        empty_ = false;
        if (openings_.empty()) {
            text_ += "    <element>\n      <entry name=\"data\" />\n    </element>\n";
            return;
        }
        text_ += "    <element>\n      <entry name=\"data\">\n";
        for (std::size_t f = 0; f < openings_.size(); ++f) {
            text_ += openings_[f];
            escape(text_, values[f]->c_str(), text_escapes());
            text_ += "</entry>\n";
        }
        text_ += "      </entry>\n    </element>\n";
    }

    std::string take() && {
        text_ += empty_ ? "  <entry />\n</xml>\n" : "  </entry>\n</xml>\n";
        return std::move(text_);
    }

private:
    using escapes = std::array<bool, 256>;
    // A text's: controls other than tab, line feed and return, & < >.
    static escapes const& text_escapes() {
        static escapes const e = [] {
            escapes t{};
            for (int c = 1; c < 32; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
            t['&'] = t['<'] = t['>'] = true;
            return t;
        }();
        return e;
    }
    // An attribute's: every control, & < and the quote.
    static escapes const& attribute_escapes() {
        static escapes const e = [] {
            escapes t{};
            for (int c = 1; c < 32; ++c) t[c] = true;
            t['&'] = t['<'] = t['"'] = true;
            return t;
        }();
        return e;
    }
    static void escape(std::string& out, char const* s, escapes const& special) {
        for (;;) {
            char const* plain = s;
            while (*s && !special[static_cast<unsigned char>(*s)]) ++s;
            out.append(plain, static_cast<std::size_t>(s - plain));
            switch (*s) {
            case 0: return;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: {
                unsigned const c = static_cast<unsigned char>(*s);
                char const code[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10), ';'};
                out.append(code, sizeof code);
            }
            }
            ++s;
        }
    }

    std::vector<std::string> openings_;
    std::string text_;
    bool empty_ = true;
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

private:
    std::string build(schedule::item const& i) const {
        trevo::node const element = i.element();

        std::string const path = i.variable("cuecard_path");
        if (path.empty()) throw commandsheet_error("The 'cuecard_path' context variable must be specified.");
        trevo::node const entry = trevo::treeutil::get_entry(element, path);
        if (!entry || !entry->parent())
            throw commandsheet_error("Could not find the first sibling of: '" + path + "'.");

        trevo::node const source = element->child("source_elements");
        if (!source) throw commandsheet_error("Could not find the 'source_elements' definition.");
        std::string const template_id = child_text(source, "with_template_id");
        if (template_id.empty())
            throw commandsheet_error(
                "A 'with_template_id' node must be specified in the 'source_elements' definition.");
        trevo::node const fields = element->child("extract_fields");
        if (!fields) throw commandsheet_error("Could not find the 'extract_fields' definition.");

        // The fields are read here once; what is wrong with them is told at
        // the first match, as when each match read them (no match, no
        // error).
        std::vector<std::string> sources, targets;
        std::exception_ptr bad;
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
                sources.push_back(std::move(source_name));
                targets.push_back(std::move(target));
            }
        } catch (...) {
            bad = std::current_exception();
            sources.clear();
            targets.clear();
        }

        // Each flatten of the list looks at every entry of the playlist:
        // the entries' identifiers and fields are kept between flattens.
        control_list list(targets);
        for_each_graphic_match(
            trevo::node(entry->parent()), template_id, sources, logger_,
            [&](template_ids::field_values const& values) {
                if (bad) std::rethrow_exception(bad);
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
