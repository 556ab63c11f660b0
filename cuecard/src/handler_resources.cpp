/*
 * Resolves a profile's channels to playout handlers and acquires the clip and image resources
 * tracked on them. Handler details come from the document's /scheduler entries;
 * get_groups_and_handlers combines them with the profile into a channel table, built on first use
 * and kept in groups_. Requests for one channel go through get_playout_handlers, which picks one
 * row of that table and filters it by type, while the calls without a channel walk the whole
 * table. A handler for which no address can be found never enters the table, so the later steps
 * can rely on one being there.
 */
#include "cuecard/handler_resources.hpp"

#include <istream>
#include <ostream>

#include "registry.hpp"
#include "tree_text.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::cuecard {

using trevo::treeutil::get_entry;

progress_set_provider::~progress_set_provider() = default;

// Any word other than "video" reads as plexo, so a misspelt type is accepted without setting the
// stream's fail state. When no word can be read, type keeps its previous value.
std::istream& operator>>(std::istream& in, playout_type_enum& type) {
    std::string word;
    if (in >> word) type = word == "video" ? video : plexo;
    return in;
}

std::ostream& operator<<(std::ostream& out, playout_type_enum type) {
    if (type == plexo) out << "plexo";
    else if (type == video) out << "video";
    return out;
}

namespace {

char const* word_of(playout_type_enum type) { return type == video ? "video" : "plexo"; }

// Null and text nodes give an empty list, so callers can pass the result of a failed lookup
// straight in.
std::vector<trevo::node> element_children(trevo::node const& n) {
    std::vector<trevo::node> out;
    if (!n || n->type() == trevo::node_types::text_node) return out;
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) out.emplace_back(c);
    return out;
}

bool has_element_children(trevo::node const& n) { return !element_children(n).empty(); }

} // namespace

// The handler's own point counts only when both its uri and its atom id are filled in. If either
// is missing, both values are taken from the global entry, so a uri from one place is never paired
// with an atom id from the other. The null test comes first because the global lookup needs the
// handler's document.
image_publishing_point_info lookup_image_publishing_point(trevo::node const& handler_entry) {
    image_publishing_point_info point{detail::entry_text(handler_entry, "image_publishing_point_uri"),
                                      detail::entry_text(handler_entry, "image_publishing_point_atom_id")};
    if (!handler_entry || (!point.uri.empty() && !point.atom_id.empty())) return point;
    trevo::node const global =
        get_entry(handler_entry->get_document().as_node(), "/config/global_publishing_points/image");
    return image_publishing_point_info{detail::entry_text(global, "uri"), detail::entry_text(global, "atom_id")};
}

// A null logger is replaced by the context logger, which lets log() use logger_ without testing
// it.
get_resources_for_plexo_handlers::get_resources_for_plexo_handlers(trevo::node profile, trevo::document document,
                                                                   std::string resource_path,
                                                                   kerrow::logger_ptr logger)
    : profile_(std::move(profile)), document_(std::move(document)), resource_path_(std::move(resource_path)),
      logger_(logger ? std::move(logger) : kerrow::get_logger_context()) {}

void get_resources_for_plexo_handlers::log(int level, std::string const& text) const {
    if (logger_->should_log(level)) logger_->stream(level) << text;
}

std::string get_resources_for_plexo_handlers::get_profile_path() const { return trevo::treeutil::path(profile_); }

// The word selects the profile entry to read: "video" looks under program/video. An empty result
// is a valid answer and is looked up in the table as the empty channel name.
std::string get_resources_for_plexo_handlers::get_program_channel(std::string const& word) const {
    if (!profile_) return {};
    return detail::first_child_text(get_entry(profile_, "program/" + word));
}

// Only the part before the first slash names the scheduler entry: "engine1/main" looks up
// "engine1", and a reference without a slash is used whole. An unknown or empty name gives a
// default handler, whose empty address tells get_groups_and_handlers to drop it.
playout_handler get_resources_for_plexo_handlers::get_playout_handler(std::string const& reference) const {
    playout_handler h;
    std::string const name = reference.substr(0, reference.find('/'));
    trevo::node const scheduler = get_entry(document_.as_node(), "/scheduler");
    trevo::node const entry = name.empty() ? trevo::node() : trevo::treeutil::find_child_element(scheduler, name);
    if (!entry) {
        log(30, "Could not find hostname for handler: '" + name + "'.\n");
        return h;
    }
    h.handler_type = entry->get_attribute("type");
    h.name = name;
    // Four handler types count as video; everything else, including a missing type attribute, is
    // treated as plexo. The original text stays in handler_type because clip acquisition later
    // tells mvcp_host apart from the other video types.
    if (h.handler_type == "mvcp_host") {
        h.type = video;
        log(95, "Handler controlling lifetime for mvcp server updated: '" + name + "'.\n");
    } else if (h.handler_type == "plexo_video" || h.handler_type == "megalane_video" || h.handler_type == "video") {
        h.type = video;
    } else {
        h.type = plexo;
    }
    // The first non-empty source wins: the resolved_ip attribute, then host, then hostname, and
    // last the entry name of the first element under renderer. In that last case the element's
    // name is itself the address, not its text.
    h.address = entry->get_attribute("resolved_ip");
    if (h.address.empty()) h.address = detail::entry_text(entry, "host");
    if (h.address.empty()) h.address = detail::entry_text(entry, "hostname");
    if (h.address.empty()) {
        auto const renderers = element_children(get_entry(entry, "renderer"));
        if (!renderers.empty()) h.address = renderers.front()->get_entry_name();
    }
    log(95, "get_groups_and_handlers: handler has IP address: " + h.address + "\n");
    h.video_publishing_point = {detail::entry_text(entry, "publishing_point_uri"),
                                detail::entry_text(entry, "publishing_point_atom_id")};
    // Video handlers keep the default image point, so the global image point is never attributed
    // to them.
    if (h.type == plexo) h.image_publishing_point = lookup_image_publishing_point(entry);
    return h;
}

// A null entry gives a default handler with no address, so the table builder can ask for both
// kinds under a member and let its address test discard the absent one.
playout_handler get_resources_for_plexo_handlers::update_playout_handlers(trevo::node const& entry) const {
    if (!entry) return playout_handler();
    return get_playout_handler(trevo::treeutil::simple_flatten(entry));
}

std::shared_ptr<get_resources_for_plexo_handlers::handler_table>
get_resources_for_plexo_handlers::get_groups_and_handlers() {
    // The table is built once per object, and an empty table is kept as well. Later changes to the
    // profile or the scheduler entries are therefore not seen through this object. Callers receive
    // the shared table itself, not a copy.
    if (groups_) return groups_;
    groups_ = std::make_shared<handler_table>();
    handler_table& table = *groups_;
    if (!profile_) return groups_;

    for (trevo::node const& group : element_children(get_entry(profile_, "execution_groups"))) {
        std::vector<playout_handler> handlers;
        for (trevo::node const& member : element_children(group)) {
            if (!has_element_children(member)) continue;
            for (char const* kind : {"plexo", "video"}) {
                playout_handler h = update_playout_handlers(trevo::treeutil::find_child_element(member, kind));
                if (!h.address.empty()) handlers.push_back(std::move(h));
            }
        }
        // A group with no addressable handler gets no row, which is what makes the empty-table
        // test below meaningful. emplace keeps the first row if two groups share a name.
        if (!handlers.empty()) table.emplace(group->get_entry_name(), std::move(handlers));
    }
    // The flat list is consulted only when the groups gave no handler at all; the two sources are
    // never mixed.
    if (!table.empty()) return groups_;

    // Older configurations: a flat handler list.
    for (trevo::node const& entry : element_children(get_entry(profile_, "handlers"))) {
        std::string const key = entry->get_entry_name();
        std::string const reference = trevo::treeutil::simple_flatten(entry);
        if (key.empty() || reference.empty()) continue;
        playout_handler h = get_playout_handler(reference);
        if (h.address.empty()) continue;
        // The plexo_program handler is also stored under the empty name. If the profile names no
        // plexo program channel, get_program_channel returns empty text, and the lookup in
        // get_playout_handlers still finds this handler.
        if (key == "plexo_program") table.emplace(std::string(), std::vector<playout_handler>{h});
        table.emplace(key, std::vector<playout_handler>{h});
    }
    return groups_;
}

std::vector<playout_handler> get_resources_for_plexo_handlers::get_playout_handlers(std::string channel,
                                                                                   playout_type_enum type) {
    std::string const word = word_of(type);
    // An empty channel and the type's own program name both mean the channel configured in the
    // profile. For plexo, "plexo_program" is replaced by the text of program/plexo;
    // "video_program" with type plexo is not replaced and is looked up as it stands.
    if (channel.empty() || channel == word + "_program") channel = get_program_channel(word);
    auto const table = get_groups_and_handlers();
    std::vector<playout_handler> out;
    auto it = table->find(channel);
    if (it == table->end()) return out;
    for (auto const& h : it->second)
        if (h.type == type) out.push_back(h);
    return out;
}

// Walks the rows in table order. A handler listed in several rows is visited once for each, so a
// visitor must tolerate repeats; the ones below collect into sets.
void get_resources_for_plexo_handlers::get_publishing_points(std::function<void(playout_handler const&)> const& visit) {
    auto const table = get_groups_and_handlers();
    for (auto const& [name, handlers] : *table)
        for (auto const& h : handlers) visit(h);
}

// Adds one resource per handler and clip to result and returns true if at least one pair was
// dropped for an empty identifier. The try block is inside the inner loop, so a dropped pair does
// not stop the remaining ones.
bool get_resources_for_plexo_handlers::acquire_video_resources_for_one_group(
    std::vector<playout_handler> const& handlers, clip_set const& clips,
    std::set<std::shared_ptr<video_on_playout_server>>& result) {
    bool some_failed = false;
    for (auto const& h : handlers) {
        bool const mvcp_name = detail::starts_with(h.name, "mvcp_host");
        for (video_clip_asset const& clip : clips) {
            try {
                // Clips known only by name on an MVCP-controlled server live
                // on that handler's entry and are addressed by its host.
                bool const on_handler = h.handler_type == "mvcp_host" && !(mvcp_name && clip.by_name == 0);
                // For a handler of type mvcp_host named "mvcp_host_1", a clip with by_name 0 goes
                // under resource_path_ and one with by_name 1 under /scheduler/mvcp_host_1. With a
                // name lacking that prefix, both go under the handler's entry. Other handler types
                // always use resource_path_.
                trevo::node const resource_entry =
                    trevo::treeutil::acquire_entry(document_.as_node(), on_handler ? "/scheduler/" + h.name : resource_path_);
                detail::require_element_node(resource_entry);
                std::string device;
                // The host is the address without its port: "studio:5250" gives "studio", and an
                // address without a colon is used whole. Other pairs use the publishing point's
                // atom id, and device stays empty if that point is not usable.
                if (mvcp_name && clip.by_name != 0)
                    device = h.address.substr(0, h.address.find(':'));
                else if (h.video_publishing_point.usable())
                    device = h.video_publishing_point.atom_id;
                result.insert(acquire_video_asset(resource_entry, device_identifier(device), clip));
            } catch (empty_identifier const&) {
                some_failed = true;
            }
        }
    }
    return some_failed;
}

// The failure flag is ignored here, so dropped clips are simply absent from the set. Unlike
// get_progress_set, no error progress stands in for an empty result.
std::set<std::shared_ptr<video_on_playout_server>>
get_resources_for_plexo_handlers::acquire_video_resources_for_all_groups(clip_set const& clips) {
    std::set<std::shared_ptr<video_on_playout_server>> result;
    auto const table = get_groups_and_handlers();
    for (auto const& [name, handlers] : *table) acquire_video_resources_for_one_group(handlers, clips, result);
    return result;
}

progress_set get_resources_for_plexo_handlers::get_progress_set(std::string const& channel, clip_set const& clips,
                                                                playout_type_enum type) {
    std::set<std::shared_ptr<video_on_playout_server>> videos;
    bool const some_failed = acquire_video_resources_for_one_group(get_playout_handlers(channel, type), clips, videos);
    progress_set result(videos.begin(), videos.end());
    // An empty set without a failure means there was no handler or no clip to work on, and an
    // error progress is returned in its place. If clips were dropped for an empty identifier, the
    // set stays empty, because the configuration message would not describe that case.
    if (result.empty() && !some_failed) {
        result.insert(std::make_shared<available_error_progress>(
            "No plexo/video program for this entry. Please check the plexo/video program output configuration."));
        log(95, "Cannot initialize video resources set because there is no plexo/video program channel configured.");
    }
    return result;
}

image_staging_set get_resources_for_plexo_handlers::acquire_image_staging_resource(std::set<std::string> const& images,
                                                                                   playout_handler const& handler) {
    image_staging_set result;
    // This test precedes acquire_entry, so a handler without a usable image point does not touch
    // the document.
    if (!handler.image_publishing_point.usable()) return result;
    std::string const& atom_id = handler.image_publishing_point.atom_id;
    trevo::node const resource_entry = trevo::treeutil::acquire_entry(document_.as_node(), resource_path_);
    detail::require_element_node(resource_entry);
    try {
        // One device serves all images, so it is built once, inside the try block. An empty
        // identifier ends the whole loop here, whereas the clip loop above only skips a pair.
        device_identifier const device(atom_id);
        for (std::string const& image : images) {
            log(95, "Creating resource for " + image + "@" + atom_id + ".\n");
            auto asset = acquire_image_asset(resource_entry, device, image);
            // The staged image is obtained through the asset, so this must come before the asset
            // is moved into the result. handler.name identifies the engine.
            auto staged = asset->acquire_staged_image_on_engine(handler.name);
            result.insert(image_staging_resource{std::move(asset), std::move(staged)});
        }
    } catch (empty_identifier const&) {
        // the images done so far stay
    }
    return result;
}

image_staging_set get_resources_for_plexo_handlers::acquire_image_staging_resource(std::set<std::string> const& images,
                                                                                   std::string const& channel) {
    image_staging_set result;
    // merge moves over only the elements not yet present, so handlers that share a resource
    // contribute it once.
    for (auto const& h : get_playout_handlers(channel, plexo)) result.merge(acquire_image_staging_resource(images, h));
    return result;
}

image_staging_set get_resources_for_plexo_handlers::acquire_image_staging_resource(std::set<std::string> const& images) {
    image_staging_set result;
    auto const table = get_groups_and_handlers();
    // Covers the handlers of all channels. The type test is needed because the table mixes plexo
    // and video handlers, a filter that get_playout_handlers applies in the overload above.
    for (auto const& [name, handlers] : *table)
        for (auto const& h : handlers)
            if (h.type == plexo) result.merge(acquire_image_staging_resource(images, h));
    return result;
}

std::set<video_publishing_point_info> get_resources_for_plexo_handlers::get_video_publishing_points() {
    std::set<video_publishing_point_info> points;
    get_publishing_points([&](playout_handler const& h) {
        if (h.video_publishing_point.usable()) points.insert(h.video_publishing_point);
    });
    return points;
}

std::set<video_publishing_point_info> get_resources_for_plexo_handlers::get_video_publishing_points(playout_type_enum type) {
    std::set<video_publishing_point_info> points;
    get_publishing_points([&](playout_handler const& h) {
        if (h.type == type && h.video_publishing_point.usable()) points.insert(h.video_publishing_point);
    });
    return points;
}

// There is no type test because get_playout_handler fills in the image point for plexo handlers
// only.
std::set<image_publishing_point_info> get_resources_for_plexo_handlers::get_image_publishing_points() {
    std::set<image_publishing_point_info> points;
    get_publishing_points([&](playout_handler const& h) {
        if (h.image_publishing_point.usable()) points.insert(h.image_publishing_point);
    });
    return points;
}

} // namespace tollary::cuecard
