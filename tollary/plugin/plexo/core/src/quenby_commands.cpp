/*
 * Turns the command text of a step element into engine directives. add_quenby_command_string
 * flattens the text, swaps the default layer for the one of the chosen alternative, and splits the
 * result with parse_commands. select_marked_command then picks the commands marked for the current
 * step, and a stage command that belongs to the step is added around them. The order of the
 * directives matters, since the engine is meant to see the text's commands before the stage
 * command that plays them.
 */
#include "plexo/quenby_commands.hpp"

#include <iostream>

#include <boost/regex.hpp>

#include "plexo/commands.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace quenby_cmd_parser {

namespace {

constexpr std::string_view separator = "|||||";

// The C locale's whitespace; bytes of 128 and above never are.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Splits at the separator and trims whitespace around each command, keeping whitespace inside. For
// "a ||||| b" the scan stops at 1, where only a space precedes the separator at 2, and stores "a";
// it resumes at next[7] = 8 and stores "b".
std::vector<std::string> parse_commands(std::string const& text) {
    std::size_t const n = text.size();
    // next[p]: the first non-whitespace position at or after p (n at the
    // end), so that each look-ahead past whitespace costs one step.
    std::vector<std::size_t> next(n + 1, n);
    for (std::size_t p = n; p-- > 0;) next[p] = is_space(text[p]) ? next[p + 1] : p;
    // Near the end compare sees fewer characters than the separator has and reports a difference,
    // so no bounds test is needed for p up to n.
    auto separator_at = [&](std::size_t p) { return text.compare(p, separator.size(), separator) == 0; };
    // A command ends where only whitespace stands before a separator or the end.
    auto command_ends_at = [&](std::size_t p) {
        std::size_t const q = next[p];
        return q == n || separator_at(q);
    };

    std::vector<std::string> commands;
    std::size_t pos = next[0];
    for (;;) {
        std::size_t const start = pos;
        while (pos < n && !command_ends_at(pos)) ++pos;
        // Two separators in a row yield no empty command; callers rely on this when they read
        // c[0].
        if (pos > start) commands.push_back(text.substr(start, pos - start));
        std::size_t const q = next[pos];
        if (q < n && separator_at(q)) {
            // A match covers the whole separator, so this index is at most n, which next still
            // holds.
            pos = next[q + separator.size()];
            continue;
        }
        break;
    }
    if (pos != n) std::cerr << "Could not parse quenby commands (very strange).\n";
    return commands;
}

} // namespace quenby_cmd_parser

// The form is "!step,step:text". For "!take,cue:X" and step cue, the name at 1 differs, the comma
// at 5 moves pos to 6, cue matches up to the colon at 9, and "X" is returned. Names must match in
// full, without trimming; nullopt means that the command is for other steps.
std::optional<std::string> select_marked_command(std::string const& c, std::string const& step) {
    std::size_t const colon = c.find(':');
    if (c.empty() || c[0] != '!' || colon == std::string::npos)
        return std::nullopt;
    std::size_t pos = 1;
    while (pos <= colon) {
        if (c.compare(pos, step.size(), step) == 0) {
            std::size_t const after = pos + step.size();
            if (after < c.size() && (c[after] == ',' || c[after] == ':')) {
                std::size_t const text_start = c.find(':', after);
                return c.substr(text_start + 1);
            }
        }
        std::size_t const stop = c.find_first_of(",:", pos);
        if (stop == std::string::npos || c[stop] == ':')
            return std::nullopt;
        pos = stop + 1;
    }
    return std::nullopt;
}

// The first alternative whose concept and variant both match wins. A missing element on the way
// gives an empty string, which callers take as no layer.
std::string layer_of_alternative(trevo::node const& master, std::string const& concept_name, std::string const& variant) {
    if (!master)
        return std::string();
    trevo::node const layers = trevo::treeutil::find_child_element(master, "layers");
    trevo::node const one_of = layers ? trevo::treeutil::find_child_element(layers, "one_of") : trevo::node();
    if (!one_of)
        return std::string();
    for (trevo::node_impl* c = one_of->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node)
            continue;
        if (c->get_attribute("concept") == concept_name && c->get_attribute("variant") == variant)
            return trevo::treeutil::simple_flatten(trevo::node(c));
    }
    return std::string();
}

std::string replace_layer(std::string const& text, std::string const& from, std::string const& to) {
    // An empty search text would match at every position without advancing, and the loop would not
    // end.
    if (from.empty())
        return text;
    std::string out;
    std::size_t pos = 0;
    // The search resumes behind the replaced part, so the new text is not searched again: L1 to
    // L1x turns "L1 L1" into "L1x L1x".
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

namespace {

// The scene a load step names; compiled once for the process.
boost::regex const& scene_load_pattern() {
    static boost::regex const pattern(R"(^(RENDERER SET_OBJECT SCENE\*)(.*)$)", boost::regex::perl);
    return pattern;
}

} // namespace

void add_quenby_command_string(schedule::item const& item, plexo_directives& d,
                               plexocmd::scene_locator const& locator,
                               std::function<void(std::string const&)> const& mark_scene_loading,
                               trevo::node const& child) {
    namespace tu = trevo::treeutil;
    std::string const step = child->get_attribute("command");
    if (step == "continue") {
        add_directive(d, locator.layer_path(item) + "*STAGE CONTINUE");
        return;
    }

    trevo::node const root = child->get_document().as_node();
    trevo::node const element = tu::get_entry(root, item.variable("element"));
    trevo::node const defaults = element ? tu::find_child_element(element, "default_alternatives") : trevo::node();
    trevo::node const master_ref = element ? tu::find_child_element(element, "master_template") : trevo::node();
    std::string default_layer, chosen_layer;
    if (defaults && master_ref) {
        std::string want_concept = item.variable("alternative_concept");
        std::string want_variant = item.variable("alternative_variant");
        std::string const default_concept = tu::acquire_child_element_text(defaults, "concept", "");
        std::string const default_variant = tu::acquire_child_element_text(defaults, "variant", "");
        trevo::node const master = tu::get_entry(root, tu::simple_flatten(master_ref));
        default_layer = layer_of_alternative(master, default_concept, default_variant);
        // A half-given choice is completed from the defaults: with defaults A and 1, an item that
        // asks just for variant 2 gets the layer of A and 2.
        if (!want_concept.empty() || !want_variant.empty()) {
            if (want_concept.empty()) want_concept = default_concept;
            if (want_variant.empty()) want_variant = default_variant;
            chosen_layer = layer_of_alternative(master, want_concept, want_variant);
        }
    }

    std::string text = item.flatten_children(child);
    if (!chosen_layer.empty() && !default_layer.empty())
        text = replace_layer(text, default_layer, chosen_layer);

    // Governs unmarked commands; marked ones are chosen by step alone.
    bool const keep = child->get_attribute("keep_default") != "no";
    bool const loads = step == "load" || step == "prepare";
    std::string scene;
    for (std::string const& c : quenby_cmd_parser::parse_commands(text)) {
        boost::smatch match;
        // Read before the keep test, so a load command dropped by keep_default still names the
        // scene. With several, the last one counts.
        if (loads && boost::regex_match(c, match, scene_load_pattern()))
            scene = match[2].str();
        if (c[0] == '!') {
            if (auto const selected = select_marked_command(c, step)) add_directive(d, *selected);
        } else if (keep) {
            add_directive(d, c);
        }
    }
    if (!scene.empty() && mark_scene_loading)
        mark_scene_loading(scene);
    // The text's own directives are already in d and the scene is marked; this leaves out just the
    // step's stage command.
    if (item.variable("ZARN_SEND_AS_IS") == "yes")
        return;

    std::string const layer = locator.layer_path(item);
    if (step == "take") {
        add_directive(d, layer + "*STAGE START");
    } else if (step == "cue") {
        add_directive(d, layer + "*STAGE SHOW 0.0");
    } else if (step == "read") {
        add_directive(d, layer + "*STAGE SHOW 0.0");
        add_directive(d, layer + "*STAGE SHOW $quenby1");
    } else if (step == "cut") {
        add_directive(d, layer + "*STAGE SHOW $noanim");
        add_directive(d, layer + "*STAGE*DIRECTOR*clipanim1 START");
    } else if (step == "prepare") {
        // LOAD goes ahead of everything already in d, while CUE follows the text's commands.
        d.commands.insert(d.commands.begin(), std::make_shared<standard_command>("SCENE*" + scene + " LOAD", answer_handler()));
        add_directive(d, "SCENE*" + scene + " CUE");
    } else if (step == "out") {
        add_directive(d, layer + " SET_OBJECT");
    }
}

} // namespace tollary::plugin
