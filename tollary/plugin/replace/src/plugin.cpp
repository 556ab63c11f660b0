// The plug-in "replace": in flattened text a `replace` element stands for
// its input (child `in`) in which, on every line, the last occurrence of
// the search text is replaced by the child `with`. The search text comes
// from `last` (which keeps what stands in front of the occurrence) or
// `uptolast` (which drops it too). Plain, case-sensitive byte matching.

#include <string>
#include <string_view>

#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

struct rule {
    std::string search;
    std::string replacement;
    bool keep_prefix = false;
};

// One line, its line end included.
void rewrite_line(std::string_view line, rule const& r, std::string& out) {
    std::size_t const at = line.size() < r.search.size() ? std::string_view::npos : line.rfind(r.search);
    if (at == std::string_view::npos) {
        out.append(line);
        return;
    }
    if (r.keep_prefix) out.append(line.substr(0, at));
    out.append(r.replacement);
    out.append(line.substr(at + r.search.size()));
}

class replace_filt : public schedule::filter_impl {
public:
    replace_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        rule r;
        std::string input;
        for (trevo::node_impl* c = i.element()->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            std::string const name = c->name();
            if (name == "in") {
                input = i.flatten_children(c);
            } else if (name == "last") {
                r.search = i.flatten_children(c);
                r.keep_prefix = true;
            } else if (name == "uptolast") {
                r.search = i.flatten_children(c);
            } else if (name == "with") {
                r.replacement = i.flatten_children(c);
            }
        }
        std::string out;
        std::string_view rest = input;
        while (!rest.empty()) {
            std::size_t const end = rest.find('\n');
            std::size_t const length = end == std::string_view::npos ? rest.size() : end + 1;
            rewrite_line(rest.substr(0, length), r, out);
            rest.remove_prefix(length);
        }
        return out;
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("replace", plugin::make_filter_handler<replace_filt>("replace_filt"))
        .handler("replace", "replace")
        .initialize_filter("replace", "replace");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
