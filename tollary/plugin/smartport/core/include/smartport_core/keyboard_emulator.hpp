#pragma once

// The keyboard of a character generator, emulated: key codes from
// keyboard blocks of the serial stream and from Y messages become element
// paths and element commands. Registers: the number typed on the numeric
// pad, a name typed as UTF-8 text, the directory, the element last read
// and the element on air. Every key is traced on the "keys" logger.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"

namespace tollary::plugin::smartport {

class keyboard_emulator_base {
public:
    enum input_mode { normal = 0, directory_entry = 1, utf8_entry = 2 };

    // Keyboard input that holds more than this many bytes not yet
    // interpreted (after failing keys) loses its oldest bytes.
    static constexpr std::size_t max_held_input = 4096;

    explicit keyboard_emulator_base(kerrow::logger_ptr trace);
    virtual ~keyboard_emulator_base();
    keyboard_emulator_base(keyboard_emulator_base const&) = delete;
    keyboard_emulator_base& operator=(keyboard_emulator_base const&) = delete;

    // The base folder of show directories.
    virtual std::string base_folder() = 0;
    // The folder in which the directory's element paths are formed.
    virtual std::string element_folder(std::string const& directory) = 0;
    // Runs the command on the element at the path.
    virtual void execute(std::string const& command, std::string const& element_path) = 0;
    // The base gives the default.
    virtual std::string lookup_setting(std::string const& name, std::string const& default_text);
    // The base does nothing.
    virtual void set_directory(std::string const& directory);
    // The base traces the text at level 20, as shown_text shows it.
    virtual void report_status(std::string const& text);
    // An error text as the trace and the status show it: the text carries
    // the controller's bytes (a page name, a path), so control bytes and
    // bytes outside ASCII are escaped (kerrow's log escapes); one final
    // line end is left out.
    static std::string shown_text(std::string_view text);

    // Appends the text to the input and interprets what can be: an
    // incomplete control pair waits for the next input, and a key that
    // raises message_error stops the walk (reported as "error parsing
    // keycodes: ..."), the bytes after it waiting for the next input.
    // Other exceptions pass, the keys before them and the failing one
    // consumed.
    void feed(std::string_view text);

    // numpad := n, name := empty.
    void set_callup(std::int32_t n);
    // The name when there is one, else the numpad in decimal.
    std::string page_name() const;
    // The directory register, first taken from the setting "directory"
    // while it is empty.
    std::string const& directory();
    std::string directory_element_folder();
    // execute, then numpad := 0.
    void execute_and_reset(std::string const& command, std::string const& element_path);
    void clear_read_element() { read_element_.clear(); }
    bool has_no_read_element() const { return read_element_.empty(); }

    std::int32_t numpad() const noexcept { return numpad_; }
    std::string const& name() const noexcept { return name_; }
    std::string const& line() const noexcept { return line_; }
    int mode() const noexcept { return mode_; }
    std::string const& read_element() const noexcept { return read_element_; }
    std::string const& current_element() const noexcept { return current_element_; }
    void set_current_element(std::string path) { current_element_ = std::move(path); }
    bool out_last_read() const noexcept { return out_last_read_; }
    std::string const& held_input() const noexcept { return input_; }
    // The "keys" logger.
    kerrow::logger_ptr const& trace_logger() const noexcept { return trace_; }

protected:
    // A trace piece; level-85 pieces gather into one record until a line
    // end, other levels are records of their own.
    void trace(int level, std::string_view text);
    void flush_trace();

private:
    void control_code(unsigned char code);
    void key(unsigned char byte);
    void add_digit(int digit);

    kerrow::logger_ptr trace_;
    std::string input_;
    std::string line_;
    std::int32_t numpad_ = 0;
    std::string name_;
    int mode_ = normal;
    std::string directory_;
    std::string read_element_;
    bool out_last_read_ = false;
    std::string current_element_;
    std::string pending_trace_;
};

// The emulator of the handler: settings through the handler item, show
// directories below the setting "base", commands through the element
// library's command dispatcher at the engine clock's current moment.
class keyboard_emulator : public keyboard_emulator_base {
public:
    // `monotonic` times the limit on error lines.
    keyboard_emulator(schedule::item const* handler, std::shared_ptr<schedule::moment_timer const> timer,
                      kerrow::logger_ptr trace, std::shared_ptr<kerrow::clock> monotonic);

    // read_setting of "base" (default "/storage/shows").
    std::string base_folder() override;
    std::string element_folder(std::string const& directory) override;
    // Finds the element collection of the directory's show (else the one
    // the handler settings describe) with the key command map and
    // dispatches the command on the element named by the path's last step;
    // message_error "Tried to execute invalid element: <path>" for a path
    // without "/". Element errors are reported, not thrown; success sets
    // the status "good".
    void execute(std::string const& command, std::string const& element_path) override;
    std::string lookup_setting(std::string const& name, std::string const& default_text) override;
    // Writes the name to /state/directory.
    void set_directory(std::string const& directory) override;
    // The status "error: <text>" (escaped as the trace shows it), and the
    // trace at 20, at most once a second: the next trace that goes out
    // counts those held back.
    void report_status(std::string const& text) override;

    // The show folder of a directory: "/data/cg/<name>" for that base,
    // else the show path that /directory/shows/<name>.show names (the name
    // as directory_step spells it; empty for a name that is none).
    std::string show_folder(std::string const& directory);
    // Sets the profile variables of an element command on the item: the
    // setting "profile_path", else the render-engine instances of a legacy
    // profile entry.
    void apply_profile(schedule::item const& context);

private:
    void legacy_profile(schedule::item const& context);
    static std::string data_cg_folder(std::string const& directory);

    schedule::item const* handler_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    std::shared_ptr<kerrow::clock> monotonic_;
    kerrow::repeat_limiter reports_{kerrow::timedelta::seconds(1)};
};

} // namespace tollary::plugin::smartport
