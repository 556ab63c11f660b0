// The plug-in "log": each item's element, flattened, is one message. Its
// `role` makes it the engine's note or error, its `filename` the whole
// content of that file; otherwise it goes to the handler's log at level
// 50. The handler entry's `phase` ("run", else post) says in which phase
// messages are written; `restart="yes"` starts a new section of the log
// before the message.

#include <iostream>
#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/os/fileutil.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/flattened_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/text.hpp"

// One item's message, taken in its pre phase.
class log_message : public kerrow::body {
public:
    log_message(std::string text_, std::string role_, std::string filename_)
        : text(std::move(text_)), role(std::move(role_)), filename(std::move(filename_)) {}

    std::string const text;
    std::string const role;
    std::string const filename;
};

class log_actor : public tollary::schedule::actor_impl {
public:
    log_actor(tollary::schedule::sequencer const& engine, tollary::trevo::node const& entry)
        : actor_impl(entry), logger_(std::dynamic_pointer_cast<kerrow::line_logger>(engine.get_logger(entry))) {
        std::string const phase = tollary::trevo::treeutil::acquire_child_element_text(entry, "phase", "post");
        run_phase_ = phase == "run";
        log(50, "Logging is performed in phase = " + phase + "\n");
    }

    void pre(tollary::schedule::item i) override {
        tollary::trevo::node const element = i.element();
        if (!element) return;
        std::string const filename = element->get_attribute("filename");
        i.set_actor_data(std::make_shared<log_message>(message_text(i, element, !filename.empty()),
                                                       element->get_attribute("role"), filename));
        if (run_phase_)
            i.move_to_run_queue();
        else
            i.move_to_post_queue();
    }

    void run(tollary::schedule::item i) override { write(i); }
    void post(tollary::schedule::item i) override { write(i); }

private:
    // The flattened element. For a log line the values it carries (of
    // variables, of filters) are outside text: their control bytes and
    // invalid UTF-8 are escaped, so a value cannot forge a line; the text
    // the document's author wrote stays as it is. A file gets the text whole.
    static std::string message_text(tollary::schedule::item const& i, tollary::trevo::node const& element,
                                    bool to_file) {
        if (to_file) return i.flatten_children();
        std::string text;
        for (auto const& p : tollary::schedule::flatten_children_pieces(i, element))
            text += p.inserted ? kerrow::escaped_for_log(p.text, kerrow::log_escape::text) : p.text;
        return text;
    }

    void write(tollary::schedule::item const& i) {
        std::optional<scoped_item_logger> feedback;
        if (logger_) feedback.emplace(*logger_, i);
        tollary::trevo::node const element = i.element();
        if (element && element->get_attribute("restart") == "yes" && logger_) logger_->restart_before_next_message();
        auto const message = i.get_actor_data<log_message>();
        if (!message) return;
        if (message->role == "note") {
            if (auto engine = i.get_sequencer()) engine.report_note(message->text);
        } else if (message->role == "error") {
            if (auto engine = i.get_sequencer()) engine.report_error(message->text, message->text);
        } else if (!message->filename.empty()) {
            write_file(message->filename, message->text);
        } else {
            log(50, message->text + "\n");
        }
    }

    static void write_file(std::string const& filename, std::string const& text) {
        auto const written = kerrow::fileutil::write_text_file(filename, text, false);
        switch (written.what) {
        case kerrow::fileutil::write_result::outcome::written:
            std::clog << "Message logged to file " << filename << ".\n";
            break;
        case kerrow::fileutil::write_result::outcome::not_opened:
            std::cerr << "Cannot open file " << filename << "for writing.\n";
            break;
        case kerrow::fileutil::write_result::outcome::not_written:
            // Opened but not written whole (a full disk): not a success.
            std::cerr << "Cannot write file " << filename << ".\n";
            break;
        }
    }

    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    std::shared_ptr<kerrow::line_logger> logger_;
    bool run_phase_ = false;
};

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("log", tollary::plugin::make_actor_handler<log_actor>("log_actor"))
        .handler("log", "log")
        .initialize_actor("log", "log");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
