// The plug-in "storyport": the story list of an automation system, sent
// over a serial line (or as the texts of items), mirrored in the tree.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/utf8.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "storyport/communication_port.hpp"
#include "storyport/decimal.hpp"
#include "storyport/storyport_com_driver.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

// Story messages come in by two ways that share one context made from the settings. The
// constructor opens the serial port the settings name and hands it to reader_, which serves the
// line; run takes the text of an item, brings it to the line's Latin-1 form and queues it for
// blocking_. blocking_ is built before the settings are looked at, so items are still passed on
// when no port is named or opening it failed.
class storyport : public schedule::actor_impl {
public:
    storyport(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), engine_(engine.get_weak_reference()), context_(engine.create_context(settings)),
          logger_(engine.get_logger(settings)),
          blocking_(std::make_shared<storyport_blocking_com_driver>(context_, logger_)) {
        settings->set_attribute("status", "uninitialized");
        try {
            for (auto const& [name, value] : defaults) tu::acquire_child_element_text(settings, name, value);
            std::string const port = tu::acquire_child_element_text(settings, "port", "");
            // Leaving before baudrate and driver_type are acquired keeps those two elements out of
            // an entry that names no port.
            if (port.empty()) {
                settings->set_attribute("status", "uninitialized (no port)");
                return;
            }
            std::string const rate = tu::acquire_child_element_text(settings, "baudrate", "9600");
            std::int64_t baud = 0;
            // Text such as "fast" is refused here; a number the port can't run at, such as 12345,
            // passes and is refused when the port is opened.
            if (!omnibus::parse_decimal(rate, baud))
                throw std::runtime_error("Invalid baudrate: '" + rate + "' is not a decimal integer");
            std::string const driver = tu::acquire_child_element_text(settings, "driver_type", "com");
            if (driver != "com" && driver != "serial") {
                settings->set_attribute("status", "uninitialized (driver type '" + driver + "' not supported)");
                return;
            }
            // A failed open throws std::system_error, which derives from std::runtime_error, so
            // the catch below reports it and reader_ stays null.
            reader_ = std::make_unique<storyport_com_driver>(context_, open_communication_port(port, baud), logger_);
            log(50, "STORYPORT: Connected to '" + port + "'\n");
            good();
        } catch (std::runtime_error const& e) {
            std::string const description = std::string("storyport handler failed to initialize: ") + e.what();
            settings->set_attribute("description", description);
            error("Failed to initialize handler");
            log(20, description + "\n");
        }
    }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        std::string const text = i.flatten_children();
        // Latin-1 takes one byte a character, so the character count is the exact size: "é" is two
        // bytes in text and one in body.
        std::string body(kerrow::utf8_length(text.data(), text.data() + text.size()), '\0');
        kerrow::utf8_to_latin1(text.data(), text.data() + text.size(), body.data(), body.data() + body.size(), '?');
        schedule::sequencer const engine(engine_);
        if (!engine) return;
        // The task holds its own share of blocking_, so the driver outlives this handler if the
        // task is still queued when the handler goes.
        kerrow::add_task(
            kerrow::weak_task_serializer(engine.get_task_serializer()),
            [blocking = blocking_, body = std::move(body)] { blocking->message(body); }, "parse omnibus");
    }

    void post(schedule::item) override {}

private:
    // Read by every command when it runs; made here so the entry shows them.
    static constexpr std::pair<char const*, char const*> defaults[] = {
        {"directory", ""},
        {"range_begin", ""},
        {"range_end", ""},
        {"offset", ""},
        {"super-delimiter", "/"},
        {"replace-with-delimiter", ""},
        {"unconditional-deletes", "no"},
        {"ignore-incorrect-mcu-events", "no"},
    };

    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    schedule::weak_sequencer engine_;
    schedule::item context_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<storyport_blocking_com_driver> blocking_;
    // Declared last and so destroyed first, while the context and logger it was given are still
    // there.
    std::unique_ptr<storyport_com_driver> reader_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("storyport", make_actor_handler<storyport>("storyport"))
                                         .handler("storyport", "storyport")
                                         .initialize_actor("storyport", "storyport");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
