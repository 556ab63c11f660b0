/*
 * Turns the stage, director and preset children of an element into command text for the engine. A
 * director child is read once into a stage_request, from which the director name, the action and
 * the full stage text are derived; director_command then decides which target goes in front of
 * that text. Some functions return the command, while the duration and preset ones append to the
 * builder's directives in the order they are to appear there.
 */
#include "plexo/stage.hpp"

#include <cctype>

namespace tollary::plugin::plexocmd {

namespace {

std::string upper_attribute(trevo::node const& n, char const* name) {
    std::string text = n->get_attribute(name);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The children of the child's first child of that name, flattened; empty
// when there is none.
std::string child_text(schedule::item const& item, trevo::node const& n, char const* name) {
    trevo::node const c(n->child(name));
    return c ? item.flatten_children(c) : std::string();
}

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

} // namespace

// Action and direction are read through the member node, since n has already been moved from.
// Members are initialised in declaration order, so node must stay declared before both of them.
stage_request::stage_request(schedule::item i, trevo::node n)
    : node(std::move(n)), item(std::move(i)), action(upper_attribute(node, "action")),
      direction(upper_attribute(node, "direction")) {}

// An empty result stands for the whole stage. A name attribute of "director" counts as unnamed, so
// the flattened content decides: that name with the text d1 gives *DIRECTOR*d1. Default is used
// only when use_all_directors is "no".
std::string director_name(stage_request const& r) {
    bool const use_all = r.item.variable("use_all_directors") != "no";
    std::string name = r.node->get_attribute("name");
    if (name.empty() || name == "director")
        name = r.item.flatten_children(r.node);
    if (name.empty()) {
        if (use_all)
            return std::string();
        name = "Default";
    }
    return "*DIRECTOR*" + name;
}

std::string stage_action(stage_request const& r) { return r.action.empty() ? std::string("START") : r.action; }

std::string stage_text(stage_request const& r) {
    std::string text = "*STAGE" + director_name(r) + " " + stage_action(r);
    if (!r.direction.empty())
        text += " " + r.direction;
    return text;
}

void mark_scene_loaded(standard_command_builder& builder) {
    std::string const scene = builder.item().variable("scene");
    if (scene.empty())
        return;
    builder.directives().prepared_scene = scene;
    builder.directives().scene_state = "LOADED";
}

std::string director_command(standard_command_builder& builder, trevo::node const& child, coro::yield_context yield) {
    stage_request const request(builder.item(), child);
    std::string const effective = builder.item().variable("effective_scene");
    // Only a child with neither action nor direction may take the scene's own stage command, and
    // it then returns before the scene is marked as loaded. An empty answer falls through to the
    // ordinary path.
    if (request.action.empty() && request.direction.empty()) {
        std::string const t = builder.scene_stage_command(effective, stage_text(request));
        if (!t.empty())
            return t;
    }
    mark_scene_loaded(builder);
    std::string const s = stage_text(request);
    // This is a prefix match, so longer actions that begin with CONTINUE take this branch too.
    if (stage_action(request).compare(0, 8, "CONTINUE") == 0)
        return builder.address_command(s, yield);
    return builder.locator().scene_path(builder.item()) + s;
}

std::string stage_command(standard_command_builder& builder, trevo::node const& child, coro::yield_context yield) {
    return builder.address_command("*STAGE " + builder.item().flatten_children(child), yield);
}

void set_director_duration(standard_command_builder& builder) {
    std::string const d = builder.item().variable("director_duration");
    if (d.empty())
        return;
    add_directive(builder.directives(), "RENDERER*STAGE*CONVERT_STOPS_TO_PAUSES SET 1");
    add_directive(builder.directives(), "RENDERER*STAGE*STOP_TO_PAUSE_TIME COMPUTE " + d);
}

void set_presets(standard_command_builder& builder, trevo::node const& child) {
    std::string const effective = builder.item().variable("effective_scene");
    if (effective.empty())
        return;
    // The variable may hold the bare name or the prefixed one: news and SCENE*news both give
    // SCENE*news*FUNCTION*Presets.
    std::string const target =
        (effective.compare(0, 6, "SCENE*") == 0 ? effective : "SCENE*" + effective) + "*FUNCTION*Presets";
    std::string const value = builder.item().flatten_children(child);
    if (value.empty())
        return;
    builder.directives().commands.push_back(std::make_shared<presets_command>(target, value, answer_handler()));
}

void reset_presets(standard_command_builder& builder, trevo::node const& child) {
    std::string const scene = child_text(builder.item(), child, "scene");
    std::string const ids = child_text(builder.item(), child, "megalane_ids");
    if (scene.empty() || ids.empty()) {
        log_line(builder.logger(), 20, "reset_presets: either no scene or megalane_ids found\n");
        return;
    }
    std::string const base = "SCENE*" + scene + "*MEGALANE*";
    std::size_t begin = 0;
    // Splits at single blanks, so two blanks in a row yield an empty id with its own pair of
    // directives: "A  B" makes six. The last id is written before the loop ends, as it has no
    // blank after it.
    for (;;) {
        std::size_t const blank = ids.find(' ', begin);
        std::string const id = ids.substr(begin, blank == std::string::npos ? std::string::npos : blank - begin);
        add_directive(builder.directives(), base + id + "*PLAYING SET_OBJECT");
        add_directive(builder.directives(), base + id + "*PENDING SET_OBJECT");
        if (blank == std::string::npos)
            break;
        begin = blank + 1;
    }
}

} // namespace tollary::plugin::plexocmd
