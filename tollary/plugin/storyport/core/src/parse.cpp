// Message bodies into commands, and SUPER text into records.

#include <algorithm>
#include <iostream>
#include <limits>

#include "kerrow/core/utf8.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "storyport/omnibus.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::omnibus {

namespace tu = trevo::treeutil;

namespace {

// The settings are UTF-8 while the SUPER lines stay in the message's Latin-1, so delimiters are
// converted before they are used on them: a section sign is two bytes in the one and one byte in
// the other.
std::string to_latin1(std::string const& utf8) {
    std::string out(kerrow::utf8_length(utf8.data(), utf8.data() + utf8.size()), '\0');
    kerrow::utf8_to_latin1(utf8.data(), utf8.data() + utf8.size(), out.data(), out.data() + out.size(), '?');
    return out;
}

// A setting read with its default, an empty one counting as the default.
std::string setting(trevo::node const& settings, std::string const& name, std::string const& default_value) {
    std::string const text = tu::acquire_child_element_text(settings, name, default_value);
    return text.empty() ? default_value : text;
}

} // namespace

AddStory::AddStory(std::string story_id, std::string reference_id, std::string description, std::string field5,
                   std::string super_text, schedule::item const& context)
    : Command(std::move(story_id), context), reference_id_(std::move(reference_id)),
      description_(kerrow::latin1_to_utf8(description)), field5_(std::move(field5)),
      super_text_(std::move(super_text)) {
    delimiters_ = to_latin1(setting(settings(), "super-delimiter", "/"));
    // Read without setting(), since an empty replacement counts as a value of its own, whereas an
    // empty super-delimiter falls back to "/".
    replacement_ = to_latin1(tu::acquire_child_element_text(settings(), "replace-with-delimiter", ""));
    ignore_bad_lines_ = tu::acquire_child_element_text(settings(), "ignore-incorrect-mcu-events", "no") == "yes";
}

void AddStory::build_super_records() {
    records_.clear();
    text_at_ = 0;
    read_super_lines(std::numeric_limits<std::size_t>::max());
}

bool AddStory::read_records(std::size_t most) {
    // text_at_ is 0 only until the first line is read, as each line moves it on by at least one.
    // Clearing the records on a later call would lose those of the earlier parts.
    if (text_at_ == 0) {
        require_directory();
        records_.clear();
    }
    return read_super_lines(most);
}

bool AddStory::read_super_lines(std::size_t most) {
    std::size_t& begin = text_at_;
    // Room for a record a line at once: growing a vector of 40,000 by
    // doubling moves it all within one part.
    if (begin == 0) records_.reserve(static_cast<std::size_t>(std::count(super_text_.begin(), super_text_.end(), '\r')) + 1);
    // The <= lets a last line without CR be read, and end + 1 then steps past the size and stops
    // the loop: for "a\rb", of size 3, begin goes 0, 2, 4. Blank and bad lines count towards
    // `most` too.
    for (std::size_t n = 0; begin <= super_text_.size(); ++n) {
        if (n == most) return false;
        std::size_t end = super_text_.find('\r', begin);
        if (end == std::string::npos) end = super_text_.size();
        std::string_view const line(super_text_.data() + begin, end - begin);
        begin = end + 1;
        if (line.empty()) continue;
        try {
            records_.push_back(parse_super_line(line, delimiters_, replacement_));
        } catch (bad_super_line const& e) {
            // A bad line is dropped either way; the setting only silences the warning. It leaves
            // no gap: of a good, a bad and a good line two records remain, which AddStory::step
            // numbers first_ and first_ + 1.
            if (ignore_bad_lines_) continue;
            std::cerr << "storyport: incorrect SUPER specification, ignoring it (" << e.what() << ").\n"
                      << "storyport: line was '" << kerrow::escaped_for_log(line) << "'\n";
        }
    }
    return true;
}

MoveStory::MoveStory(std::string story_id, std::string reference_id, schedule::item const& context)
    : Command(std::move(story_id), context), reference_id_(std::move(reference_id)) {}

// A body of fewer than five fields is refused whatever its code, so MS and RS need four CRs as
// well, though their later fields go unread.
std::unique_ptr<Command> parse(std::string const& body, schedule::item const& context) {
    // The first five fields as split_fields cuts them; the SUPER lines
    // (fields 6 and on) stay the text they are, each ended by CR (CR LF
    // read as CR): a story's body may be a megabyte of them.
    std::vector<std::string> fields(1);
    std::size_t at = 0;
    while (at < body.size() && fields.size() < 6) {
        char const c = body[at++];
        if (c != '\r') {
            fields.back() += c;
            continue;
        }
        fields.emplace_back();
        // Skipped in the same pass as its CR, so the LF after the fifth CR does not become the
        // start of the SUPER text.
        if (at < body.size() && body[at] == '\n') ++at;
    }
    if (fields.size() < 5) throw BadCommand("storyport: Iterator is not valid, cannot parse message.");
    std::string const& code = fields[0];
    if (code == "AS" || code == "US") {
        std::string super_text;
        if (fields.size() == 6) {
            super_text.reserve(body.size() - at + 1);
            while (at < body.size()) {
                std::size_t const cr = std::min(body.find('\r', at), body.size());
                super_text.append(body, at, cr - at);
                if (cr == body.size()) break;
                super_text += '\r';
                at = cr + 1;
                if (at < body.size() && body[at] == '\n') ++at;
            }
            // Added even when the body ended in CR: "x" becomes "x\r" and "x\r" becomes "x\r\r",
            // whose blank line read_super_lines() skips.
            super_text += '\r';
        }
        // The message names the reference before the story, the constructor takes them the other
        // way round: AS, 7, 12 asks for story 12 after story 7.
        if (code == "AS")
            return std::make_unique<AddStory>(fields[2], fields[1], fields[3], fields[4], std::move(super_text),
                                              context);
        return std::make_unique<UpdateStory>(fields[2], fields[1], fields[3], fields[4], std::move(super_text),
                                             context);
    }
    if (code == "MS") return std::make_unique<MoveStory>(fields[2], fields[1], context);
    if (code == "RS") return std::make_unique<RemoveStory>(fields[2], context);
    throw BadCommand("Error in protocool: unknown command: '" + kerrow::escaped_for_log(code) + "'.");
}

} // namespace tollary::plugin::omnibus
