// Adding a story (or more elements to one) and moving a story.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>

#include "element_library/edit_and_notify.hpp"
#include "storyport/omnibus.hpp"
#include "trevo/document.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::omnibus {

namespace tu = trevo::treeutil;

namespace {

// a * b + c, false when it leaves 64 bits.
bool element_number(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t& out) {
    std::int64_t product = 0;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

} // namespace

void AddStory::execute() {
    while (!step(std::chrono::steady_clock::time_point::max())) {}
}

bool AddStory::step(std::chrono::steady_clock::time_point deadline) {
    // At once (execute) every part runs to its end in the one call.
    bool const at_once = deadline == std::chrono::steady_clock::time_point::max();
    std::size_t const most = at_once ? std::numeric_limits<std::size_t>::max() : steps_per_part;
    auto const past_deadline = [&] { return !at_once && std::chrono::steady_clock::now() >= deadline; };
    for (;;) {
        switch (phase_) {
        case phase::records:
            if (!read_records(most)) return false;
            begin_story();
            phase_ = phase::building;
            break;
        case phase::building: {
            // A story already there takes its elements in one edit.
            std::size_t const part = is_new_ ? most : std::numeric_limits<std::size_t>::max();
            for (std::size_t n = 0; next_ < records_.size(); ++n, ++next_) {
                if (n == part || (n > 0 && is_new_ && past_deadline())) return false;
                trevo::node const element =
                    add_element(story_, first_ + static_cast<std::int64_t>(next_), records_[next_]);
                // Let go of as it is used: 40,000 records freed at the
                // end would hold up the last part.
                records_[next_] = super_record();
                // A new story's children listed as they are made (the
                // element in its placeholder's place, else the placeholder
                // that holds it): listed from the placed story they would
                // cost a look-up of each one's place, all in one part.
                if (is_new_)
                    to_integrate_.push_back(element->parent() == story_.get() ? element
                                                                              : trevo::node(element->parent()));
            }
            if (is_new_) {
                references_.emplace(story_);
                phase_ = phase::references;
                break;
            }
            finish_building({});
            next_ = 0;
            phase_ = phase::integrating;
            break;
        }
        case phase::references:
            // The built story's references found (and given their
            // listeners) while it is still apart: its insertion then only
            // records them instead of walking the whole story in that one
            // hold.
            if (!references_->step(at_once ? std::numeric_limits<std::size_t>::max() : nodes_per_part)) return false;
            finish_building(references_->take_texts());
            references_.reset();
            next_ = 0;
            phase_ = phase::integrating;
            break;
        case phase::integrating:
            for (std::size_t n = 0; next_ < to_integrate_.size(); ++n, ++next_) {
                if (n == most || (n > 0 && past_deadline())) return false;
                // One that another client took out of the story between
                // two parts is no longer the story's.
                trevo::node const element = std::move(to_integrate_[next_]);
                if (element->parent() == story_.get()) integrate_element(element);
            }
            to_integrate_.clear();
            records_.clear();
            phase_ = phase::done;
            log(60, "Story " + shown(description_) + " added.\n");
            return true;
        case phase::done: return true;
        }
        if (past_deadline()) return false;
    }
}

void AddStory::begin_story() {
    std::int64_t const offset = settings_number("offset", 100);
    std::int64_t const range_begin = settings_number("range_begin", 5000);
    std::int64_t const range_end = settings_number("range_end", 9900);
    // A show that names no container fails before the counter is made.
    container_path_ = story_container();
    std::int64_t const k = story_count();
    if (!element_number(k, offset, range_begin, first_) || range_end < first_ ||
        first_ > INT64_MAX - static_cast<std::int64_t>(records_.size()))
        throw BadCommand("End range exceeded.");

    story_ = tu::get_entry(settings(), story_path());
    is_new_ = !story_;
    if (is_new_) {
        // Built apart from the tree; placed (and announced) once whole.
        trevo::document const doc = settings()->get_document();
        holder_ = doc->create_element("entry");
        story_ = doc->create_element("entry");
        story_->set_attribute("name", story_name());
        story_->set_attribute("description", description_);
        story_->set_attribute("presentation", "group");
        story_->set_attribute("created_by", tag_value);
        story_->set_attribute("storyno", std::to_string(k));
        holder_->insert_before(story_, trevo::node());
    }
}

void AddStory::finish_building(std::vector<trevo::node> references) {
    set_story_count(story_count() + 1);
    if (is_new_) place_story(story_, container_path_, std::move(references));
    holder_ = trevo::node();
    if (is_new_) return;
    for (trevo::node c = story_->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) to_integrate_.push_back(c);
}

void AddStory::place_story(trevo::node const& story, std::string const& container_path,
                           std::vector<trevo::node> references) {
    trevo::known_reference_texts const known(story, std::move(references));
    edit_and_notify(
        settings()->get_document(),
        [&] {
            trevo::node container;
            try {
                container = get_required_entry(settings(), container_path);
            } catch (NotFound const&) {
                throw BadCommand("AddStory failed, state or tree is corrupt.");
            }
            trevo::node reference = container->first_child();
            if (reference_id_ != "-1") {
                if (trevo::node const after =
                        tu::get_entry(settings(), container_path + "/story_" + entry_name_of_id(reference_id_))) {
                    reference = after->next_sibling();
                } else {
                    std::cerr << "WARNING: invalid ref_id for add story, inserting it as no 1.";
                    reference_id_ = "-1";
                }
            }
            if (reference != story) container->insert_before(story, reference);
            return tu::path(story);
        },
        [] { return true; });
}

void MoveStory::execute() {
    require_directory();
    try {
        move();
    } catch (NotFound const&) {
        throw BadCommand("State or data tree invalid for MoveStory, one or more nodes are missing.");
    }
}

void MoveStory::move() {
    trevo::node const story = get_required_entry(settings(), story_path());
    log(60, "Moving story: " + shown(tu::path(story)) + "\n");
    if (reference_id_ == "-1") {
        log(90, "Setting the story as first story.\n");
        trevo::node const parent = story->parent();
        if (!parent) throw BadCommand("Cannot find parent node during MoveStory.");
        if (parent->first_child() != story) parent->insert_before(story, parent->first_child());
        return;
    }
    trevo::node const after =
        get_required_entry(settings(), story_container() + "/story_" + entry_name_of_id(reference_id_));
    log(90, "Moving the story after: " + shown(tu::path(after)) + "\n");
    trevo::node const parent = story->parent();
    if (!parent) throw BadCommand("Cannot find parent node during MoveStory.");
    if (after == story) return;
    trevo::node const next = after->next_sibling();
    if (!next)
        parent->insert_before(story, trevo::node());
    else if (next != story)
        parent->insert_before(story, next);
}

} // namespace tollary::plugin::omnibus
