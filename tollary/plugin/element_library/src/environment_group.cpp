/*
 * Decides whether a scheduled item runs in a channel, meaning an environment group of its profile,
 * or on a single renderer handler, and expands a group into one item per member. Names come from
 * item variables, pass through the profile's aliases and are then looked up among the profile's
 * execution_groups and the element's /scheduler entries. resolve_execution_environment writes the
 * outcome back to the item, while check_channel_variables only reports problems. The remaining
 * functions build on these lookups to list a group's handlers and to fill in the preview variables
 * of read and reload-scene commands.
 */
#include "element_library/environment_group.hpp"

#include "sequencer/profile_handler.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;
using schedule::item;

char const* const unchanged = "Will run children without modifications to environment.\n";

void log95(kerrow::logger_ptr logger, std::string const& text) {
    // A caller without a logger of its own gets the context's one, which may be absent too.
    if (!logger) logger = kerrow::get_logger_context();
    if (logger && logger->should_log(95)) logger->write(95, text);
}

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

bool has_element_child(trevo::node const& n) {
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (is_element(c)) return true;
    return false;
}

// The child of that entry name, by name: no path is walked.
trevo::node child_entry(trevo::node const& n, std::string const& name) {
    // An empty or unsuitable parent gives an empty node, so lookups can be nested without testing
    // the inner result. Among children of equal name the first one wins.
    if (!is_element(n.get()) && !(n && n->type() == trevo::node_types::document_node)) return trevo::node();
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (is_element(c) && c->get_entry_name() == name) return trevo::node(c);
    return trevo::node();
}

// Holds the wording and code of each diagnostic in one place, so that resolution and check report
// alike. With an empty callback the reports are dropped.
class reporter {
public:
    explicit reporter(channel_problem_reporter report) : report_(std::move(report)) {}
    void both_channel_and_plexo() const {
        send("both_channel_and_plexo", "It is not supported to set channel and plexo engine in the same time");
    }
    void plexo_set_for_element_run() const {
        send("plexo_set_for_element_run",
             "Setting variable \"plexo\" to a channel is deprecated. Use variable \"channel\" instead.");
    }
    void handler_does_not_exist(std::string const& name) const {
        send("plexo_handler_does_not_exist", "Plexo handler '" + name + "' does not exist.\n");
    }
    void handler_from_channel(std::string const& name) const {
        send("plexo_handler_from_channel", "Expected a channel, got '" + name +
                                               "' whichdoes not appear to be defined as a channel. Mixingchannels "
                                               "and plexo handlers is deprecated.");
    }

private:
    void send(std::string const& code, std::string const& text) const {
        if (report_) report_(code, text);
    }
    channel_problem_reporter report_;
};

channel_problem_reporter to_reporter(std::shared_ptr<schedule::deprecation_manager> const& m) {
    if (!m) return {};
    // The lambda holds a share of the manager, which therefore lives at least as long as the
    // reporter.
    return [m](std::string const& feature, std::string const& text) { m->report(feature, text); };
}

char const* side_entry(bool preview) { return preview ? "preview/plexo" : "program/plexo"; }

// "plexo_background_" and the side's renderer in "/state".
std::string background_handler(trevo::node const& element, bool preview) {
    trevo::node const state = element ? tu::get_entry(element, preview ? "/state/preview" : "/state/program")
                                      : trevo::node();
    // With no element or no state recorded, preview falls back to "plexo_background_b" and program
    // to "plexo_background_a".
    if (!state) return std::string("plexo_background_") + (preview ? "b" : "a");
    return "plexo_background_" + tu::simple_flatten(state);
}

// The profile's own channel name for the alias "plexo_program" or
// "plexo_preview", else the name.
std::string profile_alias(trevo::node const& profile, std::string const& name) {
    bool const program = name == "plexo_program";
    if (!program && name != "plexo_preview") return name;
    // Without a profile the text read is empty, so the alias itself is returned.
    std::string text = read_entry_text(profile, side_entry(!program));
    return text.empty() ? name : text;
}

// Translates a handler name through the profile's "handlers" entry; a name with no mapping, or an
// empty one, stands for itself.
std::string mapped_handler(trevo::node const& profile, std::string const& name) {
    if (!profile) return name;
    trevo::node const entry = child_entry(child_entry(profile, "handlers"), name);
    if (!entry) return name;
    std::string text = tu::simple_flatten(entry);
    return text.empty() ? name : text;
}

bool is_renderer_handler_entry(trevo::node const& element, std::string const& name) {
    if (!element || name.empty()) return false;
    // Only a direct child of /scheduler can match, since the name is compared whole and not walked
    // as a path.
    trevo::node const handler = child_entry(tu::get_entry(element, "/scheduler"), name);
    return handler && handler->get_attribute("type") == "plexo";
}

bool names_renderer_handler(trevo::node const& element, trevo::node const& profile, std::string const& name) {
    return is_renderer_handler_entry(element, mapped_handler(profile, name));
}

bool profile_has_group_entry(trevo::node const& profile, std::string const& name) {
    return profile && child_entry(child_entry(profile, "execution_groups"), name);
}

// Finds the name the item asks for, before any alias is applied. For preview, channel "A" gives
// "A_preview" if the profile has a group of that name, and otherwise the plexo_preview variable
// decides. For program the first variable in the list that is not empty wins, so their order is
// their precedence. The result may be empty.
std::string requested_name(item const& i, trevo::node const& profile, bool preview) {
    if (preview) {
        std::string const channel = i.variable("channel");
        if (!channel.empty() && has_environment_group(profile, channel + "_preview")) return channel + "_preview";
        return i.variable("plexo_preview");
    }
    for (char const* v : {"channel", "plexo_program", "programchannel", "legacy_default_channel"}) {
        std::string value = i.variable(v);
        if (!value.empty()) return value;
    }
    return std::string();
}

// Sorts a requested name into channel or renderer handler. Groups are tried before handlers, so a
// name that is both counts as a channel. For example, "plexo_program" in a profile whose
// program/plexo reads "P" becomes channel "P" if a group "P" exists, or handler "P" if only the
// scheduler knows it.
environment_target classify(reporter const& r, std::string const& n, trevo::node const& element,
                            trevo::node const& profile, bool preview) {
    if (n.empty() && !profile) return {environment_target::renderer_handler, background_handler(element, preview)};
    std::string const m = n.empty() ? (preview ? "plexo_preview" : "plexo_program") : n;
    std::string const k = profile_alias(profile, m);
    if (has_environment_group(profile, k)) return {environment_target::channel, k};
    if (names_renderer_handler(element, profile, k)) {
        r.handler_from_channel(k);
        return {environment_target::renderer_handler, k};
    }
    // Nothing matched, so the name goes back as it was requested and not in its aliased form. If
    // it was empty, apply clears both variables.
    return {environment_target::channel, n};
}

// The renderer-handler side of the resolution: steps shared by the
// resolution and the check.
environment_target handler_target(reporter const& r, trevo::node const& profile, std::string const& plexo) {
    environment_target t{environment_target::renderer_handler, profile_alias(profile, plexo)};
    if (profile_has_group_entry(profile, t.name)) {
        // The plexo variable named a group, so the target is switched to a channel and the use is
        // reported as deprecated.
        r.plexo_set_for_element_run();
        t.kind = environment_target::channel;
    }
    return t;
}

} // namespace

// Writes both variables, blanking the one that does not apply, so that at most one of them is set
// afterwards.
void environment_target::apply(item const& i) const {
    i.set_variable("plexo", kind == renderer_handler ? name : std::string());
    i.set_variable("channel", kind == channel ? name : std::string());
}

// Settles the item's "plexo" and "channel" variables. If both are set, the channel wins, except
// for the "read" command, where plexo does. Problems are reported but do not stop the resolution:
// a handler that cannot be found stays in place as the target.
void resolve_execution_environment(std::shared_ptr<schedule::deprecation_manager> const& deprecations,
                                   item const& i) {
    reporter const r(to_reporter(deprecations));
    trevo::node const element = i.element();
    trevo::node const profile = get_profile_node(i);
    bool const has_channel = !i.variable("channel").empty();
    bool const read = i.variable("command") == "read";
    std::string const plexo = i.variable("plexo");

    if (has_channel && !plexo.empty()) r.both_channel_and_plexo();
    if (!plexo.empty() && (!has_channel || read)) {
        environment_target const t = handler_target(r, profile, plexo);
        t.apply(i);
        if (t.kind == environment_target::renderer_handler) {
            // Has to follow apply, because the lookup takes the name from the item's "plexo"
            // variable, which by now holds the aliased name.
            std::string const handler = schedule::resolve_profile_handler(i, "plexo", "");
            if (!is_renderer_handler_entry(element, handler)) r.handler_does_not_exist(t.name);
        }
    } else {
        classify(r, requested_name(i, profile, read), element, profile, read).apply(i);
    }
    // These defaults come last because requested_name reads the same variables. Filled in earlier,
    // they would look like names the item had asked for, and classify would no longer see the
    // empty name that leads to the background handler.
    if (i.variable("profile").empty()) {
        if (i.variable("plexo_preview").empty()) i.set_variable("plexo_preview", background_handler(element, true));
        if (i.variable("plexo_program").empty()) i.set_variable("plexo_program", background_handler(element, false));
    }
}

// Gives the diagnostics for an explicit plexo variable without changing the item. Since "plexo" is
// not rewritten here, the handler name is mapped through the profile directly.
void check_channel_variables(channel_problem_reporter const& report, item const& i) {
    reporter const r(report);
    std::string const channel = i.variable("channel");
    std::string const plexo = i.variable("plexo");
    if (!channel.empty() && !plexo.empty()) r.both_channel_and_plexo();
    if (plexo.empty()) return;
    trevo::node const profile = get_profile_node(i);
    environment_target const t = handler_target(r, profile, plexo);
    if (t.kind == environment_target::renderer_handler &&
        !is_renderer_handler_entry(i.element(), mapped_handler(profile, t.name)))
        r.handler_does_not_exist(t.name);
}

// The "profile" variable holds a path that is looked up from the item's element, so both must be
// present; otherwise the result is an empty node.
trevo::node get_profile_node(item const& i) {
    std::string const path = i.variable("profile");
    if (path.empty() || !i.element()) return trevo::node();
    return tu::get_entry(i.element(), path);
}

trevo::node get_environment_group_node(trevo::node const& profile, std::string const& group,
                                       kerrow::logger_ptr const& logger) {
    if (!profile) {
        log95(logger, std::string("Profile required. ") + unchanged);
        return trevo::node();
    }
    if (group.empty()) {
        log95(logger, std::string("No environment group specified. ") + unchanged);
        return trevo::node();
    }
    log95(logger, "Environment group used is " + group + ".\n");
    // One entry below execution_groups: a group name can come from newsroom data (a MOS
    // itemChannel), and a path step in it must not reach another part of the profile.
    return child_entry(child_entry(profile, "execution_groups"), group);
}

bool has_environment_group(trevo::node const& profile, std::string const& group, kerrow::logger_ptr const& logger) {
    return static_cast<bool>(get_environment_group_node(profile, group, logger));
}

// Returns one item per element child of the group, each with that member's entries set as
// variables. A non-empty required names a variable the member has to supply: with "plexo", members
// {plexo: a} and {camera: 1} yield a single item. For a group that is missing or has no members,
// the result is the unchanged item if nothing is required, and an empty list otherwise.
std::vector<item> get_environment_group_variables(item const& i, std::string const& group,
                                                  std::string const& required, kerrow::logger_ptr const& logger) {
    trevo::node const profile = get_profile_node(i);
    trevo::node const group_node = get_environment_group_node(profile, group, logger);
    std::vector<item> runs;
    if (group_node && has_element_child(group_node)) {
        for (trevo::node_impl* member = group_node->first_child(); member; member = member->next_sibling()) {
            if (!is_element(member)) continue;
            item run(i, i.element());
            // Blanked first so that a value already visible from the parent item cannot pass for
            // one supplied by the member.
            if (!required.empty()) run.set_variable(required, "");
            for (trevo::node_impl* v = member->first_child(); v; v = v->next_sibling()) {
                if (!is_element(v)) continue;
                run.set_variable(v->get_entry_name(), tu::simple_flatten(trevo::node(v)));
            }
            if (required.empty() || !run.variable(required).empty()) runs.push_back(run);
        }
        return runs;
    }
    if (required.empty()) {
        log95(logger, "Environment group " + group + " not defined for profile " + tu::path(profile) + ".\n" +
                          unchanged);
        runs.push_back(i);
    }
    return runs;
}

// Lists the members' "plexo" texts in document order, as written and without mapping them through
// the profile. Members with no such entry or an empty one are left out.
std::vector<std::string> get_group_renderer_handlers(trevo::node const& profile, std::string const& group) {
    std::vector<std::string> handlers;
    trevo::node const group_node = get_environment_group_node(profile, group);
    if (!group_node) return handlers;
    for (trevo::node_impl* member = group_node->first_child(); member; member = member->next_sibling()) {
        if (!is_element(member)) continue;
        trevo::node const plexo = child_entry(trevo::node(member), "plexo");
        if (!plexo) continue;
        std::string text = tu::simple_flatten(plexo);
        if (!text.empty()) handlers.push_back(std::move(text));
    }
    return handlers;
}

// Collects the scheduler entries of the handlers that a run of this element would use, working on
// a derived item. The profile path is looked up from the item's element, the handlers from the
// element passed in. If the resolution ends in a renderer handler, the channel is empty, and so is
// the list.
std::vector<trevo::node> get_renderer_handler_nodes(item const& i, trevo::node const& profile,
                                                    trevo::node const& element) {
    std::vector<trevo::node> nodes;
    item j(i, i.element());
    j.set_variable("profile", tu::path(profile));
    auto take_channel = [&j](trevo::node const& n) {
        if (!n || !is_element(n.get())) return;
        std::string const channel = n->get_attribute("channel");
        if (!channel.empty() && j.variable("channel").empty()) j.set_variable("channel", channel);
    };
    // The element's own channel attribute comes before that of the element it refers to, and a
    // channel already set on the item comes before both.
    take_channel(element);
    if (element) take_channel(tu::follow_simple_reference(element));
    // With no deprecation manager, this lookup stays silent.
    resolve_execution_environment(nullptr, j);
    for (item const& member : get_environment_group_variables(j, j.variable("channel"), "plexo")) {
        std::string const plexo = member.variable("plexo");
        if (plexo.empty() || !element) continue;
        if (trevo::node handler = tu::get_entry(element, "/scheduler/" + plexo)) nodes.push_back(handler);
    }
    return nodes;
}

// Names the handler that a "read" is a preview for. With a profile, a value already given is kept;
// failing that, it is the first handler of the group named by program/plexo, or "plexo_program" if
// there is none. Without a profile, the plexo_program variable replaces whatever was there.
void set_preview_handler_for_read(item const& i) {
    if (i.variable("command") != "read") return;
    trevo::node const profile = get_profile_node(i);
    std::string value;
    if (!profile) {
        value = i.variable("plexo_program");
    } else if (std::string given = i.variable("is_preview_for_handler"); !given.empty()) {
        value = given;
    } else {
        std::vector<std::string> const handlers =
            get_group_renderer_handlers(profile, read_entry_text(profile, "program/plexo"));
        value = handlers.empty() ? std::string("plexo_program") : handlers.front();
    }
    i.set_variable("is_preview_for_handler", value);
}

// Prefers the preview name the item asks for to the profile's preview/plexo. If neither yields a
// name, preview_channel is left as it was.
void set_preview_channel_for_reload(item const& i) {
    if (i.variable("command") != "reload-scene") return;
    trevo::node const profile = get_profile_node(i);
    std::string name = requested_name(i, profile, true);
    if (name.empty()) name = read_entry_text(profile, "preview/plexo");
    if (!name.empty()) i.set_variable("preview_channel", name);
}

// Reads the first child of the entry only: a text node gives its value, any other node its
// flattened text. A missing node, missing entry or childless entry gives an empty string, which
// callers take as "not set".
std::string read_entry_text(trevo::node const& n, std::string const& path) {
    if (!n) return std::string();
    trevo::node const entry = tu::get_entry(n, path);
    if (!entry || entry->type() == trevo::node_types::text_node) return std::string();
    trevo::node_impl* const first = entry->first_child();
    if (!first) return std::string();
    if (first->type() == trevo::node_types::text_node) return first->value();
    return tu::simple_flatten(trevo::node(first));
}

// With word "plexo", "plexo_program" yields the text at program/plexo and any other channel comes
// back unchanged. Unlike profile_alias, a missing entry gives an empty string and not the alias.
std::string program_preview_channel_path(trevo::node const& profile, std::string const& channel,
                                         std::string const& word) {
    if (channel == word + "_program") return read_entry_text(profile, "program/" + word);
    if (channel == word + "_preview") return read_entry_text(profile, "preview/" + word);
    return channel;
}

} // namespace tollary::plugin
