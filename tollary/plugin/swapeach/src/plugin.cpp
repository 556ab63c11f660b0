// The text filter "swapeach". The flattened element holds its operands as
// children, each flattened for the item, so other handlers may compute
// them:
//
//   <swapeach><in>text</in><find>expression</find><with>replacement</with></swapeach>
//
// `find` holding a `newline` element matches one line break of any kind.
// Expressions and replacements are those of Boost.Regex (Perl syntax,
// "$&" and "$1" in the replacement).
//
// Ahead of a flatten (a `set` of its text, a control command's flatten)
// the operands are read then and a long input swapped on the engine's
// thread pool; the flatten gives that text, or throws what the swap threw.

#include <boost/regex.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/readied_ahead.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {
namespace {

// What a flatten reads: the operands' texts, each `find` in order (none:
// a `newline`).
struct operands {
    std::string input, replacement;
    std::vector<std::optional<std::string>> finds;
};

operands read_operands(schedule::item const& i) {
    operands o;
    trevo::node const element = i.element();
    for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string const name = c->name();
        if (name == "in") {
            o.input = i.flatten_children(c);
        } else if (name == "find") {
            if (c->child("newline"))
                o.finds.emplace_back(std::nullopt);
            else
                o.finds.emplace_back(i.flatten_children(c));
        } else if (name == "with") {
            o.replacement = i.flatten_children(c);
        }
    }
    return o;
}

// Invalid expressions (and a missing `find`, which leaves the empty
// expression) throw Boost.Regex's errors; each `find` is compiled in
// order and the last one is used.
std::string swap(operands const& o) {
    boost::regex expression;
    for (auto const& f : o.finds) expression = f ? boost::regex(*f) : boost::regex("(\r\n|\n\r|\n|\r)");
    // The library's own text for matching with no expression; it is
    // checked here because a debug build of the library asserts instead.
    if (expression.empty()) throw std::invalid_argument("Invalid regular expression object");
    return boost::regex_replace(o.input, expression, o.replacement);
}

class swapeach_filt : public schedule::filter_impl {
public:
    swapeach_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        if (auto readied = schedule::take_for_flatten<std::string>(i)) return *std::move(readied);
        return swap(read_operands(i));
    }

    // The operands are read then; a long input is swapped on the engine's
    // thread pool.
    bool ready_ahead(schedule::item i, std::function<void()> done) override {
        operands o = read_operands(i);
        std::size_t const size = o.input.size();
        return schedule::ready_for_flatten<std::string>(
            i, "swapeach", size, [o = std::move(o)] { return swap(o); }, std::move(done));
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
