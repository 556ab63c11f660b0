#include "itemdriver/ticker_control.hpp"

#include <utility>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

ticker_event_interface::~ticker_event_interface() = default;
ticker_service_api::~ticker_service_api() = default;

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// Elements a message needs before its kind can be read.
std::size_t needed_fields(std::string const& kind) {
    if (kind == "run" || kind == "group_at_end_marker" || kind == "event") return 4; // up to the ticker field
    return 2;
}

} // namespace

std::string joined_rest(std::vector<std::string> const& fields) {
    std::string out;
    for (std::size_t k = 2; k < fields.size(); ++k) {
        out += fields[k];
        out += ' ';
    }
    return out;
}

ticker_control::ticker_control(schedule::sequencer const& engine, trevo::node settings,
                               std::weak_ptr<ticker_event_interface> receiver, kerrow::logger_ptr logger)
    : logger_(logger->create_sublogger("ticker_service", -1)), host_("localhost"),
      engine_(engine.get_weak_reference()), settings_(std::move(settings)), receiver_(std::move(receiver)) {
    tu::acquire_child_element_text(settings_, "ticker", "default_ticker");
    tu::acquire_child_element_text(settings_, "protocol", "");
    mode_ = tu::acquire_child_element_text(settings_, "mode", "");

    if (std::shared_ptr<ticker_event_interface> const r = receiver_.lock()) {
        ticker_ = r->ticker_name();
        output_channel_ = r->output_channel();
    } else {
        ticker_ = "DEAD";
        output_channel_ = "DEAD";
    }
    if (ticker_.empty()) {
        if (logger_->should_log(20))
            logger_->write(20, "No ticker name specified! Make sure context 'ticker' is specified\n");
    } else if (output_channel_.empty() && logger_->should_log(20)) {
        logger_->write(20, "No output channel specified!\n");
    }
}

ticker_control::~ticker_control() = default;

bool ticker_control::addressed_here(std::vector<std::string> const& fields) const {
    std::string const& ticker = fields[3];
    if (ticker.empty() || ticker == ticker_) return true;
    if (logger_->should_log(95))
        logger_->stream(95) << "Ignoring event '" << joined_rest(fields) << "', from ticker: '" << ticker << "'.\n";
    return false;
}

void ticker_control::handle_feedback(std::vector<std::string> const& fields) {
    std::string const kind = fields.size() > 1 ? fields[1] : std::string();
    if (fields.size() < needed_fields(kind)) {
        if (logger_->should_log(30)) {
            auto line = logger_->stream(30);
            line << "Ticker service feedback too short (" << fields.size() << " fields), dropped:";
            for (std::string const& f : fields) line << ' ' << kerrow::quote_for_log(f);
            line << "\n";
        }
        return;
    }
    if (kind == "run" || kind == "group_at_end_marker") {
        if (addressed_here(fields)) notify_feedback(kind, fields[2]);
    } else if (kind == "event") {
        if (addressed_here(fields)) handle_event(fields);
    } else if (kind == "ok") {
    } else if (kind == "error") {
        if (logger_->should_log(20))
            logger_->stream(20) << "Ticker service command failed: " << joined_rest(fields) << "\n";
    } else if (kind == "protocol") {
        if (logger_->should_log(95)) logger_->stream(95) << "Protocol negotiation: " << joined_rest(fields) << "\n";
    } else if (logger_->should_log(20)) {
        logger_->stream(20) << "Ticker service feedback unknown:" << joined_rest(fields) << "\n";
    }
}

void ticker_control::handle_event(std::vector<std::string> const& fields) {
    std::string const& name = fields[2];
    if (name == "empty") {
        if (logger_->should_log(80)) logger_->write(80, "Carousel empty\n");
        set_ticker_state("empty");
    } else if (name == "at_end") {
        if (logger_->should_log(80)) logger_->write(80, "Carousel at end\n");
        set_ticker_state("end");
    } else if (name == "priority_size") {
        if (fields.size() < 5) {
            if (logger_->should_log(30))
                logger_->write(30, "Ticker service event priority_size without a value, dropped.\n");
            return;
        }
        if (logger_->should_log(80)) logger_->stream(80) << "priority_size " << fields[4] << "\n";
        notify_feedback("event", name + " " + fields[4]);
    }
}

void ticker_control::notify_feedback(std::string const& kind, std::string const& value) {
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    std::weak_ptr<ticker_event_interface> const receiver = receiver_;
    kerrow::add_task(
        engine.get_task_serializer(),
        [receiver, kind, value] {
            if (std::shared_ptr<ticker_event_interface> const r = receiver.lock()) r->process_feedback(kind, value);
        },
        "process_feedback");
}

void ticker_control::post(void (ticker_event_interface::*operation)(), char const* name) {
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    std::weak_ptr<ticker_event_interface> const receiver = receiver_;
    kerrow::add_task(
        engine.get_task_serializer(),
        [receiver, operation] {
            if (std::shared_ptr<ticker_event_interface> const r = receiver.lock()) ((*r).*operation)();
        },
        name);
}

void ticker_control::notify_connection_made() { post(&ticker_event_interface::connection_made, "connection_made"); }

void ticker_control::notify_connection_lost() { post(&ticker_event_interface::connection_lost, "connection_lost"); }

void ticker_control::write_state_entry(char const* leaf, char const* what, std::string const& value) {
    std::string const path = "/state/feed/" + output_channel_ + "/" + ticker_ + "/" + leaf;
    trevo::node const entry = tu::acquire_entry(settings_, path);
    if (!entry) {
        // A ticker name with ".." or a zero byte names no entry.
        if (logger_->should_log(20))
            logger_->stream(20) << "Cannot write the ticker " << leaf << " entry " << kerrow::quote_for_log(path)
                                << "\n";
        return;
    }
    tu::set_simple_text(entry, value);
    if (logger_->should_log(95)) logger_->stream(95) << what << path << " = '" << value << "'\n";
}

void ticker_control::set_loop_state(std::string const& mode) { write_state_entry("loop", "Setting ticker mode: ", mode); }

void ticker_control::set_ticker_state(std::string const& state) {
    write_state_entry("state", "Setting ticker state: ", state);
}

} // namespace tollary::plugin
