#include "webhall_core/feed_replacement.hpp"

#include "webhall_core/element_updates.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/piece_sizes.hpp"

#include "element_library/composite_element.hpp"
#include "element_library/element_builder.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_factory.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace eb = element_builder;

namespace {

bool in_a_document(trevo::node const& n) {
    trevo::node_impl const* top = n.get();
    while (top && top->parent()) top = top->parent();
    return top && top->type() == trevo::node_types::document_node;
}

class feed_replacing : public std::enable_shared_from_this<feed_replacing> {
public:
    feed_replacing(generic_element& element, util::asset_entry::asset_feed_ptr feed, bool videowall,
                   feed_replacement_request request)
        : element_(element.shared_from_this()), feed_(std::move(feed)), videowall_(videowall), r_(std::move(request)) {}

    // Under the caller's lock.
    void begin() {
        if (check_feed_media_type(*r_.request, *r_.reply)) return;
        path_ = element_->get_path();
        node_ = element_->get_node();
        try {
            group_ = eb::build_group_head(r_.document, *feed_);
        } catch (element_builder_exception const& e) {
            throw pimpl_error(std::string("Unable to create specified atom feed. Reason: ") + e.what());
        }
        auto const self = shared_from_this();
        kerrow::post_in_pieces(
            r_.core->get_io_service(),
            {.what = "an Atom feed's PUT",
             .sizes = &feed_put_pieces,
             .hold = trevo::piece_lock(r_.document),
             .logger = r_.context},
            [self](kerrow::piece& p) { return self->piece(p.until()); },
            end_once([self](std::exception_ptr error) { self->end(error); }));
    }

private:
    // Under the lock: true once answered.
    bool piece(std::chrono::steady_clock::time_point deadline) {
        try {
            return change_ ? replace(deadline) : build(deadline);
        } catch (pimpl_error const& e) {
            // The client's feed: answered as refused, not as a fault.
            kerrow::http::bad_request(*r_.reply, e.what());
            return true;
        }
    }

    // The group's members, a piece at a time, the group detached; then the
    // group named as the element is now and its change begun.
    bool build(std::chrono::steady_clock::time_point deadline) {
        bool all_in;
        try {
            all_in = eb::add_group_entries(r_.document, group_, *feed_, next_entry_, deadline, r_.context);
        } catch (element_builder_exception const& e) {
            throw pimpl_error(std::string("Unable to create specified atom feed. Reason: ") + e.what());
        }
        if (!all_in) return false;
        eb::mark_created_by_element_builder(group_);
        release_feed();
        if (tu::get_entry(r_.document.as_node(), path_) != node_) {
            // Gone or another element there now: the PUT as it would
            // be answered had it come now.
            r_.again();
            return true;
        }
        if (r_.precondition && !r_.precondition(node_)) return true;
        group_->set_attribute("name", element_->get_attribute("name"));
        group_->set_attribute("description", element_->get_attribute("description"));
        std::shared_ptr<generic_element> const created = create_element(group_, r_.context);
        bool const fits = videowall_ ? dynamic_cast<videowall_element*>(created.get()) != nullptr
                                     : dynamic_cast<composite_element*>(created.get()) != nullptr;
        if (!fits) throw pimpl_error("Invalid feed representation.");
        collection_ = containing_collection(r_.document, *element_, r_.context);
        change_ = collection_->update_element_in_parts(element_, created);
        created_ = created;
        return false;
    }

    bool replace(std::chrono::steady_clock::time_point deadline) {
        if (!change_->step(deadline)) return false;
        // What the change at once announces and answers: the element at
        // the path; else, moved meanwhile, the element where it is now.
        trevo::node now = tu::get_entry(r_.document.as_node(), path_);
        std::string path = path_;
        if (!now && in_a_document(node_)) {
            now = node_;
            path = tu::path(trevo::const_node(node_));
        }
        if (!now) {
            kerrow::http::not_found(*r_.reply, "Requested path (" + path_ + ") not found.\n");
            return true;
        }
        r_.document->element_changed_multicaster()->element_modified(path);
        reply_element_entry(*r_.request, *r_.reply, r_.document, *r_.preview, *create_element(now, r_.context));
        return true;
    }

    // Out of the lock: the reply goes out as it is let go of here; what
    // the work holds of the tree goes with it, under the lock.
    void end(std::exception_ptr error) {
        if (error) answer_failure(*r_.reply, error);
        release_feed();
        r_.reply.reset();
    }

    // Letting go of thousands of parsed entries is milliseconds of work:
    // done on the pool.
    void release_feed() {
        if (feed_)
            r_.core->run_in_thread_pool([feed = std::exchange(feed_, nullptr)]() mutable { feed.reset(); },
                                        "atom feed release");
    }

    std::shared_ptr<generic_element> element_;
    util::asset_entry::asset_feed_ptr feed_;
    bool videowall_;
    feed_replacement_request r_;
    std::string path_;
    trevo::node node_, group_;
    std::size_t next_entry_ = 0;
    std::shared_ptr<element_collection> collection_;
    std::shared_ptr<generic_element> created_;
    std::unique_ptr<element_change_in_parts> change_;
};

} // namespace

void replace_from_feed_in_parts(generic_element& element, util::asset_entry::asset_feed_ptr feed, bool videowall,
                                feed_replacement_request request) {
    std::make_shared<feed_replacing>(element, std::move(feed), videowall, std::move(request))->begin();
}

} // namespace tollary::plugin::webhall
