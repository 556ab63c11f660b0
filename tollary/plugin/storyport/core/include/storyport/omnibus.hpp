#pragma once

// The story commands of the automation's story protocol: a message body
// becomes one command, which carries itself out on the tree (under the
// document lock). The stories of a show are entries "story_" + id of the
// story container, in show order; each holds one element per SUPER line.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "storyport/story_message.hpp"
#include "trevo/node.hpp"
#include "trevo/path_prefix_listener.hpp"

namespace tollary::plugin::omnibus {

// A bad message or a failed command; the text says which.
class BadCommand : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A required tree entry is missing (the commands turn it into their own
// BadCommand texts).
class NotFound : public std::exception {
public:
    char const* what() const noexcept override { return "storyport: a required entry is missing"; }
};

inline constexpr char const* tag_value = "storyport-handler";

// The tree's spelling of an id: ISO-8859-1 as UTF-8, each "/" as
// "_SLASH_", so that "story_" + id names one child of the container.
std::string entry_name_of_id(std::string const& id);

// A text of the tree (an id in its tree spelling, a path, a description)
// as log lines and error texts show it: UTF-8 kept, control bytes escaped
// (kerrow::escaped_for_log), so an id cannot forge or end a line.
std::string shown(std::string_view utf8);

// Made by storyport-handler (`created_by`): story entries and elements.
bool is_tagged(trevo::node const& n);
// get_entry(base, path), or NotFound.
trevo::node get_required_entry(trevo::node const& base, std::string const& path);

class Command {
public:
    // `story_id` as received; `context`'s element is the handler's entry.
    Command(std::string story_id, schedule::item const& context);
    virtual ~Command();
    Command(Command const&) = delete;
    Command& operator=(Command const&) = delete;

    virtual void execute() = 0;
    // The command a part at a time, for a caller that lets the event loop
    // have its turn between parts (each under a lock of its own, no other
    // story message in between): does what is next, at least one step,
    // until `deadline` or a bounded number of steps, and answers true when
    // the command is done. The tree it leaves is the one execute() leaves.
    // By default the whole command at once.
    virtual bool step(std::chrono::steady_clock::time_point deadline);
    // What the command took out of the tree and leaves to its caller to let
    // go of (stories and elements removed), once it is done; none by
    // default, and once taken. Not taken, it goes with the command.
    virtual std::vector<trevo::node> take_removed();

    std::string const& story_id() const noexcept { return story_id_; }
    // "story_" + the id in its tree spelling.
    std::string const& story_name() const noexcept { return story_name_; }

    // -- the story tree -------------------------------------------------------
    // The container's path: the `directory` setting when it begins with
    // "/data/cg" (created when missing), else the stories of the show of
    // that name (the show made when /directory/shows/NAME.show is missing).
    // BadCommand "No directory for handler specified." for an empty one,
    // and when the show's path names no entry or it has no element_path.
    // Found once per command.
    std::string story_container();
    // "/data/cg" or "/storage/shows", and the container below it.
    std::string story_base();
    std::string relative_directory();
    // /state/storyport, made with `nostories` "0" when missing.
    trevo::node story_state();
    // `nostories` (missing or empty: 0); BadCommand when it is no integer.
    std::int64_t story_count();
    void set_story_count(std::int64_t n);
    // offset, range_begin or range_end (empty: the default); BadCommand
    // naming it when it is no decimal integer.
    std::int64_t settings_number(std::string const& name, std::int64_t default_value);
    std::string story_path();
    // A new story element numbered `number` as the last child of the
    // story, in place of a child of that name it had.
    trevo::node add_element(trevo::node const& story, std::int64_t number, super_record const& record);
    // The element's XML read in place of the placeholder.
    trevo::node write_story_element(trevo::node const& placeholder, std::int64_t number, super_record const& record);
    // The element's data fields filled in from its template, for a "take"
    // of the element-dispatch handler at the current moment.
    void integrate_element(trevo::node const& element);

protected:
    // BadCommand "No directory for handler specified." before anything
    // changes.
    void require_directory();
    void log(int level, std::string const& text) const;
    // Whether a line of `level` is written.
    bool logs(int level) const;
    trevo::node const& settings() const noexcept { return settings_; }

private:
    std::string find_story_container();
    std::string container_;

protected:

    kerrow::logger_ptr logger_;
    std::string story_id_;
    std::string story_name_;
    trevo::node settings_;
    schedule::item context_;
};

class AddStory : public Command {
public:
    // The settings super-delimiter, replace-with-delimiter and
    // ignore-incorrect-mcu-events are read now.
    AddStory(std::string story_id, std::string reference_id, std::string description, std::string field5,
             std::string super_text, schedule::item const& context);

    // A new story is built apart from the tree in parts, placed at once,
    // then its elements integrated in parts; the SUPER lines are read in
    // parts too, and the new story is walked for references in parts
    // before it is placed. Elements added to a story already there go in
    // one part, as one edit.
    void execute() override;
    bool step(std::chrono::steady_clock::time_point deadline) override;
    // Steps of one part at most (SUPER lines read, elements built or
    // integrated), whatever the clock says; a new story's elements stop
    // sooner when the part's time is up.
    static constexpr std::size_t steps_per_part = 64;
    // Nodes of the new story walked for references in one part.
    static constexpr std::size_t nodes_per_part = 4096;

    // The records of the SUPER text; a bad line is skipped (and reported on
    // standard error unless the ignore setting is "yes").
    void build_super_records();

    std::string const& reference_id() const noexcept { return reference_id_; }
    // Plain UTF-8.
    std::string const& description() const noexcept { return description_; }
    std::vector<super_record> const& records() const noexcept { return records_; }

protected:
    // The first part of a command in parts: the directory checked when it
    // begins, then read_super_lines.
    bool read_records(std::size_t most);
    // Records from the next SUPER line on, at most `most` lines; true when
    // the text is read to its end.
    bool read_super_lines(std::size_t most);

    std::string reference_id_;
    std::string description_;
    std::string field5_;
    std::string super_text_;
    std::string delimiters_;
    std::string replacement_;
    bool ignore_bad_lines_ = false;
    std::vector<super_record> records_;
    std::size_t text_at_ = 0; // the next SUPER line

private:
    // `references`: the story's reference texts, found while it was apart.
    void place_story(trevo::node const& story, std::string const& container, std::vector<trevo::node> references);
    // After the records: the numbers checked, the story found or begun
    // apart from the tree.
    void begin_story();
    // After the elements (and a new story's references): the counter, the
    // story placed, the elements to integrate listed.
    void finish_building(std::vector<trevo::node> references);

    enum class phase { records, building, references, integrating, done };
    phase phase_ = phase::records;
    std::size_t next_ = 0;    // the next record built or element integrated
    std::int64_t first_ = 0;  // the number of the first element
    bool is_new_ = false;
    std::string container_path_;
    trevo::node holder_, story_;
    std::vector<trevo::node> to_integrate_;
    std::optional<trevo::path_prefix_listener::detached_references> references_;
};

class tagged_children;

class UpdateStory : public AddStory {
public:
    using AddStory::AddStory;
    // In parts as a new story is (at most steps_per_part elements, or the
    // part's time): the SUPER lines read, the story's tagged elements
    // counted (children_per_count of them a piece), the tagged elements
    // past the last line taken out, the story's elements compared with
    // the lines in order (those that differ written anew), then the new
    // ones appended. Each part finds the story again at its path: gone (or
    // another there), the rest is dropped; while it is still counted,
    // before any change, it is the story at its path then that is counted
    // (none: BadCommand). Announced once, when done.
    bool step(std::chrono::steady_clock::time_point deadline) override;
    // The tagged elements past the last line, taken out when the update
    // began, for the caller to let go of.
    std::vector<trevo::node> take_removed() override;
    // Children of the story counted in one piece, from its content.
    static constexpr std::size_t children_per_count = 1024;

private:
    // After the records: the story found and its count begun.
    void find_story();
    // After the count: the numbers checked, the description set.
    void begin_update();
    // At the start of a later part: false when the story is no longer the
    // one at its path.
    bool story_still_there();
    // The story's last tagged child taken out (false: none was found).
    bool take_out_last();
    std::size_t tagged() const;
    // Record `next_record_` as a new last element.
    void append();
    static bool matches(trevo::node const& element, super_record const& record);
    void rewrite(trevo::node const& element, super_record const& record);

    enum class phase { records, counting, removing, matching, appending, done };
    phase update_phase_ = phase::records;
    trevo::node target_;         // the story
    // Its tagged children, kept as the tree changes, and the next child to
    // compare.
    std::shared_ptr<tagged_children> tagged_;
    trevo::node held_;           // the elements taken out so far
    std::vector<trevo::node> removed_; // what was taken out
    std::size_t next_record_ = 0;
    std::int64_t storyno_ = 0, offset_ = 0, range_begin_ = 0;
};

class MoveStory : public Command {
public:
    MoveStory(std::string story_id, std::string reference_id, schedule::item const& context);
    void execute() override;

private:
    void move();
    std::string reference_id_;
};

class RemoveStory : public Command {
public:
    using Command::Command;
    // One story: removed (and announced) at once. Every story (id -1): in
    // parts, the container's children when it began a part at a time (at
    // least one story, then until the deadline), each found again and
    // judged as it is at its part (one gone or moved away is left out,
    // one that came is not removed); the container found again at its
    // path each part (gone, or another there: the rest is dropped); the
    // counter reset in the last part. What it took out (the story, or
    // every story and element an RS of all took out) is kept for
    // take_removed.
    void execute() override;
    bool step(std::chrono::steady_clock::time_point deadline) override;
    std::vector<trevo::node> take_removed() override;

private:
    void remove_one();
    // The mode read, the container found and its children listed.
    void begin_all();
    // Child `x` of the container as the careful or unconditional removal
    // of every story treats it.
    void remove_carefully(trevo::node const& x);
    void remove_unconditionally(trevo::node const& x);
    void finish_all();

    enum class phase { begin, children, done };
    phase phase_ = phase::begin;
    bool careful_ = true;
    std::string container_path_;
    trevo::node container_;
    std::vector<trevo::weak_node> children_; // the container's elements when it began
    std::size_t next_ = 0;
    trevo::node elements_;             // tagged elements of stories that stay
    std::vector<trevo::node> removed_; // what was taken out, until taken
};

// The command of one message body (ISO-8859-1); BadCommand for a bad one.
std::unique_ptr<Command> parse(std::string const& body, schedule::item const& context);

} // namespace tollary::plugin::omnibus
