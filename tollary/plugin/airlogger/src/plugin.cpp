// The plug-in "airlogger": the filter that turns the element an item names
// (variable "element") into its as-run entry: an indented JSON object, or
// the filter node's `custom_format` flattened with the same facts as item
// variables. It only reads the tree.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "indenting_writer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "webhall_core/simple_json.hpp"

namespace tollary::plugin {
namespace {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// Which elements a key is written for.
enum class key_kind { other_only = 0, video_only = 1, both = 2 };

// The time is split into whole seconds and nanoseconds, and each part is formatted on its own.
// With 1709622489 seconds and 45900000 nanoseconds the result ends in "09.045": the fraction is
// cut, not rounded.
std::string as_run_timestamp(kerrow::time t) {
    kerrow::xtime const x = kerrow::as_xtime(t);
    // The fraction has to be filled in first, because strftime works on calendar fields and has no
    // notion of parts of a second. What remains is an ordinary strftime pattern.
    std::string const pattern = kerrow::expand_time_placeholders("%Y-%m-%d %H:%M:%S.%fff", x.nanoseconds);
    // The calendar fields are local time, so the same moment reads differently in another time
    // zone.
    return kerrow::strftime_text(pattern, kerrow::localtime(kerrow::time::from_seconds(x.seconds)));
}

// The element's template: its `template` text, else what follows the last
// "/" of its `master_template`.
std::string template_name(trevo::node const& target) {
    // The mere presence of a `template` child decides. If it is empty the result is empty, and
    // `master_template` is not consulted.
    if (trevo::node t = target->child("template")) return trevo::treeutil::get_text_content(t);
    if (trevo::node m = target->child("master_template")) {
        std::string const text = trevo::treeutil::get_text_content(m);
        std::size_t const slash = text.rfind('/');
        // "/storage/templates/lower_third" gives "lower_third", a text without a slash is returned
        // whole, and one that ends in a slash gives an empty name.
        return slash == std::string::npos ? text : text.substr(slash + 1);
    }
    return {};
}

// The first child alone decides. A node without children is no object and is written as an empty
// string, and so is any later element ignored when text comes first.
bool is_object(trevo::node const& n) {
    trevo::node_impl* first = n->first_child();
    return first && first->type() != trevo::node_types::text_node;
}

void write_string_member(simple_json::object_scope& o, std::string const& key, std::string const& value,
                         bool allow_empty) {
    // A member without a name cannot be written, so an empty key drops it whatever allow_empty
    // says.
    if (key.empty() || (!allow_empty && value.empty())) return;
    o.string_member(key, value);
}

// Declared ahead because write_node_value and write_node_member call each other, one level of the
// tree at a time.
void write_node_member(simple_json::compact_writer& w, simple_json::object_scope& o, trevo::node const& n,
                       std::string const& key, bool allow_empty);

// The node as a JSON value: an object of its named children when its first
// child is not text, else its text content.
void write_node_value(simple_json::compact_writer& w, trevo::node const& n) {
    if (!n || !is_object(n)) {
        w.string_value(n ? trevo::treeutil::get_text_content(n) : std::string());
        return;
    }
    // The scope writes the closing brace when it is destroyed, so it must live until the last
    // child is written.
    simple_json::object_scope o(w);
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        trevo::node child(c);
        // Children without an entry name, such as text between entries, are skipped. Passing true
        // keeps empty values inside the data: allow_empty="false" on the filter reaches the
        // outermost member only.
        if (!child->get_entry_name().empty()) write_node_member(w, o, child, child->get_entry_name(), true);
    }
}

void write_node_member(simple_json::compact_writer& w, simple_json::object_scope& o, trevo::node const& n,
                       std::string const& key, bool allow_empty) {
    if (n && is_object(n)) {
        // This return has to come before anything is written, or the object would follow without a
        // key.
        if (key.empty()) return;
        // The key goes out first and write_node_value then supplies its value, so nothing may be
        // written between the two calls. allow_empty plays no part for objects.
        o.key(key);
        write_node_value(w, n);
        return;
    }
    write_string_member(o, key, n ? trevo::treeutil::get_text_content(n) : std::string(), allow_empty);
}

// Gives the node as JSON on a single line, for use as a variable's value:
// {"a":"x","b":{"c":"deep"}}.
std::string compact_json(trevo::node const& n) {
    std::ostringstream out;
    simple_json::compact_writer w(out);
    write_node_value(w, n);
    return out.str();
}

// Both constructor arguments are ignored: the configuration is read from the item's element on
// each flatten, so no settings are kept between calls.
class airlogger_filt : public schedule::filter_impl {
public:
    airlogger_filt(schedule::sequencer const&, trevo::node const&) : logger_(kerrow::get_logger_context()) {}

    // Returns the empty string, not an empty object, when the path is empty or leads nowhere. Both
    // cases are logged.
    std::string flatten(schedule::item i) override {
        trevo::node const filter_node = i.element();
        std::string const path = i.variable("element");
        if (path.empty()) {
            log(85, "airlogger_filt doesn't allow empty element\n");
            return {};
        }
        trevo::node const target = trevo::treeutil::get_entry(filter_node, path);
        if (!target) {
            log(85, "Cannot find element: " + path + " to be logged by airlogger_filt\n");
            return {};
        }
        // The tag name of the target alone separates videos from all other elements, and it
        // decides which facts exist and which keys may be selected.
        bool const video = target->name() == "video";
        // The facts are gathered before the form is chosen, so a custom format and the JSON form
        // work from the same values.
        pair_list const pairs = entry_pairs(i, filter_node, target, path, video);

        // A `custom_format` child takes precedence over any member selection beside it. An
        // `element_id` child still counts, as entry_pairs has already read it.
        if (trevo::node custom = filter_node->child("custom_format")) {
            schedule::item child(i, custom);
            // The facts are outside text (names, descriptions): escaped, so none can forge a line of
            // the as-run log; the default JSON form escapes them its own way.
            for (auto const& [key, value] : pairs)
                child.set_variable(key, kerrow::escaped_for_log(value, kerrow::log_escape::text));
            return child.flatten_children();
        }

        std::ostringstream out;
        simple_json::indenting_writer w(out);
        {
            // The inner block ends before the stream is read. Without it the closing brace would
            // be missing from the returned text.
            simple_json::object_scope o(w);
            write_members(w, o, i, filter_node, target, pairs, video);
        }
        return out.str();
    }

private:
    void log(int level, std::string const& text) {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    // The order of the pairs is the order of members in the default JSON form, so moving a line
    // here changes the output. Videos have the description before the path, other elements after
    // it.
    static pair_list entry_pairs(schedule::item const& i, trevo::node const& filter_node, trevo::node const& target,
                                 std::string const& path, bool video) {
        std::string id_attribute;
        // The text is flattened with the item and names the attribute to use as the id. An absent
        // child or an empty result falls back to "name".
        if (trevo::node id = filter_node->child("element_id")) id_attribute = i.flatten_children(id);
        if (id_attribute.empty()) id_attribute = "name";

        pair_list pairs = {
            {"timestamp", as_run_timestamp(i.when().system())},
            {"command", i.variable("command")},
            {"element_id", target->get_attribute(id_attribute)},
        };
        if (video) {
            pairs.emplace_back("description", target->get_attribute("description"));
            pairs.emplace_back("video", path);
        } else {
            pairs.emplace_back("element", path);
            pairs.emplace_back("description", target->get_attribute("description"));
            pairs.emplace_back("template", template_name(target));
            trevo::node data = target->child("data");
            pairs.emplace_back("element_data", data ? compact_json(data) : std::string());
        }
        return pairs;
    }

    void write_members(simple_json::compact_writer& w, simple_json::object_scope& o, schedule::item const& i,
                       trevo::node const& filter_node, trevo::node const& target, pair_list const& pairs,
                       bool video) const {
        // A child of any type ends the default form. A filter that holds only text therefore goes
        // on to the loop below, which selects nothing, and yields an object without members.
        if (!filter_node->first_child()) {
            for (auto const& [key, value] : pairs) {
                // The pair holds JSON already turned into text, which would appear here as one
                // quoted string. The data is written only when the filter asks for it.
                if (key == "element_data") continue;
                // Only an empty template is left out. Other empty facts, such as a description,
                // are written as "".
                if (key == "template" && value.empty()) continue;
                o.string_member(key, value);
            }
            return;
        }
        // The filter's children set the order of the members, and a key named twice is written
        // twice.
        for (trevo::node_impl* c = filter_node->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            std::string const key = c->name();
            auto const kind = kinds_.find(key);
            if (kind == kinds_.end()) continue;
            if (kind->second == key_kind::other_only && video) continue;
            if (kind->second == key_kind::video_only && !video) continue;
            // Only the exact text "false" switches empty values off. A missing attribute or any
            // other text leaves them on.
            bool const allow_empty = c->get_attribute("allow_empty") != "false";
            if (key == "element_data") {
                // Taken from the tree instead of the pairs, so the data becomes a nested object
                // laid out by the same writer.
                write_node_member(w, o, target->child("data"), "element_data", allow_empty);
            } else if (key == "context") {
                std::string const var = c->get_attribute("var");
                // The variable's name doubles as the member's key. A `context` child without `var`
                // writes nothing.
                if (!var.empty()) write_string_member(o, var, i.variable(var), allow_empty);
            } else {
                std::string value;
                // The kind checks above leave only keys that entry_pairs has set for this sort of
                // element, so the search finds its pair.
                for (auto const& [k, v] : pairs)
                    if (k == key) {
                        value = v;
                        break;
                    }
                write_string_member(o, key, value, allow_empty);
            }
        }
    }

    // The names a filter child may select; others are passed over. "context" is listed here but
    // has no pair, as it reads a variable of the item.
    std::map<std::string, key_kind> const kinds_ = {
        {"element", key_kind::other_only},    {"element_data", key_kind::other_only},
        {"template", key_kind::other_only},   {"video", key_kind::video_only},
        {"timestamp", key_kind::both},        {"command", key_kind::both},
        {"description", key_kind::both},      {"element_id", key_kind::both},
        {"context", key_kind::both},
    };
    std::shared_ptr<kerrow::logger_base> logger_;
};

plugin_definition const definition = plugin_definition()
                                         .filter("airlogger", make_filter_handler<airlogger_filt>("airlogger_filt"))
                                         .handler("airlogger", "airlogger")
                                         .initialize_filter("airlogger", "airlogger");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
