/*
 * Posts the media used by a playlist's elements to one distribution plan and deletes them again as
 * the elements change or the playlist goes. Paths of added elements wait in a numbered queue until
 * plan_entry_created delivers the plan; then post_pending works through the queue in pieces, and
 * later additions go straight to add_element_assets. That reads the element's cuecard, makes an
 * availability object for a clip or image, registers it and posts it. Removal goes the other way,
 * from the entries recorded in the shared registry to delete_asset. withdraw_plan_entry ends it,
 * also for a plan that arrives afterwards.
 */
#include "tarsel_core/distribution_plan_entry_manager.hpp"

#include "tarsel_core/asset_notes.hpp"
#include "tarsel_core/image_asset_availability.hpp"
#include "tarsel_core/staging_entry.hpp"
#include "tarsel_core/video_asset_availability.hpp"

#include "cuecard/cuecard.hpp"
#include "kerrow/core/error_text.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <pugixml.hpp>

#include <chrono>

namespace tollary::plugin::dramsey3 {

namespace tu = trevo::treeutil;

// Gives the part of the field before the first bar, provided something follows the bar and that
// part loads as XML. Otherwise the text comes back whole: in "x|" the bar is at 1 and the size is
// 2, so nothing follows it and "x|" is returned.
std::string clip_entry_xml(std::string const& field_text) {
    auto const bar = field_text.find('|');
    if (bar == std::string::npos || bar + 1 == field_text.size()) return field_text;
    std::string const before = field_text.substr(0, bar);
    pugi::xml_document doc;
    if (!doc.load_buffer(before.data(), before.size())) return field_text;
    return before;
}

// Keeps the path up to and including its last slash: "/a/b/c" with the name "d" has that slash at
// 4, keeps "/a/b/" and gives "/a/b/d". A path without a slash is replaced entirely.
std::string replace_last_path_component(std::string const& path, std::string const& name) {
    auto const slash = path.rfind('/');
    if (slash == std::string::npos) return name;
    return path.substr(0, slash + 1) + name;
}

delete_asset_reporter::delete_asset_reporter(std::string playlist_path, std::string element_path,
                                             std::string edit_uri, kerrow::logger_ptr logger, trevo::node handler)
    : playlist_path_(std::move(playlist_path)), element_path_(std::move(element_path)),
      edit_uri_(std::move(edit_uri)), logger_(std::move(logger)), handler_(std::move(handler)) {}

void delete_asset_reporter::report_success() {
    if (logger_->should_log(85)) logger_->stream(85) << "Deleted the asset availability: " << edit_uri_ << "\n";
}

// The log level decides about the log line alone; the note for the playlist is reported
// regardless.
void delete_asset_reporter::report_failure(std::string const& reason) {
    if (logger_->should_log(30))
        logger_->stream(30) << "Asset is not deleted for playlist: " << playlist_path_ << ", element: " << element_path_
                            << ", edit_uri: " << edit_uri_ << ", Reason: " << reason << "\n";
    report_asset_error("Asset of the element: " + last_path_component(element_path_) +
                           " is not deleted from the playlist properly. " + reason,
                       playlist_path_, handler_, logger_);
}

// The registry made here is shared with the video and image availabilities, which is how entries
// they record become visible to the removal code.
distribution_plan_entry_manager::distribution_plan_entry_manager(std::string playlist_path, std::string profile_path,
                                                                 std::string media_type, trevo::node handler,
                                                                 kerrow::weak_task_serializer serializer,
                                                                 std::weak_ptr<kerrow::asyncore> loop,
                                                                 kerrow::logger_ptr logger)
    : playlist_path_(std::move(playlist_path)), profile_path_(std::move(profile_path)),
      media_type_(std::move(media_type)), handler_(std::move(handler)),
      registry_(std::make_shared<element_asset_registry>()), logger_(std::move(logger)),
      serializer_(std::move(serializer)), loop_(std::move(loop)) {
    // Worked out once for the manager's lifetime, so publishing points added to the profile later
    // are not noticed until a new manager is made.
    if (handler_)
        has_video_playout_points_ =
            !video_playout_publishing_points(profile_path_, handler_->get_document(), logger_).empty();
}

distribution_plan_entry_manager::~distribution_plan_entry_manager() = default;

// The flag is set even when no plan exists yet: plan_entry_created then sees it and deletes the
// plan that comes late. Clearing posting_pending_ makes a running chain of pieces stop at its next
// step, and emptying both maps leaves it nothing to post. The manager must be held by a shared
// pointer, as it passes itself on to hear the result.
void distribution_plan_entry_manager::withdraw_plan_entry(schedule::item i) {
    withdrawn_ = true;
    posting_pending_ = false;
    pending_.clear();
    pending_numbers_.clear();
    if (plan_entry_) plan_entry_->delete_plan_entry(i, shared_from_this());
    end_subscription();
}

void distribution_plan_entry_manager::end_subscription() {
    if (subscription_) subscription_->dispose();
}

// The queue is two maps kept in step, number to path for the order and path to number for the
// lookup. Adding a, b and a again takes two numbers, since the second a fails to insert and
// returns before next_number_ moves on.
void distribution_plan_entry_manager::add_pending(std::string const& path) {
    // One already waiting keeps its place.
    if (!pending_numbers_.emplace(path, next_number_).second) return;
    pending_.emplace(next_number_++, path);
}

void distribution_plan_entry_manager::remove_pending(std::string const& path) {
    auto const found = pending_numbers_.find(path);
    if (found == pending_numbers_.end()) return;
    // Goes first because it needs the number stored in the other map's element, which the next
    // line destroys.
    pending_.erase(found->second);
    pending_numbers_.erase(found);
}

std::vector<std::string> distribution_plan_entry_manager::pending_paths() const {
    std::vector<std::string> paths;
    paths.reserve(pending_.size());
    for (auto const& [number, path] : pending_) paths.push_back(path);
    return paths;
}

// While the queue is being worked off, a new element joins its end even though the plan is there,
// so it doesn't overtake those that came before it.
void distribution_plan_entry_manager::entry_added(schedule::item i, std::string const& path) {
    if (plan_entry_ && !posting_pending_)
        add_element_assets(std::move(i), path);
    else
        add_pending(path);
}

void distribution_plan_entry_manager::entry_removed(schedule::item i, std::string const& path, trevo::node const&) {
    if (logger_->should_log(85))
        logger_->stream(85) << "Deleting element: " << path << "\n   for playlist: " << playlist_path_
                            << "\n   and profile: " << profile_path_ << "\n";
    // While the waiting ones are posted, the path may be both: posted
    // earlier and waiting again.
    remove_pending(path);
    // Before the plan has arrived nothing was posted, so taking the path out of the queue is
    // enough.
    if (plan_entry_) remove_element_assets(std::move(i), path);
}

void distribution_plan_entry_manager::entry_moved(schedule::item, std::string const&) {}

// The removal has to come first: it erases what the registry holds under this path, which would
// otherwise include the observers of the new posts. An element still waiting loses its place and
// queues again at the end.
void distribution_plan_entry_manager::entry_modified(schedule::item i, std::string const& path) {
    entry_removed(i, path, trevo::node());
    entry_added(i, path);
}

// The path already carries the new name, while queue and registry know the element by the old one.
// With path "/p/new" and old value "old", "/p/old" is removed and "/p/new" added. Changes to other
// attributes are ignored.
void distribution_plan_entry_manager::entry_attribute_changed(schedule::item i, std::string const& path,
                                                              std::string const& name, std::string const& old_value,
                                                              std::string const&) {
    if (name != "name") return;
    entry_removed(i, replace_last_path_component(path, old_value), trevo::node());
    entry_added(i, path);
}

void distribution_plan_entry_manager::meta_child_inserted(schedule::item, std::string const&) {}
void distribution_plan_entry_manager::meta_child_removed(schedule::item, std::string const&, trevo::node const&) {}
void distribution_plan_entry_manager::meta_child_text_changed(schedule::item, std::string const&, std::string const&,
                                                              std::string const&) {}

// The plan is stored before posting starts, because add_asset_availability uses plan_entry_
// without checking it. A plan that comes after the withdrawal is deleted instead and not stored.
void distribution_plan_entry_manager::plan_entry_created(schedule::item i,
                                                         std::shared_ptr<distribution_plan_entry> entry) {
    if (!entry) return;
    if (withdrawn_) {
        // The playlist went while the creation ran.
        if (logger_->should_log(50))
            logger_->stream(50) << "Deleting distribution plan entry created after its playlist was deactivated: "
                                << playlist_path_ << ", given profile: " << profile_path_ << "\n";
        entry->delete_plan_entry(i, shared_from_this());
        return;
    }
    plan_entry_ = std::move(entry);
    // The first piece within the reply's task.
    post_pending(std::move(i), true);
}

// With first_now the first piece runs inside this call, otherwise it is posted to the loop.
// Without a loop or handler the deadline lies at the end of time, so a single pass empties the
// queue.
void distribution_plan_entry_manager::post_pending(schedule::item i, bool first_now) {
    std::shared_ptr<kerrow::asyncore> const loop = loop_.lock();
    if (!loop || !handler_) {
        // No loop to come back on (the engine is ending): the rest at once.
        while (!post_pending_piece(i, std::chrono::steady_clock::time_point::max())) {}
        return;
    }
    // Must be set before the run starts: the step below takes a cleared flag as a withdrawal and
    // would finish without posting anything.
    posting_pending_ = true;
    kerrow::pieces_of how{.what = "the posts of the elements waiting for " + playlist_path_ + "'s plan",
                          .sizes = &plan_reply_pieces,
                          .hold = trevo::piece_lock(handler_->get_document()),
                          .owner = kerrow::owned_by(weak_from_this()),
                          .logger = logger_};
    // Withdrawn meanwhile: nothing more goes to the plan.
    auto piece = [this, i](kerrow::piece& p) { return !posting_pending_ || post_pending_piece(i, p.until()); };
    // Also called after the manager went (the chain dropped): then nothing.
    auto end = [self = weak_from_this(), i](std::exception_ptr error) {
        if (auto const manager = self.lock()) manager->posting_ended(i, error);
    };
    if (first_now)
        kerrow::run_in_pieces(loop->get_io_service(), std::move(how), std::move(piece), std::move(end));
    else
        kerrow::post_in_pieces(loop->get_io_service(), std::move(how), std::move(piece), std::move(end));
}

// Posts at least one element, as the deadline is checked after a post, so even a deadline already
// past makes progress. Returns true once the queue is empty, which ends the chain.
bool distribution_plan_entry_manager::post_pending_piece(schedule::item const& i,
                                                         std::chrono::steady_clock::time_point until) {
    while (!pending_.empty()) {
        auto const earliest = pending_.begin();
        std::string const path = std::move(earliest->second);
        // The path leaves both maps before it is posted. If the post throws, the element is not
        // tried again, and the restart in posting_ended goes on with the next one instead of
        // failing on the same path over and over.
        pending_numbers_.erase(path);
        pending_.erase(earliest);
        add_element_assets(i, path);
        if (std::chrono::steady_clock::now() >= until) break;
    }
    return pending_.empty();
}

// Clearing the flag lets later additions go straight to the plan; if elements are left after an
// error, post_pending sets it again before this call returns. The document lock covers the report
// as well as that restart.
void distribution_plan_entry_manager::posting_ended(schedule::item const& i, std::exception_ptr const& error) {
    posting_pending_ = false;
    if (!error) return;
    trevo::document_lock const lock(handler_->get_document());
    report_asset_error("Failed to post the media of a playlist element to the distribution plan on Halvard. " +
                           kerrow::error_text(error),
                       playlist_path_, handler_, logger_);
    // Those still waiting go on, in pieces posted behind the loop's ready
    // I/O (a failure in each first piece would otherwise nest the calls).
    if (!withdrawn_ && !pending_.empty()) post_pending(i, false);
}

void distribution_plan_entry_manager::plan_entry_creation_failed(std::string const& reason) {
    // Noted also after a withdrawal: the playlist shows that its media
    // never went to the service.
    if (logger_->should_log(20))
        logger_->stream(20) << "Distribution_plan_entry not created for playlist: " << playlist_path_
                            << ", given profile: " << profile_path_ << ", Reason: " << reason << "\n";
    report_asset_error("Failed to create distribution plan and initiate transfer of media to Halvard. " + reason,
                       playlist_path_, handler_, logger_);
    // Without a plan, further events would do no more than lengthen a queue that nothing empties.
    end_subscription();
}

void distribution_plan_entry_manager::plan_entry_deleted(std::string const& edit_uri) {
    if (logger_->should_log(50))
        logger_->stream(50) << "Distribution plan entry: " << edit_uri << " is deleted for playlist: " << playlist_path_
                            << ", given profile: " << profile_path_ << "\n";
}

// A deletion is started by withdraw_plan_entry or by a plan that came too late, so the manager has
// already been withdrawn when this is reported.
void distribution_plan_entry_manager::plan_entry_deletion_failed(std::string const& reason) {
    if (logger_->should_log(20))
        logger_->stream(20) << "Distribution plan entry is not deleted for playlist: " << playlist_path_
                            << ", given profile: " << profile_path_ << ", Reason: " << reason << "\n";
    report_asset_error("Failed to delete distribution plan and cleanup media files on Halvard. " + reason,
                       playlist_path_, handler_, logger_);
}

// The element is looked up when it is posted, not when it was queued, so a waiting element goes
// out with its present content, and one that has vanished from the document is skipped silently.
// Needs plan_entry_ to be set; both callers see to that.
void distribution_plan_entry_manager::add_element_assets(schedule::item i, std::string const& element_path) {
    kerrow::scoped_logger_context context(logger_);
    if (!handler_) return;
    trevo::node const element = tu::get_entry(handler_->get_document().as_node(), element_path);
    if (!element) return;
    cuecard::cuecard const* card = cuecard::get_cuecard(element);
    if (!card) {
        if (logger_->should_log(20)) logger_->stream(20) << "unable to get cuecard for " << element_path << "\n";
        return;
    }
    if (logger_->should_log(85))
        logger_->stream(85) << "(profile: " << profile_path_ << ", playlist: " << playlist_path_ << "): adding "
                            << media_type_ << " assets for element" << element_path << "\n";
    // Any other media type would post nothing, without a message.
    if (media_type_ == "video")
        add_video_assets(std::move(i), element, element_path, card->get_used_clips());
    else if (media_type_ == "image")
        add_image_assets(std::move(i), element_path, card->get_used_images_url());
}

// The callback holds the manager weakly because a shared pointer could close a ring: the manager
// holds the plan entry, which is handed the availability, which holds the callback. When the
// manager or the item is gone, the call does nothing.
template <class Availability>
void distribution_plan_entry_manager::give_unused_asset_callback(Availability& availability) {
    std::weak_ptr<distribution_plan_entry_manager> weak = weak_from_this();
    availability.set_unused_asset_callback(
        [weak](schedule::weak_item wi, std::string const& path, availability_entry_const_ptr entry) {
            auto self = weak.lock();
            schedule::item const i = wi.lock();
            if (self && i) self->delete_asset_availability(i, path, std::move(entry));
        });
}

// Clips of a video element need video playout points in the profile; clips used by other kinds of
// element are posted without them.
void distribution_plan_entry_manager::add_video_assets(schedule::item i, trevo::node const& element,
                                                       std::string const& element_path,
                                                       cuecard::clip_set const& clips) {
    bool const video_element = element->name() == "video";
    trevo::node const root = handler_->get_document().as_node();
    for (cuecard::video_clip_asset const& clip : clips) {
        if (clip.by_name == 1) continue;
        if (video_element && !has_video_playout_points_) continue;
        auto availability = std::make_shared<video_asset_availability>(
            playlist_path_, profile_path_, element_path, clip.identifier, clip.asset_path, registry_, handler_,
            serializer_, loop_, logger_);
        // Has to be set before the availability is moved away below.
        give_unused_asset_callback(*availability);
        trevo::node const field = tu::get_entry(root, clip.asset_path);
        // A missing field gives an empty text, and the clip is still posted with it.
        std::string const text = field ? tu::simple_flatten(field) : std::string();
        add_asset_availability(i, element_path, asset_post{clip_entry_xml(text), clip.identifier, 0},
                               std::move(availability));
    }
}

// The URLs come as a set, so an image used several times in one element is posted once for it.
// Unlike clips, the entry is built from the URL and not read from a field.
void distribution_plan_entry_manager::add_image_assets(schedule::item i, std::string const& element_path,
                                                       std::set<std::string> const& urls) {
    for (std::string const& url : urls) {
        std::string entry = make_staging_entry(url);
        auto availability = std::make_shared<image_asset_availability>(playlist_path_, profile_path_, element_path,
                                                                       url, registry_, handler_, logger_);
        give_unused_asset_callback(*availability);
        add_asset_availability(i, element_path, asset_post{std::move(entry), url, 1}, std::move(availability));
    }
}

// Registration precedes the post so that an answer finds its observer already known. The registry
// takes the bare address, which must be read before the pointer is moved into the plan entry.
void distribution_plan_entry_manager::add_asset_availability(schedule::item i, std::string const& element_path,
                                                             asset_post const& post,
                                                             std::shared_ptr<asset_entry_observer> availability) {
    registry_->register_observer(element_path, availability.get());
    plan_entry_->add_asset(std::move(i), post, std::move(availability));
}

// The registry returns a copy of its list, so the loop is unaffected if a deletion changes the
// registry. A post not yet answered has no entry to delete here; erasing the element afterwards
// makes is_registered answer false for its observer.
void distribution_plan_entry_manager::remove_element_assets(schedule::item i, std::string const& element_path) {
    for (availability_entry_const_ptr const& entry : registry_->availability_entries(element_path))
        delete_asset_availability(i, element_path, entry);
    registry_->erase_element(element_path);
}

// Serves both the removal of an element and the unused asset callback. The reporter takes its own
// copy of the edit URI first, because the entry is moved into the deletion call.
void distribution_plan_entry_manager::delete_asset_availability(schedule::item i, std::string const& element_path,
                                                                availability_entry_const_ptr entry) {
    if (!plan_entry_ || !entry) return;
    // An entry the service sent without edit URI names nothing to delete.
    if (entry->edit_uri.empty()) return;
    auto reporter =
        std::make_shared<delete_asset_reporter>(playlist_path_, element_path, entry->edit_uri, logger_, handler_);
    plan_entry_->delete_asset(std::move(i), std::move(entry), std::move(reporter));
}

} // namespace tollary::plugin::dramsey3
