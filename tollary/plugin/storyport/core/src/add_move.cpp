// Adding a story (or more elements to one) and moving a story.

#include <cstdint>
#include <iostream>

#include "element_library/edit_and_notify.hpp"
#include "storyport/omnibus.hpp"
#include "trevo/document.hpp"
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
    require_directory();
    build_super_records();
    std::int64_t const offset = settings_number("offset", 100);
    std::int64_t const range_begin = settings_number("range_begin", 5000);
    std::int64_t const range_end = settings_number("range_end", 9900);
    // A show that names no container fails before the counter is made.
    std::string const container = story_container();
    std::int64_t const k = story_count();
    std::int64_t first = 0;
    if (!element_number(k, offset, range_begin, first) || range_end < first ||
        first > INT64_MAX - static_cast<std::int64_t>(records_.size()))
        throw BadCommand("End range exceeded.");

    trevo::node story = tu::get_entry(settings(), story_path());
    bool const is_new = !story;
    if (is_new) {
        // Built apart from the tree; placed (and announced) once whole.
        trevo::document const doc = settings()->get_document();
        trevo::node const holder = doc->create_element("entry");
        story = doc->create_element("entry");
        story->set_attribute("name", story_name());
        story->set_attribute("description", description_);
        story->set_attribute("presentation", "group");
        story->set_attribute("created_by", tag_value);
        story->set_attribute("storyno", std::to_string(k));
        holder->insert_before(story, trevo::node());
    }
    for (std::size_t i = 0; i < records_.size(); ++i)
        add_element(story, first + static_cast<std::int64_t>(i), records_[i]);
    set_story_count(story_count() + 1);
    if (is_new) place_story(story, container);
    for (trevo::node c = story->first_child(); c;) {
        trevo::node const next = c->next_sibling();
        if (c->type() == trevo::node_types::element_node) integrate_element(c);
        c = next;
    }
    log(60, "Story " + shown(description_) + " added.\n");
}

void AddStory::place_story(trevo::node const& story, std::string const& container_path) {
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
