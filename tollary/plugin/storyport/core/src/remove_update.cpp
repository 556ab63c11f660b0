// Removing one or all stories, and bringing a story's elements in line
// with new SUPER lines.

#include <chrono>
#include <iostream>
#include <limits>
#include <utility>

#include "storyport/decimal.hpp"
#include "element_library/edit_and_notify.hpp"
#include "kerrow/core/utf8.hpp"
#include "kerrow/xml/escape.hpp"
#include "storyport/omnibus.hpp"
#include "trevo/document.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::omnibus {

namespace tu = trevo::treeutil;

namespace {

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

bool begins_story(trevo::node const& n) { return n->get_attribute("name").compare(0, 6, "story_") == 0; }

// No elements but those `keep` admits, and nothing else but blanks.
bool only_blanks_and(trevo::node const& n, bool (*keep)(trevo::node const&)) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
        if (is_element(c)) {
            if (!keep(c)) return false;
        } else if (c->type() == trevo::node_types::text_node &&
                   c->value().find_first_not_of(" \t\r\n") != std::string::npos) {
            return false;
        }
    }
    return true;
}

// Nothing left but blanks between elements.
bool empty_but_blanks(trevo::node const& n) {
    return only_blanks_and(n, [](trevo::node const&) { return false; });
}

// What the careful removal leaves empty: tagged elements and blanks.
bool only_tagged_elements(trevo::node const& n) { return only_blanks_and(n, &is_tagged); }

void remove_announced(trevo::node const& parent, trevo::node const& child) {
    edit_and_notify(
        parent->get_document(),
        [&] {
            std::string const path = tu::path(child);
            parent->remove_child(child);
            return path;
        },
        [] { return true; });
}

std::string joined(std::vector<std::string> const& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "/" : "") + fields[i];
    return out;
}

// `n`, taken out of the tree, kept below `holder` (made when missing):
// elements let go of one by one cost a step of the caller's each, below one
// holder they go many a step.
void hold_removed(trevo::node& holder, trevo::node const& n) {
    if (!holder) holder = n->get_document()->create_element("entry");
    holder->insert_before(n, trevo::node());
}

} // namespace

void RemoveStory::execute() {
    while (!step(std::chrono::steady_clock::time_point::max())) {}
}

bool RemoveStory::step(std::chrono::steady_clock::time_point deadline) {
    bool const at_once = deadline == std::chrono::steady_clock::time_point::max();
    auto const past_deadline = [&] { return !at_once && std::chrono::steady_clock::now() >= deadline; };
    if (phase_ == phase::done) return true;
    if (phase_ == phase::begin) {
        require_directory();
        if (story_id() != "-1") {
            remove_one();
            phase_ = phase::done;
            log(80, "RemoveStory OK.\n");
            return true;
        }
        begin_all();
        phase_ = phase::children;
    } else if (tu::get_entry(settings(), container_path_) != container_) {
        // The stories left went with their container.
        log(60, "The story container " + shown(container_path_) + " went while its stories were removed.\n");
        next_ = children_.size();
    }
    // Each story costs a walk of its elements and an announcement (a
    // story of 1,000 lines about a millisecond): ten of them in one
    // handler held the engine thread for 10 ms.
    for (bool any = false; next_ < children_.size(); ++next_) {
        trevo::node const x = children_[next_].try_lock();
        if (!x || x->parent() != container_.get()) continue;
        if (begins_story(x)) {
            if (any && past_deadline()) return false;
            any = true;
        }
        if (careful_)
            remove_carefully(x);
        else
            remove_unconditionally(x);
    }
    finish_all();
    phase_ = phase::done;
    log(80, "RemoveStory OK.\n");
    return true;
}

void RemoveStory::remove_one() {
    std::string const path = story_path();
    trevo::node const story = tu::get_entry(settings(), path);
    if (!story) throw BadCommand("Tried to delete nonexisting node: " + shown(path));
    trevo::node const parent = story->parent();
    if (!parent) throw BadCommand("Tried to delete invalid node - no parent.");
    remove_announced(parent, story);
    removed_.push_back(story);
}

std::vector<trevo::node> RemoveStory::take_removed() {
    return phase_ == phase::done ? std::exchange(removed_, {}) : std::vector<trevo::node>();
}

void RemoveStory::begin_all() {
    std::string const mode = tu::acquire_child_element_text(settings(), "unconditional-deletes", "no");
    careful_ = mode.empty() || mode == "no";
    container_path_ = story_container();
    container_ = tu::get_entry(settings(), container_path_);
    log(80, (careful_ ? "Removing STORYPORT elements found in " : "Removing all STORYPORT stories found in ") +
                shown(container_path_) + "\n");
    for (trevo::node x = container_ ? container_->first_child() : trevo::node(); x; x = x->next_sibling())
        if (is_element(x)) children_.emplace_back(x);
}

void RemoveStory::finish_all() {
    if (careful_) {
        if (elements_) removed_.push_back(std::exchange(elements_, trevo::node()));
        set_story_count(0);
        return;
    }
    trevo::node const state = story_state();
    if (trevo::node const parent = state->parent()) parent->remove_child(state);
    story_state();
}

void RemoveStory::remove_unconditionally(trevo::node const& x) {
    if (!begins_story(x)) {
        log(80, "NOT removing : " + shown(tu::path(x)) + "\n");
        return;
    }
    log(80, "removing : " + shown(tu::path(x)) + "\n");
    remove_announced(container_, x);
    removed_.push_back(x);
}

void RemoveStory::remove_carefully(trevo::node const& x) {
    if (!begins_story(x)) return;
    // Left empty, it goes whole: its elements taken out one by one
    // held the engine thread for tens of milliseconds.
    bool const whole = is_tagged(x) && only_tagged_elements(x);
    // Gone whole, its elements are walked only for the log.
    for (trevo::node y = whole && !logs(80) ? trevo::node() : x->first_child(); y;) {
        trevo::node const after = y->next_sibling();
        if (is_element(y)) {
            if (is_tagged(y)) {
                // The path made only for a line that is written.
                if (logs(80)) log(80, "removing storyport tagged element: " + shown(tu::path(y)) + "\n");
                if (!whole) {
                    x->remove_child(y);
                    hold_removed(elements_, y);
                }
            } else {
                if (logs(80)) log(80, "NOT removing : " + shown(tu::path(y)) + "\n");
            }
        }
        y = after;
    }
    if (!is_tagged(x)) return;
    if (whole || empty_but_blanks(x)) {
        log(80, "removing empty storyport story node: " + shown(tu::path(x)) + "\n");
        remove_announced(container_, x);
        removed_.push_back(x);
    } else {
        log(80, "NOT removing storyport story node, user elements is present: " + shown(tu::path(x)) + "\n");
    }
}

// The tagged children of a story at one instant, counted a piece at a time
// from its content then (a walk of the live nodes of 10,000 children held
// the engine thread for 4 to 7 ms), with the changes its children heard
// since; and the next child to compare, kept in its place as children
// leave. Made, changed and read under the document lock, and freed under it
// (make_shared_freed_under_lock): where its holder goes on a thread that
// cannot have the lock, by the next thread that takes it, the story kept
// and heard until then.
class tagged_children final : private trevo::read_only_listener {
public:
    explicit tagged_children(trevo::node story) : story_(std::move(story)), then_(story_->create_snapshot()) {
        story_->add_child_listener(this);
    }
    ~tagged_children() override { story_->remove_child_listener(this); }
    tagged_children(tagged_children const&) = delete;
    tagged_children& operator=(tagged_children const&) = delete;

    // At most `most` more children of that instant counted; true once all
    // are.
    bool count(std::size_t most) {
        if (!then_) return true;
        trevo::child_data_list const& children = then_->get_children();
        std::size_t const end = most < children.size() - next_ ? next_ + most : children.size();
        for (; next_ < end; ++next_) {
            trevo::node_data const& c = *children[next_];
            if (!c.is_parent()) continue;
            trevo::attribute_map const& attributes = c.attribute_range();
            auto const found = attributes.find("created_by");
            counted_ += found != attributes.end() && found->second == tag_value ? 1 : 0;
        }
        if (next_ < children.size()) return false;
        then_.reset();
        return true;
    }
    // Once counted: the story's tagged children now.
    std::size_t tagged() const noexcept { return static_cast<std::size_t>(static_cast<std::int64_t>(counted_) + since_); }

    // The next child to compare; one taken out of the story leaves the
    // child after it (one put in its place: that one) in its stead.
    trevo::node place;

private:
    bool ours(trevo::node const& parent) const noexcept { return parent.get() == story_.get(); }
    // The child that followed one that left after `previous`.
    trevo::node after(trevo::node const& previous) const {
        return previous ? previous->next_sibling() : story_->first_child();
    }

    void child_inserted(trevo::node const& parent, trevo::node const& child) override {
        if (ours(parent)) since_ += is_tagged(child);
    }
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& previous) override {
        if (!ours(parent)) return;
        since_ -= is_tagged(child);
        if (child == place) place = after(previous);
    }
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const&) override {
        if (!ours(parent)) return;
        since_ += int(is_tagged(new_child)) - int(is_tagged(old_child));
        if (old_child == place) place = new_child;
    }
    // A move within the story is heard as both; neither changes the count.
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const&, trevo::node const&) override {
        if (ours(new_parent) && !ours(old_parent)) since_ += is_tagged(child);
    }
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const&, trevo::node const& previous) override {
        if (!ours(old_parent) || ours(new_parent)) return;
        since_ -= is_tagged(child);
        if (child == place) place = after(previous);
    }
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        if (name != "created_by" || !n->parent() || n->parent() != story_.get() || !is_element(n)) return;
        since_ += int(new_value == tag_value) - int(old_value == tag_value);
    }

    trevo::node story_;
    trevo::const_node_data_ptr then_; // the content counted; null once counted
    std::size_t next_ = 0;            // its next child to count
    std::size_t counted_ = 0;
    std::int64_t since_ = 0;          // tagged children that came, less those that left
};

std::size_t UpdateStory::tagged() const { return tagged_->tagged(); }

bool UpdateStory::step(std::chrono::steady_clock::time_point deadline) {
    // At once (execute) every part runs to its end in the one call.
    bool const at_once = deadline == std::chrono::steady_clock::time_point::max();
    std::size_t const most = at_once ? std::numeric_limits<std::size_t>::max() : steps_per_part;
    auto const past_deadline = [&] { return !at_once && std::chrono::steady_clock::now() >= deadline; };
    if (update_phase_ == phase::done) return true;
    if (update_phase_ == phase::records) {
        if (!read_records(most)) return false;
        find_story();
    } else if (update_phase_ == phase::counting) {
        // Nothing changed yet: the story at its path now is the one to
        // update, as for a message that came now.
        if (tu::get_entry(settings(), story_path()) != target_) find_story();
    } else if (!story_still_there()) {
        // Taken out (and announced) by another client: nothing of it is
        // left to change.
        log(60, "Story " + shown(kerrow::latin1_to_utf8(story_id())) + " went while it was updated.\n");
        update_phase_ = phase::done;
        tagged_.reset();
        // What it took out still goes in pieces.
        if (held_) removed_.push_back(std::exchange(held_, trevo::node()));
        return true;
    }
    if (update_phase_ == phase::counting) {
        while (!tagged_->count(at_once ? std::numeric_limits<std::size_t>::max() : children_per_count))
            if (past_deadline()) return false;
        begin_update();
        update_phase_ = phase::removing;
        if (past_deadline()) return false;
    }
    std::size_t n = 0;
    auto const part_over = [&] { return n >= most || (n > 0 && past_deadline()); };
    if (update_phase_ == phase::removing) {
        // The tagged elements past the last line, from the end; the count
        // says how many are left, whatever another client changed.
        for (; tagged() > records_.size(); ++n) {
            if (part_over()) return false;
            if (!take_out_last()) {
                std::clog << "STORYPORT warning: No last storyport element found to remove.\n";
                break;
            }
        }
        if (held_) removed_.push_back(std::exchange(held_, trevo::node()));
        tagged_->place = target_->first_child();
        update_phase_ = phase::matching;
    }
    if (update_phase_ == phase::matching) {
        trevo::node& at = tagged_->place;
        while (at && next_record_ < records_.size()) {
            if (!is_tagged(at)) {
                at = at->next_sibling();
                continue;
            }
            if (part_over()) return false;
            trevo::node const c = std::exchange(at, at->next_sibling());
            ++n;
            super_record& r = records_[next_record_++];
            if (!matches(c, r)) rewrite(c, r);
            // Let go of as it is used, as the appended ones are.
            r = super_record();
        }
        at = trevo::node();
        update_phase_ = phase::appending;
    }
    for (; next_record_ < records_.size(); ++next_record_, ++n)
        if (part_over()) return false;
        else append();
    update_phase_ = phase::done;
    tagged_.reset();
    records_.clear();
    edit_and_notify(
        target_->get_document(),
        [&] {
            target_->set_attribute("complete", "false");
            return tu::path(target_);
        },
        [] { return true; });
    log(80, "Story " + shown(kerrow::latin1_to_utf8(story_id())) + " updated.\n");
    return true;
}

std::vector<trevo::node> UpdateStory::take_removed() {
    return update_phase_ == phase::done ? std::exchange(removed_, {}) : std::vector<trevo::node>();
}

void UpdateStory::find_story() {
    target_ = tu::get_entry(settings(), story_path());
    if (!target_) throw BadCommand("STORYPORT: cannot update a story that is not added.");
    tagged_ = trevo::make_shared_freed_under_lock<tagged_children>(target_->get_document(), target_);
    update_phase_ = phase::counting;
}

void UpdateStory::begin_update() {
    // New elements need the story's block: refuse bad numbers before any
    // change.
    if (records_.size() > tagged()) {
        std::string const text = target_->get_attribute("storyno");
        if (!parse_decimal(text, storyno_))
            throw BadCommand("storyport: the attribute 'storyno' of " + shown(tu::path(target_)) +
                             " is not a decimal integer ('" + shown(text) + "').");
        offset_ = settings_number("offset", 100);
        range_begin_ = settings_number("range_begin", 5000);
    }
    if (target_->get_attribute("description") != description_) target_->set_attribute("description", description_);
}

bool UpdateStory::take_out_last() {
    trevo::node last = target_->last_child();
    while (last && !is_tagged(last)) last = last->previous_sibling();
    if (!last) return false;
    target_->remove_child(last);
    // Let go of by the caller in pieces: a story cut from 10,000 lines to
    // one would free them all in one part.
    hold_removed(held_, last);
    return true;
}

bool UpdateStory::story_still_there() { return tu::get_entry(settings(), story_path()) == target_; }

void UpdateStory::append() {
    std::int64_t number = 0, product = 0;
    if (__builtin_mul_overflow(storyno_, offset_, &product) || __builtin_add_overflow(product, range_begin_, &number) ||
        __builtin_add_overflow(number, static_cast<std::int64_t>(tagged()), &number))
        throw BadCommand("End range exceeded.");
    target_->set_attribute("description", description_);
    target_->set_attribute("presentation", "group");
    std::string const name = std::to_string(number);
    trevo::node placeholder = tu::find_child_element(target_, name);
    if (!placeholder) {
        placeholder = target_->get_document()->create_element("entry");
        placeholder->set_attribute("name", name);
        target_->insert_before(placeholder, trevo::node());
    }
    trevo::node const element = write_story_element(placeholder, number, records_[next_record_]);
    records_[next_record_] = super_record();
    integrate_element(element);
}

bool UpdateStory::matches(trevo::node const& element, super_record const& record) {
    if (element->get_attribute("template") != record.template_name) return false;
    trevo::node const sequence = tu::find_child_element(element, "data_sequence");
    if (!sequence) return false;
    std::size_t i = 0;
    for (trevo::node c = sequence->first_child(); c; c = c->next_sibling()) {
        if (!is_element(c)) continue;
        if (i >= record.fields.size() || tu::simple_flatten(c) != record.fields[i]) return false;
        ++i;
    }
    if (i != record.fields.size()) return false;
    return record.time.empty() || element->get_attribute("time") == record.time;
}

void UpdateStory::rewrite(trevo::node const& element, super_record const& record) {
    tu::remove_all_children(element);
    element->set_attribute("template", record.template_name);
    trevo::node const template_entry = element->get_document()->create_element("entry");
    template_entry->set_attribute("name", "template");
    element->insert_before(template_entry, trevo::node());
    tu::set_simple_text(template_entry, record.template_name);
    trevo::node const sequence = element->get_document()->create_element("entry");
    sequence->set_attribute("name", "data_sequence");
    element->insert_before(sequence, trevo::node());
    std::string xml = "<entry name=\"data_sequence\">";
    for (auto const& f : record.fields) xml += "<entry name=\"item\">" + kerrow::xml_escape_text(f) + "</entry>";
    xml += "</entry>";
    if (!tu::insert_xml(sequence, xml, "")) throw BadCommand("storyport: could not rewrite " + shown(tu::path(element)) + ".");
    element->set_attribute("time", record.time);
    element->set_attribute("description", joined(record.fields));
    integrate_element(element);
}

} // namespace tollary::plugin::omnibus
