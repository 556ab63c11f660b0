// Removing one or all stories, and bringing a story's elements in line
// with new SUPER lines.

#include <iostream>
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

// Nothing left but blanks between elements.
bool empty_but_blanks(trevo::node const& n) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
        if (is_element(c)) return false;
        if (c->type() == trevo::node_types::text_node &&
            c->value().find_first_not_of(" \t\r\n") != std::string::npos)
            return false;
    }
    return true;
}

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

std::size_t tagged_children(trevo::node const& n) {
    std::size_t count = 0;
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) count += is_tagged(c) ? 1 : 0;
    return count;
}

std::string joined(std::vector<std::string> const& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "/" : "") + fields[i];
    return out;
}

} // namespace

void RemoveStory::execute() {
    require_directory();
    if (story_id() != "-1")
        remove_one();
    else if (std::string const mode = tu::acquire_child_element_text(settings(), "unconditional-deletes", "no");
             mode.empty() || mode == "no")
        remove_all_careful();
    else
        remove_all_unconditional();
    log(80, "RemoveStory OK.\n");
}

void RemoveStory::remove_one() {
    std::string const path = story_path();
    trevo::node const story = tu::get_entry(settings(), path);
    if (!story) throw BadCommand("Tried to delete nonexisting node: " + shown(path));
    trevo::node const parent = story->parent();
    if (!parent) throw BadCommand("Tried to delete invalid node - no parent.");
    remove_announced(parent, story);
    removed_ = story;
}

trevo::node RemoveStory::take_removed() { return std::exchange(removed_, trevo::node()); }

void RemoveStory::remove_all_unconditional() {
    std::string const container_path = story_container();
    trevo::node const container = tu::get_entry(settings(), container_path);
    log(80, "Removing all STORYPORT stories found in " + shown(container_path) + "\n");
    for (trevo::node x = container ? container->first_child() : trevo::node(); x;) {
        trevo::node const next = x->next_sibling();
        if (is_element(x)) {
            if (begins_story(x)) {
                log(80, "removing : " + shown(tu::path(x)) + "\n");
                remove_announced(container, x);
            } else {
                log(80, "NOT removing : " + shown(tu::path(x)) + "\n");
            }
        }
        x = next;
    }
    trevo::node const state = story_state();
    if (trevo::node const parent = state->parent()) parent->remove_child(state);
    story_state();
}

void RemoveStory::remove_all_careful() {
    std::string const container_path = story_container();
    trevo::node const container = tu::get_entry(settings(), container_path);
    log(80, "Removing STORYPORT elements found in " + shown(container_path) + "\n");
    for (trevo::node x = container ? container->first_child() : trevo::node(); x;) {
        trevo::node const next = x->next_sibling();
        if (is_element(x) && begins_story(x)) {
            for (trevo::node y = x->first_child(); y;) {
                trevo::node const after = y->next_sibling();
                if (is_element(y)) {
                    if (is_tagged(y)) {
                        log(80, "removing storyport tagged element: " + shown(tu::path(y)) + "\n");
                        x->remove_child(y);
                    } else {
                        log(80, "NOT removing : " + shown(tu::path(y)) + "\n");
                    }
                }
                y = after;
            }
            if (is_tagged(x)) {
                if (empty_but_blanks(x)) {
                    log(80, "removing empty storyport story node: " + shown(tu::path(x)) + "\n");
                    remove_announced(container, x);
                } else {
                    log(80, "NOT removing storyport story node, user elements is present: " + shown(tu::path(x)) + "\n");
                }
            }
        }
        x = next;
    }
    set_story_count(0);
}

void UpdateStory::execute() {
    require_directory();
    build_super_records();
    trevo::node const story = tu::get_entry(settings(), story_path());
    if (!story) throw BadCommand("STORYPORT: cannot update a story that is not added.");
    edit_and_notify(
        story->get_document(),
        [&] {
            update(story);
            return tu::path(story);
        },
        [] { return true; });
    log(80, "Story " + shown(kerrow::latin1_to_utf8(story_id())) + " updated.\n");
}

void UpdateStory::update(trevo::node const& story) {
    std::size_t const n = records_.size();
    std::size_t tagged = tagged_children(story);
    // New elements need the story's block: refuse bad numbers before any
    // change.
    std::int64_t storyno = 0, offset = 0, range_begin = 0;
    if (n > tagged) {
        std::string const text = story->get_attribute("storyno");
        if (!parse_decimal(text, storyno))
            throw BadCommand("storyport: the attribute 'storyno' of " + shown(tu::path(story)) +
                             " is not a decimal integer ('" + shown(text) + "').");
        offset = settings_number("offset", 100);
        range_begin = settings_number("range_begin", 5000);
    }

    if (story->get_attribute("description") != description_) story->set_attribute("description", description_);
    for (; tagged > n; --tagged) {
        trevo::node last = story->last_child();
        while (last && !is_tagged(last)) last = last->previous_sibling();
        if (!last) {
            std::clog << "STORYPORT warning: No last storyport element found to remove.\n";
            continue;
        }
        story->remove_child(last);
    }

    std::size_t next_record = 0;
    for (trevo::node c = story->first_child(); c && next_record < n;) {
        trevo::node const after = c->next_sibling();
        if (is_tagged(c)) {
            super_record const& r = records_[next_record++];
            if (!matches(c, r)) rewrite(c, r);
        }
        c = after;
    }

    for (; next_record < n; ++next_record) {
        std::int64_t number = 0, product = 0;
        if (__builtin_mul_overflow(storyno, offset, &product) ||
            __builtin_add_overflow(product, range_begin, &number) ||
            __builtin_add_overflow(number, static_cast<std::int64_t>(tagged_children(story)), &number))
            throw BadCommand("End range exceeded.");
        trevo::node const again = tu::acquire_entry(settings(), story_path());
        again->set_attribute("description", description_);
        again->set_attribute("presentation", "group");
        std::string const name = std::to_string(number);
        trevo::node placeholder = tu::find_child_element(again, name);
        if (!placeholder) {
            placeholder = again->get_document()->create_element("entry");
            placeholder->set_attribute("name", name);
            again->insert_before(placeholder, trevo::node());
        }
        integrate_element(write_story_element(placeholder, number, records_[next_record]));
    }
    story->set_attribute("complete", "false");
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
