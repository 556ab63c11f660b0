/*
 * Publishes the state of profiles and channels to STOMP clients, both as the answer to a SUBSCRIBE
 * and whenever the state watcher reports a change. Both ways build their message with
 * state_content, which yields an Atom entry for a channel, an Atom feed for a profile, or a plain
 * text saying what is missing. Callbacks hold weak references to state, session and engine, and
 * the session hooks and queued tasks also check a shared alive flag, so they turn into no-ops once
 * the monitor is gone. Links in the documents depend on a base URL that each client may send.
 */
#include "lanewatch/monitor.hpp"

#include "lanewatch_shared/documents.hpp"
#include "lanewatch_shared/store.hpp"

#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "stomp_host_actor/stomp_host_actor.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <variant>

namespace tollary::plugin::lanewatch {

namespace {

// What the monitor's callbacks know of the channel state.
struct state_link {
    // Weak, so that callbacks stored in sessions don't keep the state alive; each use locks it and
    // sends nothing when that fails.
    std::weak_ptr<state> published;
    kerrow::logger_ptr logger;
    // The monitor's settings node, from which state_content looks up a profile's entry.
    trevo::node handler_node;
};

std::string const content_type = "content-type";

// The server, or the text that says why there is none.
std::variant<std::shared_ptr<stomp::stomp_host>, std::string> find_server(schedule::sequencer const& engine,
                                                                          std::string const& name) {
    if (auto server = stomp::find_stomp_host(engine, name)) return server;
    return "Unable to get STOMP server handler \"" + name + "\"";
}

// Takes an unsigned char because std::isalnum is undefined for negative values. The percent sign
// is left out on purpose of the caller's loop, which checks it together with its two digits.
bool uri_character(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default: return false;
    }
}

bool is_absolute_uri(std::string const& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Two hex digits must follow inside the text: "%4" fails the length test, while "%41"
            // passes and the index then skips both digits.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!uri_character(c)) {
            return false;
        }
    }
    // Parsed only after every character has been checked, so the URI class sees no spaces, control
    // characters or broken escapes.
    kerrow::net::URI const u(text);
    // A scheme alone is not enough: "mailto:x" has no authority and is refused, as is a relative
    // path such as "/a/b".
    if (!u.has_scheme() || !u.has_authority() || u.get_authority().empty()) return false;
    std::string const& scheme = u.get_scheme();
    // The first character must be a letter, while digits and three signs are allowed later. An
    // empty scheme fails here too, as index 0 then reads the terminating null character.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (unsigned char c : scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// The MESSAGE of the state at `d` as a client with `base_url` reads it.
frame_content state_content(state const& s, destination_components const& d,
                            std::optional<std::string> const& base_url, state_link const& link) {
    if (d.channel) return channel_entry_content(s, d.profile, *d.channel, base_url, link.logger);
    // Stays empty when the profile is inactive or has no entry below the handler node. For an
    // inactive profile it isn't used, because profile_feed_content then returns its plain text.
    std::string feed_id;
    // Only an active profile's entry gets an id: a client's text never
    // makes the tree write to a node it names.
    if (s.profiles.count(d.profile)) {
        if (trevo::node n = trevo::treeutil::get_entry(link.handler_node, d.profile))
            feed_id = trevo::utils::generate_uuid_urn_by_salting_string_with_other_uuid(
                get_uuid_salt(), trevo::utils::acquire_atom_id(n));
    }
    return profile_feed_content(s, d.profile, base_url, feed_id, link.logger);
}

// Must run while the session is held by a shared pointer. The destination is rebuilt from its
// components instead of reusing the client's text.
void send_state(std::shared_ptr<stomp::stomp_session> const& session, destination_components const& d,
                std::optional<std::string> const& base_url, state_link const& link) {
    auto s = link.published.lock();
    if (!s) return;
    frame_content const content = state_content(*s, d, base_url, link);
    session->queue_message(synthesize_destination(d), content.headers, content.body, link.logger);
}

// An absent header gives nullopt, which stays distinct from a header with an empty value; the
// grouping in publish relies on that difference.
std::optional<std::string> header_of(stomp::stomp_session::subscription const& s, std::string const& name) {
    auto found = s.headers.find(name);
    if (found == s.headers.end()) return std::nullopt;
    return found->second;
}

// The frame handler of one session: a SUBSCRIBE to a state destination is
// answered from a task of the I/O serializer.
void add_subscribe_handler(std::shared_ptr<stomp::stomp_session> const& session, std::shared_ptr<bool> const& alive,
                           schedule::weak_sequencer const& engine, state_link const& link) {
    // The handler is stored in the session itself, so a shared pointer captured here would form a
    // cycle and keep the session alive.
    std::weak_ptr<stomp::stomp_session> weak = session;
    session->add_frame_handler([weak, alive, engine, link](stomp::stomp_frame const& frame) {
        if (!*alive) return;
        if (frame.command() != stomp::stomp_command::SUBSCRIBE) return;
        auto destination = frame.get_header("destination");
        if (!destination) return;
        // A destination that doesn't name a state is ignored without an answer, so other
        // subscriptions on the same server pass through unharmed.
        auto components = analyze_destination(*destination);
        if (!components) return;
        auto base_url = frame.get_header("baseurl");
        schedule::sequencer e = engine.lock();
        if (!e) return;
        auto serializer = e.get_io_task_serializer();
        if (!serializer) return;
        // The task runs later, so it owns copies of the components and the base URL and does not
        // touch the frame, which is only a reference for this call.
        serializer->add_task(
            [weak, alive, components = *components, base_url, link] {
                // Tested again because the monitor may have been destroyed between queuing and
                // running the task.
                if (!*alive) return;
                auto s = weak.lock();
                if (!s) return;
                send_state(s, components, base_url, link);
            },
            "Queue profile state STOMP frame");
    });
}

} // namespace

// A missing base is normal and gives nullopt silently; an invalid one is logged and then treated
// the same way, so the client still gets the state, only without links. The logger may be null.
std::optional<kerrow::net::URI> base_uri_of(std::optional<std::string> const& base_url,
                                            kerrow::logger_ptr const& logger) {
    if (!base_url) return std::nullopt;
    if (is_absolute_uri(*base_url)) return kerrow::net::URI(*base_url);
    if (logger && logger->should_log(20))
        logger->stream(20) << "Ignoring baseurl " << kerrow::quote_for_log(*base_url)
                           << ": not an absolute URI; sending the state without links.\n";
    return std::nullopt;
}

frame_content channel_entry_content(state const& s, std::string const& profile, std::string const& channel,
                                    std::optional<std::string> const& base_url, kerrow::logger_ptr const& logger) {
    auto p = s.profiles.find(profile);
    // An unknown profile or channel is answered with a readable text and not with silence; the
    // content type tells the client which of the two it received.
    if (p == s.profiles.end()) return {"Profile '" + profile + "' is not active", {{content_type, "text/plain"}}};
    auto c = p->second.channels.find(channel);
    if (c == p->second.channels.end())
        return {"Could not find channel '" + channel + "' in profile '" + profile + "'.",
                {{content_type, "text/plain"}}};
    std::ostringstream text;
    {
        // The inner scope destroys the writer before text.str() is called, so anything it emits on
        // destruction is part of the body.
        kerrow::xml::xml_ostream out(text);
        write_lanewatch_entry(out, profile, c->first, c->second, base_uri_of(base_url, logger), std::nullopt,
                              std::nullopt);
    }
    return {text.str(), {{content_type, "application/atom+xml;type=entry"}}};
}

// The counterpart of channel_entry_content for a whole profile. feed_id is passed in by the caller
// and may be empty.
frame_content profile_feed_content(state const& s, std::string const& profile,
                                   std::optional<std::string> const& base_url, std::string const& feed_id,
                                   kerrow::logger_ptr const& logger) {
    auto p = s.profiles.find(profile);
    if (p == s.profiles.end()) return {"Profile '" + profile + "' not active", {{content_type, "text/plain"}}};
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        write_profile_state_feed(out, profile, feed_id, &p->second, base_uri_of(base_url, logger), std::nullopt,
                                 std::nullopt);
    }
    return {text.str(), {{content_type, "application/atom+xml;type=feed"}}};
}

// Sets up two independent ways of sending: a hook that answers new subscriptions, and a watcher
// that pushes changes. Without a published state it returns early with neither, and watcher_ stays
// null.
monitor::monitor(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node::null), alive_(std::make_shared<bool>(true)) {
    kerrow::logger_ptr logger = engine.get_logger(settings);
    std::string const state_handler =
        trevo::treeutil::acquire_child_element_text(settings, "lanewatch_handler", "lanewatch");
    trevo::document document = engine.element()->get_document();
    std::shared_ptr<state> published = fetch_state(document, state_handler);
    if (!published) {
        if (logger->should_log(20))
            logger->stream(20) << "Unable to fetch state for handler \"" << state_handler << "\"";
        return;
    }
    std::string const stomp_handler =
        trevo::treeutil::acquire_child_element_text(settings, "stomp_host_handler", "stomp_host");
    // Comes before find_server below, so that the handler has been asked for by the time it is
    // looked up.
    engine.ensure_handler("stomp_host", stomp_handler);
    schedule::weak_sequencer const weak_engine = engine.get_weak_reference();
    state_link const link{published, logger, settings};

    auto found = find_server(engine, stomp_handler);
    if (auto const* error = std::get_if<std::string>(&found)) {
        // Only the session hook is lost here. The watcher is still created, and its callback looks
        // the server up again on each change.
        if (logger->should_log(20)) logger->stream(20) << *error << "\n";
    } else {
        auto const& server = std::get<std::shared_ptr<stomp::stomp_host>>(found);
        // Captures the flag and the link by value and not the monitor itself, since the server may
        // call the hook after the monitor is destroyed.
        auto hook = [alive = alive_, weak_engine, link](stomp::stomp_host::session_ptr const& session) {
            if (*alive) add_subscribe_handler(session, alive, weak_engine, link);
        };
        // Sessions already open (a monitor made again) are answered by this
        // monitor from now on; the hooks of an earlier one are dead.
        for (auto const& session : server->sessions()) hook(session);
        stomp::add_session_handler(server, hook);
    }

    // Holds the server's name and not a pointer to it, so each change finds the server that is
    // current at that moment.
    auto publish = [stomp_handler, weak_engine, link](destination_components const& d) {
        schedule::sequencer e = weak_engine.lock();
        if (!e) return;
        auto found = find_server(e, stomp_handler);
        if (auto const* error = std::get_if<std::string>(&found)) {
            if (link.logger->should_log(20)) link.logger->stream(20) << *error << ".\n";
            return;
        }
        auto const& server = std::get<std::shared_ptr<stomp::stomp_host>>(found);
        std::string const destination = synthesize_destination(d);
        // The subscribed sessions by the base of their first matching
        // subscription (queue_message answers every matching subscription
        // of a session): one body for each base, shared by its sessions.
        struct base_group {
            // Sessions without the header form a group of their own, because nullopt equals only
            // nullopt. With bases A, A and none, three sessions make two groups and so two bodies.
            std::optional<std::string> base_url;
            std::vector<std::weak_ptr<stomp::stomp_session>> sessions;
        };
        std::vector<base_group> groups;
        for (auto const& session : server->sessions()) {
            for (auto const& sub : session->get_subscriptions()) {
                if (sub.destination != destination) continue;
                auto base_url = header_of(sub, "baseurl");
                // Compares the raw header text, so two spellings of the same address give separate
                // groups.
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](base_group const& g) { return g.base_url == base_url; });
                if (group == groups.end()) group = groups.insert(groups.end(), base_group{std::move(base_url), {}});
                group->sessions.push_back(session);
                // One entry for each session is enough; going on would queue the message to it
                // again for every further matching subscription.
                break;
            }
        }
        // Leaves before the state is locked and written out, so a change nobody subscribed to
        // costs no document.
        if (groups.empty()) return;
        auto s = link.published.lock();
        if (!s) return;
        for (auto& g : groups) {
            frame_content const content = state_content(*s, d, g.base_url, link);
            if (link.logger->should_log(95))
                link.logger->stream(95) << "State of " << destination << " made once for " << g.sessions.size()
                                        << " session(s)\n";
            // The session list is moved away here, which is why its size is logged beforehand.
            server->queue_message(std::move(g.sessions), destination, content.headers, content.body, link.logger);
        }
    };
    watcher_ = std::make_unique<state_watcher>(published, std::move(publish));
}

monitor::~monitor() {
    // The publish callback doesn't test the flag, so the watcher holding it is dropped first.
    // Hooks and queued tasks share ownership of the flag and can still read it after this object
    // is gone.
    watcher_.reset();
    *alive_ = false;
}

} // namespace tollary::plugin::lanewatch
