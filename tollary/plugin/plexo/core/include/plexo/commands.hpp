#pragma once

// One render-engine command text with its optional answer handler, and the
// list operations through which command building adds commands.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin {

using answer_handler = std::function<void(std::string const&)>;

class plexo_command {
public:
    explicit plexo_command(answer_handler handler) : handler_(std::move(handler)) {}
    plexo_command(plexo_command const&) = default;
    plexo_command& operator=(plexo_command const&) = delete;
    virtual ~plexo_command() = default;

    virtual std::string text() const = 0;
    virtual std::shared_ptr<plexo_command> clone() const = 0;

    answer_handler handler() const { return handler_; }

private:
    answer_handler handler_;
};

using command_list = std::vector<std::shared_ptr<plexo_command>>;

class standard_command : public plexo_command {
public:
    standard_command(std::string text, answer_handler handler)
        : plexo_command(std::move(handler)), text_(std::move(text)) {}
    std::string text() const override { return text_; }
    std::shared_ptr<plexo_command> clone() const override { return std::make_shared<standard_command>(*this); }

private:
    std::string text_;
};

// Data handed to a preset function on the engine; sent by the chunked
// invocation, never as a plain text.
class presets_command : public plexo_command {
public:
    presets_command(std::string target, std::string value, answer_handler handler)
        : plexo_command(std::move(handler)), target(std::move(target)), value(std::move(value)) {}
    std::string text() const override { return value; }
    std::shared_ptr<plexo_command> clone() const override { return std::make_shared<presets_command>(*this); }

    std::string const target;
    std::string const value;
};

class plexo_directives;

// Blanks, tabs and line ends off both ends.
std::string trim_command(std::string const& text);
void append_command(command_list& list, std::string const& text, answer_handler handler);
// Trimmed; a text empty after trimming adds nothing.
void add_command(command_list& list, std::string const& text, answer_handler handler);
void add_directive(plexo_directives& d, std::string const& text, answer_handler handler = {});
void add_scene_creation(plexo_directives& d, std::string const& text);

// Values longer than this go out in chunks.
inline constexpr std::size_t max_control_value_size = 64512;
// The prefix and the value as one command, or, for a longer value, as chunk
// commands (untrimmed) of which only the last carries the handler.
void add_control_value(std::string const& prefix, std::string const& value, plexo_directives& d,
                       answer_handler handler);
// The value for the control object of a tree object below an engine path.
void add_control_object_command(std::string const& path_prefix, std::string const& tree_object,
                                std::string const& value, plexo_directives& d, answer_handler handler);

namespace plexocmd {

// The Latin-1 form of a UTF-8 text, one byte per character; characters
// without one, and malformed bytes, become "?".
std::string utf8_to_latin1(std::string const& text);

// A command whose text goes out in Latin-1; answers reach the wrapped
// command's handler.
class utf8_to_latin1_command_wrapper : public plexo_command {
public:
    explicit utf8_to_latin1_command_wrapper(std::shared_ptr<plexo_command> wrapped)
        : plexo_command(wrapped->handler()), wrapped_(std::move(wrapped)) {}
    std::string text() const override { return utf8_to_latin1(wrapped_->text()); }
    std::shared_ptr<plexo_command> clone() const override {
        return std::make_shared<utf8_to_latin1_command_wrapper>(wrapped_->clone());
    }
    std::shared_ptr<plexo_command> const& wrapped() const noexcept { return wrapped_; }

private:
    std::shared_ptr<plexo_command> wrapped_;
};

} // namespace plexocmd

// What the send step hands to the preset invocation: the command itself
// when it is a presets_command; for one wrapped for Latin-1, a presets
// command of the converted target and value (so that wrapping never turns
// presets data into a plain command); else null.
std::shared_ptr<presets_command const> as_presets(std::shared_ptr<plexo_command> const& c);

} // namespace tollary::plugin
