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

bool UpdateStory::step(std::chrono::steady_clock::time_point deadline) {
    // At once (execute) every part runs to its end in the one call.
    bool const at_once = deadline == std::chrono::steady_clock::time_point::max();
    std::size_t const most = at_once ? std::numeric_limits<std::size_t>::max() : steps_per_part;
    auto const past_deadline = [&] { return !at_once && std::chrono::steady_clock::now() >= deadline; };
    if (update_phase_ == phase::done) return true;
    if (update_phase_ == phase::records) {
        if (!read_records(most)) return false;
        begin_update();
        update_phase_ = phase::matching;
        if (past_deadline()) {
            children_ = target_->number_of_children();
            return false;
        }
    } else if (!story_still_there()) {
        // Taken out (and announced) by another client: nothing of it is
        // left to change.
        log(60, "Story " + shown(kerrow::latin1_to_utf8(story_id())) + " went while it was updated.\n");
        update_phase_ = phase::done;
        return true;
    }
    std::size_t n = 0;
    auto const part_over = [&] {
        if (n < most && !(n > 0 && past_deadline())) return false;
        children_ = target_->number_of_children();
        return true;
    };
    if (update_phase_ == phase::matching) {
        while (at_ && next_record_ < records_.size()) {
            trevo::node const c = std::exchange(at_, at_->next_sibling());
            if (!is_tagged(c)) continue;
            if (part_over()) {
                at_ = c;
                return false;
            }
            ++n;
            super_record const& r = records_[next_record_++];
            if (!matches(c, r)) rewrite(c, r);
        }
        at_ = trevo::node();
        update_phase_ = phase::appending;
    }
    for (; next_record_ < records_.size(); ++next_record_, ++n)
        if (part_over()) return false;
        else append();
    update_phase_ = phase::done;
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

void UpdateStory::begin_update() {
    target_ = tu::get_entry(settings(), story_path());
    if (!target_) throw BadCommand("STORYPORT: cannot update a story that is not added.");
    std::size_t const n = records_.size();
    count_tagged();
    // New elements need the story's block: refuse bad numbers before any
    // change.
    if (n > tagged_) {
        std::string const text = target_->get_attribute("storyno");
        if (!parse_decimal(text, storyno_))
            throw BadCommand("storyport: the attribute 'storyno' of " + shown(tu::path(target_)) +
                             " is not a decimal integer ('" + shown(text) + "').");
        offset_ = settings_number("offset", 100);
        range_begin_ = settings_number("range_begin", 5000);
    }

    if (target_->get_attribute("description") != description_) target_->set_attribute("description", description_);
    trevo::node elements;
    for (; tagged_ > n; --tagged_) {
        trevo::node last = target_->last_child();
        while (last && !is_tagged(last)) last = last->previous_sibling();
        if (!last) {
            std::clog << "STORYPORT warning: No last storyport element found to remove.\n";
            continue;
        }
        target_->remove_child(last);
        // Let go of by the caller in pieces: a story cut from 10,000
        // lines to one would free them all in this part.
        hold_removed(elements, last);
    }
    if (elements) removed_.push_back(elements);
    at_ = target_->first_child();
}

bool UpdateStory::story_still_there() {
    if (tu::get_entry(settings(), story_path()) != target_) return false;
    bool const place_gone = at_ && at_->parent() != target_.get();
    if (target_->number_of_children() != children_ || place_gone) count_tagged();
    if (!place_gone) return true;
    // The next child to compare went: the next tagged one after as many
    // as were compared.
    std::size_t skip = next_record_;
    for (at_ = target_->first_child(); at_; at_ = at_->next_sibling())
        if (is_tagged(at_) && skip-- == 0) break;
    return true;
}

void UpdateStory::count_tagged() {
    tagged_ = 0;
    for (trevo::node c = target_->first_child(); c; c = c->next_sibling()) tagged_ += is_tagged(c) ? 1 : 0;
}

void UpdateStory::append() {
    std::int64_t number = 0, product = 0;
    if (__builtin_mul_overflow(storyno_, offset_, &product) || __builtin_add_overflow(product, range_begin_, &number) ||
        __builtin_add_overflow(number, static_cast<std::int64_t>(tagged_), &number))
        throw BadCommand("End range exceeded.");
    target_->set_attribute("description", description_);
    target_->set_attribute("presentation", "group");
    std::string const name = std::to_string(number);
    trevo::node placeholder = tu::find_child_element(target_, name);
    bool const was_tagged = is_tagged(placeholder);
    if (!placeholder) {
        placeholder = target_->get_document()->create_element("entry");
        placeholder->set_attribute("name", name);
        target_->insert_before(placeholder, trevo::node());
    }
    trevo::node const element = write_story_element(placeholder, number, records_[next_record_]);
    records_[next_record_] = super_record();
    // The story's child in that place: the element, or the placeholder
    // that holds it.
    bool const tagged_now = is_tagged(element->parent() == target_.get() ? element : trevo::node(element->parent()));
    tagged_ = tagged_ + (tagged_now ? 1 : 0) - (was_tagged ? 1 : 0);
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
