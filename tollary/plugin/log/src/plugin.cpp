// The plug-in "log": each item's element, flattened, is one message. Its
// `role` makes it the engine's note or error, its `filename` the whole
// content of that file; otherwise it goes to the handler's log at level
// 50. The handler entry's `phase` ("run", else post) says in which phase
// messages are written; `restart="yes"` starts a new section of the log
// before the message. A long message is escaped, or its file written, on
// the engine's thread pool, the item keeping its place meanwhile.

#include <cstddef>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/os/fileutil.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/flattened_pieces.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using tollary::schedule::item;

// One item's message, taken in its pre phase: the flattened element, its
// values apart from the author's text. Read on any thread.
class log_message : public kerrow::body {
public:
    log_message(std::vector<tollary::schedule::flattened_piece> pieces_, std::string role_, std::string filename_)
        : pieces(std::move(pieces_)), role(std::move(role_)), filename(std::move(filename_)) {}

    bool to_file() const { return role != "note" && role != "error" && !filename.empty(); }
    std::size_t size() const {
        std::size_t n = 0;
        for (auto const& p : pieces) n += p.text.size();
        return n;
    }

    std::vector<tollary::schedule::flattened_piece> const pieces;
    std::string const role;
    std::string const filename;
};

// What writing a message made: the text of a note, error or log line, or
// how its file was written.
struct written_message {
    std::string text;
    std::optional<kerrow::fileutil::write_result> file;
};

// The pure part of writing `m`, on any thread: for a log line, note or
// error the values it carries (of variables, of filters) are outside text,
// their control bytes and invalid UTF-8 escaped so that a value cannot
// forge a line, the author's own text as it is; a file gets the text
// whole, and is written here.
written_message made_of(log_message const& m) {
    bool const to_file = m.to_file();
    if (to_file && m.pieces.size() == 1)
        return {std::string(), kerrow::fileutil::write_text_file(m.filename, m.pieces.front().text, false)};
    std::string text;
    for (auto const& p : m.pieces) {
        if (to_file || !p.inserted) {
            text += p.text;
            continue;
        }
        std::string escaped = kerrow::escaped_for_log(p.text, kerrow::log_escape::text);
        if (text.empty())
            text = std::move(escaped); // a single large value is the whole text
        else
            text += escaped;
    }
    if (to_file) return {std::string(), kerrow::fileutil::write_text_file(m.filename, text, false)};
    if (m.role != "note" && m.role != "error") text += '\n';
    return {std::move(text), std::nullopt};
}

void report_file(std::string const& filename, kerrow::fileutil::write_result const& written) {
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

// What a message goes to, on the engine thread in the item's phase: the
// log section restarted first when the element asks.
void deliver(item const& i, std::shared_ptr<kerrow::line_logger> const& logger, log_message const* m,
             written_message made) {
    std::optional<scoped_item_logger> feedback;
    if (logger) feedback.emplace(*logger, i);
    tollary::trevo::node const element = i.element();
    if (element && element->get_attribute("restart") == "yes" && logger) logger->restart_before_next_message();
    if (!m) return;
    if (m->role == "note") {
        if (auto engine = i.get_sequencer()) engine.report_note(made.text);
    } else if (m->role == "error") {
        if (auto engine = i.get_sequencer()) engine.report_error(made.text, made.text);
    } else if (made.file) {
        report_file(m->filename, *made.file);
    } else if (logger && logger->should_log(50)) {
        logger->write(50, std::move(made.text));
    }
}

} // namespace

class log_actor : public tollary::schedule::actor_impl {
public:
    log_actor(tollary::schedule::sequencer const& engine, tollary::trevo::node const& entry)
        : actor_impl(entry), logger_(std::dynamic_pointer_cast<kerrow::line_logger>(engine.get_logger(entry))) {
        std::string const phase = tollary::trevo::treeutil::acquire_child_element_text(entry, "phase", "post");
        run_phase_ = phase == "run";
        if (logger_ && logger_->should_log(50)) logger_->write(50, "Logging is performed in phase = " + phase + "\n");
    }

    void pre(item i) override {
        tollary::trevo::node const element = i.element();
        if (!element) return;
        i.set_actor_data(std::make_shared<log_message>(tollary::schedule::flatten_children_pieces(i, element),
                                                       element->get_attribute("role"),
                                                       element->get_attribute("filename")));
        if (run_phase_)
            i.move_to_run_queue();
        else
            i.move_to_post_queue();
    }

    void run(item i) override { write(i); }
    void post(item i) override { write(i); }

private:
    // A short message at once; a long one is escaped, or its file written,
    // on the engine's pool, the item keeping its place in its queue
    // meanwhile (so the items behind it, and the lines of this handler,
    // keep their order), then delivered in the phase as at once.
    void write(item const& i) const {
        std::shared_ptr<log_message const> const m = i.get_actor_data<log_message>();
        if (!m || m->size() < tollary::schedule::off_loop_sizes_of("log").at_least) {
            deliver(i, logger_, m.get(), m ? made_of(*m) : written_message{});
            return;
        }
        auto const outcome = std::make_shared<tollary::schedule::off_loop_outcome<written_message>>();
        tollary::schedule::sequencer const engine = i.get_sequencer();
        i.go_on_after(
            [&](tollary::schedule::phase_end end) {
                bool const began = engine && tollary::schedule::work_off_loop<written_message>(
                                                 engine, "log", [m] { return made_of(*m); },
                                                 [outcome, end](auto& made) {
                                                     *outcome = std::move(made);
                                                     end();
                                                 });
                if (!began) end();
            },
            [outcome, m, logger = logger_](item const& i) {
                // No pool took it: here, as it always was.
                deliver(i, logger, m.get(), outcome->value || outcome->error ? outcome->take() : made_of(*m));
            });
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
