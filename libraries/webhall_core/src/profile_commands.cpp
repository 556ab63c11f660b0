/*
 * Carries out playlist and element commands posted to a profile. The body handler collects the
 * request, and its content type decides the route: a plain-text URL runs the command now, an
 * element schedule runs it at a renderer timecode. The resource finds its command in a table
 * filled at construction, and the shared implementation checks the target, schedules logic through
 * the sequencer and writes the reply. Initializing a single element is answered later, after its
 * index has been read in pieces, so that path keeps its objects alive by shared ownership.
 */
#include "webhall_core/profile_commands.hpp"

#include "webhall_core/feed_in_pieces.hpp"

#include "element_library/element_collection.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/path_lookup.hpp"
#include "element_library/runnable_element.hpp"
#include "element_library/timecode_offset_provider.hpp"
#include "kerrow/http/accept.hpp"
#include "webhall_core/element_schedule.hpp"
#include "webhall_core/element_schedule_manager.hpp"
#include "webhall_core/resource_helpers.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/os/fileutil.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;

namespace {

kerrow::http::media_range const text_range("text", "plain");
kerrow::http::media_range const element_schedule_range("application", "vnd.morvane.element-schedule+xml");

// These names are entered in the command table by the constructor. "prepare" is here but not in
// the list below, so it can be run at once but not at a timecode.
char const* const run_commands[] = {"take", "update", "cut", "read", "out", "continue", "continue_reverse",
                                    "cue", "stop", "prepare"};
// The run commands that also have a form at a renderer timecode.
char const* const timecode_commands[] = {"take", "update", "cut", "read", "out", "continue", "continue_reverse",
                                         "cue", "stop"};

} // namespace

// Held by shared pointer because the command functions and a delayed reply may outlive the
// resource that created it.
class profile_command_resource::impl {
public:
    impl(kerrow::logger_ptr logger, schedule::sequencer engine, trevo::node profile, std::string name)
        : logger(std::move(logger)), engine(std::move(engine)), profile(std::move(profile)), name(std::move(name)) {}

    void log(int level, std::string const& text) const {
        if (logger)
            logger->log(level, text);
    }
    // An empty path gives a null node instead of a search, so callers need just one test for "no
    // such entry".
    trevo::node entry(std::string const& path) const {
        return path.empty() ? trevo::node() : tu::get_entry(engine.element()->get_document().as_node(), path);
    }
    std::string profile_path() const { return tu::path(trevo::const_node(profile)); }

    // The element is found once its collection's finds are ready (an index
    // read in pieces on the engine's loop), at that instant, as a request
    // arriving then would find it.
    static void initialize(std::shared_ptr<impl> const& self, kerrow::http::reply_ptr const& rep,
                           trevo::node const& collection, std::string const& element) {
        if (!is_element_collection_node(collection)) {
            kerrow::http::bad_request(*rep, "Supplied data must have a valid element collection.");
            return;
        }
        std::shared_ptr<element_collection> const elements = create_element_collection(collection, self->logger);
        // Without an element the command applies to the whole collection. That needs no index and
        // is answered immediately.
        if (element.empty()) {
            self->initialize_collection(*rep, tu::path(trevo::const_node(collection)));
            return;
        }
        std::shared_ptr<find_preparation> const preparation = elements->prepare_finds();
        // A large subtree leaving the index later is taken out in pieces.
        preparation->let_go_on(self->engine.asio());
        trevo::document const doc = collection->get_document();
        // The call returns before the reply exists. The captured pointers and the document keep
        // what the later step needs alive.
        answer_after_pieces(
            self->engine.asio(), doc, [preparation](auto deadline) { return preparation->step(deadline); }, rep,
            [self, elements, element, doc](kerrow::http::reply& r) {
                // The caller's lock may be gone by the time this runs, so the document is locked
                // again for the search and the scheduling.
                trevo::document_lock lock(doc);
                self->initialize_element(r, element, *elements);
            });
    }

    // Needs the document lock and a collection whose finds are prepared. An unknown collection is
    // a client error (400), while missing logic in the tree is a server error (500).
    void initialize_element(kerrow::http::reply& rep, std::string const& element, element_collection& elements) {
        log(95, "Initializing element " + element + " on profile " + profile->name() + "\n");
        // The id is the last path segment: "/storage/p/elements/12" gives "12". Text without a
        // slash, or ending in one, is used whole.
        std::size_t const slash = element.rfind('/');
        std::string const id =
            slash == std::string::npos || slash + 1 == element.size() ? element : element.substr(slash + 1);
        std::shared_ptr<generic_element> found;
        try {
            found = elements.get_element(id);
        } catch (element_collection_not_found const& e) {
            kerrow::http::bad_request(rep, std::string("Supplied element is invalid. Reason: ") + e.what() + ".");
            return;
        }
        // The logic is looked up after the element, so a wrong element is reported as such even
        // when the logic is missing too.
        trevo::node const logic = entry("/logic/playlist/initialize_element");
        std::string const path = found->get_path();
        if (!logic) {
            reply_plain_text(rep, 500,
                             "The server could not schedule the necessary logic needed to initialize element " + id +
                                 ": " + path + ".");
            return;
        }
        schedule_logic(logic, {{"profile", profile_path()}, {"path", path}});
        reply_plain_text(rep, 200, "Scheduled initialization and activation of element " + id + ": " + path + ".");
    }

    // The caller has already checked that the path belongs to an element collection.
    void initialize_collection(kerrow::http::reply& rep, std::string const& playlist) {
        log(95, "Initializing playlist/show " + playlist + " on profile " + profile->name() + "\n");
        if (!schedule_pair(playlist, "/logic/playlist/initialize", "/logic/playlist/activate")) {
            reply_plain_text(rep, 500,
                             "The server could not schedule the necessary logic needed to initialize the playlist " +
                                 playlist + ".");
            return;
        }
        reply_plain_text(rep, 200, "Scheduled initialization and activation of " + playlist + ".");
    }

    // Works on a whole collection, so naming an element is refused just like a node that is not a
    // collection.
    void initialize_and_set_renderer(kerrow::http::reply& rep, trevo::node const& collection,
                                     std::string const& element) {
        if (!element.empty() || !is_element_collection_node(collection)) {
            kerrow::http::bad_request(rep, "Supplied element collection is invalid.");
            return;
        }
        std::string const playlist = tu::path(trevo::const_node(collection));
        log(95, "Processing initialize_and_set_renderer for playlist " + playlist + " on profile " + profile->name() +
                    "\n");
        if (!schedule_pair(playlist, "/logic/playlist/initialize_and_set_scenes_to_renderer",
                           "/logic/playlist/activate")) {
            reply_plain_text(rep, 500,
                             "The server could not schedule the necessary logic needed to initialize_and_set_renderer "
                             "for playlist " +
                                 playlist + ".");
            return;
        }
        reply_plain_text(rep, 200, "Scheduled initialize_and_set_renderer and activation for " + playlist + ".");
    }

    // Schedules the cleanup ahead of the deactivation. As above, an element in the request is
    // refused because the command concerns the complete playlist.
    void cleanup(kerrow::http::reply& rep, trevo::node const& collection, std::string const& element) {
        if (!element.empty() || !is_element_collection_node(collection)) {
            kerrow::http::bad_request(rep, "Supplied element collection is invalid.");
            return;
        }
        std::string const playlist = tu::path(trevo::const_node(collection));
        if (!schedule_pair(playlist, "/logic/playlist/plexo_cleanup", "/logic/playlist/deactivate")) {
            reply_plain_text(rep, 500,
                             "The server could not schedule the necessary logic needed to deactivate/cleanup the "
                             "playlist " +
                                 playlist + ".");
            return;
        }
        reply_plain_text(rep, 200, "Scheduled cleanup and deactivation of " + playlist + ".");
    }

    // Both entries or neither.
    bool schedule_pair(std::string const& playlist, std::string const& first, std::string const& second) {
        // Both nodes are found before either is scheduled. Otherwise a missing second entry would
        // leave the first step running while the client is told of a failure.
        trevo::node const a = entry(first), b = entry(second);
        if (!a || !b)
            return false;
        // Both logic entries receive the same variables, so they act on the same playlist and
        // profile.
        std::map<std::string, std::string> const variables{{"playlist", playlist}, {"profile", profile_path()}};
        schedule_logic(a, variables);
        schedule_logic(b, variables);
        return true;
    }

    // Prepares a context for one logic entry and schedules it. The variables must be set before
    // the schedule call, because the logic reads them when it runs.
    void schedule_logic(trevo::node const& logic, std::map<std::string, std::string> const& variables) {
        schedule::item const i = engine.create_context(logic);
        i.set_variable("__protocol_transport_label__", "HTTP");
        for (auto const& [name, value] : variables)
            i.set_variable(name, value);
        i.schedule();
        log(50, "<" + schedule::get_string(i, "__protocol_transport_label__") + "> Scheduled (" +
                    i.variable("command") + ") " + tu::path(trevo::const_node(logic)) + "\n");
    }

    // Runs an element immediately. An empty path, a missing node, a node of another type and an
    // element that cannot be run all end in the same 400 reply.
    void run_command(kerrow::http::reply& rep, trevo::node const&, std::string const& element,
                     std::string const& command) {
        trevo::node const n = entry(element);
        std::shared_ptr<runnable_element> runnable;
        if (n && n->type() == trevo::node_types::element_node)
            runnable = std::dynamic_pointer_cast<runnable_element>(create_element(n, logger));
        // The cast yields null for an element type without run support, and the pointer is also
        // null when no node was found.
        if (!runnable) {
            kerrow::http::bad_request(rep, "Supplied element is invalid.\r\n");
            return;
        }
        runnable->run_now(run_context{engine.create_context(n), profile_path()}, command);
        // The cursors follow after the run, so an exception from it leaves them on the previous
        // element.
        move_cursors(n);
        reply_plain_text(rep, 200, "Scheduled " + command + " on " + element + ".\r\n");
    }

    // The settings check of the renderers, then the profile's element
    // schedule manager plays the element at the renderer's timecode.
    void schedule_command_at_timecode(kerrow::http::reply& rep, kerrow::net::URI const& base,
                                      element_schedule const& schedule) {
        // The element is looked up again by path, so the command works on the node that the tree
        // holds now.
        trevo::node const n = schedule.element ? entry(schedule.element->get_path()) : trevo::node();
        if (!n || n->type() != trevo::node_types::element_node) {
            kerrow::http::bad_request(rep, "Supplied element is invalid.\r\n");
            return;
        }
        // This context serves the settings check and the log line below. It is not scheduled here;
        // the schedule manager does the playing.
        schedule::item const i = engine.create_context(n);
        // A returned text is the reason for refusal, and an empty optional means the settings
        // allow timecode playout.
        if (auto const reason = element_scheduling::read_plexo_timecode_settings(i, profile, n)) {
            reply_plain_text(rep, 400,
                             "The plexo handler in this profile does not support timecode playout. Reason: " + *reason);
            return;
        }
        std::string id;
        try {
            // A schedule that cannot be accepted is answered with 503 before the Location header
            // is set or a cursor is moved.
            id = acquire_element_schedule_manager(profile, engine.get_weak_reference(), logger)->schedule(name, schedule);
        } catch (scheduled_element_error const& e) {
            reply_plain_text(rep, 503, e.what());
            return;
        }
        std::string const timecode = schedule.location.ndf_timecode();
        std::string const path = tu::path(trevo::const_node(n));
        // Points the client to the new schedule. For a profile entry "main" and id "7" the path
        // below the base is "element_schedules/main/7/resource".
        rep.header("Location", (base / "element_schedules" / profile->get_entry_name() / id / "resource").string());
        reply_plain_text(rep, 200, "Scheduled " + name + " on " + path + " at \"" + timecode + "\".\r\n");
        move_cursors(n);
        i.set_variable("__protocol_transport_label__", "HTTP");
        log(50, "<" + schedule::get_string(i, "__protocol_transport_label__") + "> Start scheduling (" + name + ") " +
                    path + " at plexo timecode \"" + timecode + "\"\n");
    }

    // Points the profile's cursors at the element. Cursors that do not exist, or hold no text yet,
    // are skipped, so a profile chooses by its content which of them are kept up to date.
    void move_cursors(trevo::node const& element) {
        std::string const value = tu::path(trevo::const_node(element));
        for (std::string const& cursor : {std::string("cursors/element/last_taken_in_profile"),
                                          std::string("cursors/gui/current"), std::string("cursorstate"),
                                          "cursors/gui/current_for_host/" + kerrow::hostname()})
            set_existing_text(tu::get_entry(profile, cursor), value);
    }

    kerrow::logger_ptr logger;
    schedule::sequencer engine;
    // May be null; the resource refuses a POST in that case before a command can use it.
    trevo::node profile;
    // The command name, used both as the key into the command table and in replies.
    std::string name;
};

namespace {

// Gathers the body and acts once it is complete. It holds the resource by shared pointer, so the
// resource outlives the upload.
class post_handler : public kerrow::http::body_handler {
public:
    post_handler(std::shared_ptr<profile_command_resource const> resource, trevo::document doc,
                 kerrow::logger_ptr logger)
        : resource_(std::move(resource)), document_(std::move(doc)), logger_(std::move(logger)) {}

    // The body may arrive in several pieces, so nothing is interpreted before the end.
    void data(std::string_view piece) override { body_.append(piece); }

    void end(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        // The raw header is kept beside the parsed type to tell a missing header from one that
        // could not be parsed: the first is treated as plain text, the second gets a 415.
        std::string const raw_type = req->header("content-type");
        kerrow::http::mime_type const type = req->content_type();
        if (!type.empty() && element_schedule_range.match(type)) {
            // Held from parsing to the reply, so the element cannot change between the check and
            // the scheduling.
            trevo::document_lock lock(document_);
            element_schedule schedule;
            try {
                schedule = parse_element_schedule(document_, body_, logger_);
            } catch (parse_element_schedule_error const& e) {
                kerrow::http::bad_request(*rep, e.what());
                return;
            }
            // The first part of the split is the collection's path. It stays empty when the
            // schedule names no element, which the next check turns into "Element not found".
            std::string const collection_path =
                schedule.element ? parse_element_path(schedule.element->get_path()).first : std::string();
            if (collection_path.empty() || !tu::get_entry(document_.as_node(), collection_path)) {
                kerrow::http::bad_request(*rep, "Element not found");
                return;
            }
            // Commands without a timecode form would otherwise leave the
            // reply unanswered.
            if (!resource_->has_timecode_form()) {
                kerrow::http::bad_request(*rep, "The command " + resource_->name() + " cannot be run at a timecode.");
                return;
            }
            // The result can be ignored because the timecode form has just been checked.
            resource_->run_at_timecode(*rep, req->base_uri(), schedule);
            return;
        }
        if (raw_type.empty() || (!type.empty() && text_range.match(type))) {
            // The body is a URL of which only the path counts; scheme and host are dropped.
            // Splitting it needs no tree access and happens before the lock.
            auto const [collection_path, element_name] = parse_element_path(kerrow::net::URI(body_).get_path());
            trevo::document_lock lock(document_);
            trevo::node const collection =
                collection_path.empty() ? trevo::node() : tu::get_entry(document_.as_node(), collection_path);
            if (!collection) {
                kerrow::http::bad_request(*rep, "Invalid URL path");
                return;
            }
            // Builds the full tree path: "/storage/p" and "12" give "/storage/p/elements/12". An
            // empty name stays empty and tells the command that the whole collection is meant.
            std::string const element = element_name.empty() ? std::string() : collection_path + "/elements/" + element_name;
            resource_->run(rep, collection, element);
            return;
        }
        // The reply lists the accepted types and repeats the header as it was received, including
        // one that could not be parsed.
        std::ostringstream text;
        text << "Supported Content-Types are \"" << kerrow::http::mime::text_plain << "\" and \""
             << kerrow::http::mime::element_schedule << "\".\nGot \"Content-Type: " << raw_type << "\".";
        kerrow::http::unsupported_media_type(*rep, text.str());
    }

private:
    std::shared_ptr<profile_command_resource const> resource_;
    trevo::document document_;
    kerrow::logger_ptr logger_;
    std::string body_;
};

} // namespace

profile_command_resource::profile_command_resource(kerrow::logger_ptr logger, schedule::sequencer engine,
                                                   trevo::node profile, std::string command_name)
    : terminal_resource(kerrow::http::POST | kerrow::http::OPTIONS),
      impl_(std::make_shared<impl>(logger, std::move(engine), std::move(profile), std::move(command_name))),
      logger_(std::move(logger)) {
    // The functions capture the shared implementation and not the resource, so they do not depend
    // on the resource's lifetime.
    auto const p = impl_;
    // This command gets the reply pointer because it may answer after returning; the others get a
    // reference and answer during the call.
    commands_["initialize"] = [p](auto const& rep, auto const& c, auto const& e) { impl::initialize(p, rep, c, e); };
    commands_["initialize_and_set_renderer"] = [p](auto const& rep, auto const& c, auto const& e) {
        p->initialize_and_set_renderer(*rep, c, e);
    };
    commands_["cleanup"] = [p](auto const& rep, auto const& c, auto const& e) { p->cleanup(*rep, c, e); };
    // Every function stores its own copy of the command name, so one implementation serves the
    // whole list.
    for (char const* name : run_commands)
        commands_[name] = [p, command = std::string(name)](auto const& rep, auto const& c, auto const& e) {
            p->run_command(*rep, c, e, command);
        };
}

profile_command_resource::~profile_command_resource() = default;

std::string const& profile_command_resource::name() const { return impl_->name; }

// Lets a caller find out beforehand whether the name is known, without running anything.
bool profile_command_resource::has_command() const { return commands_.count(impl_->name) != 0; }

bool profile_command_resource::has_timecode_form() const {
    for (char const* name : timecode_commands)
        if (impl_->name == name)
            return true;
    return false;
}

// Returns false without touching the reply when the command has no timecode form. True means that
// a reply has been written, which may itself be an error.
bool profile_command_resource::run_at_timecode(kerrow::http::reply& rep, kerrow::net::URI const& base,
                                               element_schedule const& schedule) const {
    if (!has_timecode_form())
        return false;
    impl_->schedule_command_at_timecode(rep, base, schedule);
    return true;
}

// Returns false without touching the reply for an unknown command. True means that the command was
// handed the reply, though initializing an element may complete it later.
bool profile_command_resource::run(kerrow::http::reply_ptr const& rep, trevo::node const& collection,
                                   std::string const& element) const {
    auto const it = commands_.find(impl_->name);
    if (it == commands_.end())
        return false;
    it->second(rep, collection, element);
    return true;
}

// Refuses a resource without a profile before a body is read. Otherwise the work is left to the
// handler, which runs when the upload ends.
kerrow::http::body_handler_ptr profile_command_resource::post(kerrow::http::request_ptr const&,
                                                              kerrow::http::reply_ptr const&) {
    if (!impl_->profile)
        throw kerrow::http::server_error("Post request on an invalid resource.");
    return std::make_unique<post_handler>(shared_from_this(), impl_->engine.element()->get_document(), logger_);
}

// Overwrites text that is already there and never creates any. A null node, an element without
// children, or one whose first child is not text gives false and stays unchanged.
bool set_existing_text(trevo::node const& n, std::string const& text) {
    if (!n)
        return false;
    trevo::node_impl* const first = n->first_child();
    if (!first || first->type() != trevo::node_types::text_node)
        return false;
    first->value(text);
    return true;
}

} // namespace tollary::plugin::webhall
