// The text filter "swapeach". The flattened element holds its operands as
// children, each flattened for the item, so other handlers may compute
// them:
//
//   <swapeach><in>text</in><find>expression</find><with>replacement</with></swapeach>
//
// `find` holding a `newline` element matches one line break of any kind.
// Expressions and replacements are those of Boost.Regex (Perl syntax,
// "$&" and "$1" in the replacement).

#include <boost/regex.hpp>
#include <stdexcept>
#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {
namespace {

class swapeach_filt : public schedule::filter_impl {
public:
    swapeach_filt(schedule::sequencer const&, trevo::node const&) {}

    // Invalid expressions (and a missing `find`, which leaves the empty
    // expression) throw Boost.Regex's errors to the caller.
    std::string flatten(schedule::item i) override {
        std::string input, replacement;
        boost::regex expression;
        trevo::node element = i.element();
        for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            std::string const name = c->name();
            if (name == "in") {
                input = i.flatten_children(c);
            } else if (name == "find") {
                if (c->child("newline"))
                    expression = boost::regex("(\r\n|\n\r|\n|\r)");
                else
                    expression = boost::regex(i.flatten_children(c));
            } else if (name == "with") {
                replacement = i.flatten_children(c);
            }
        }
        // The library's own text for matching with no expression; it is
        // checked here because a debug build of the library asserts instead.
        if (expression.empty()) throw std::invalid_argument("Invalid regular expression object");
        return boost::regex_replace(input, expression, replacement);
    }
};

plugin_definition const definition =
    plugin_definition()
        .filter("swapeach", make_filter_handler<swapeach_filt>("swapeach_filt"))
        .handler("swapeach", "swapeach")
        .initialize_filter("swapeach", "swapeach");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
