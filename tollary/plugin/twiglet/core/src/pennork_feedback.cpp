/*
 * Gathers log messages into one XML text and sends it when the collecting object is destroyed. The
 * constructor opens the root element and makes the logger the log target, each line logged after
 * that is written inside the root, and the destructor adds the result, closes the root and hands
 * the whole text to the sender.
 */
#include "twiglet/pennork_feedback.hpp"

#include "kerrow/time/time.hpp"
#include "twiglet/pennork_sender.hpp"

namespace tollary::plugin::parlex {

pennork_feedback_logger::~pennork_feedback_logger() = default;

void pennork_feedback_logger::write_message(kerrow::log_message const& m) {
    if (m.flush && m.text.empty()) return; // a flush marker carries no line
    // Keeps the calls that make up one element together when several threads log at once.
    std::lock_guard lock(mutex_);
    out_->start_element("log_line");
    out_->start_attribute("labels");
    out_->write_text(m.labels);
    out_->start_attribute("log_level");
    out_->write_text(std::to_string(m.level));
    out_->start_attribute("timestamp");
    out_->write_text(kerrow::as_iso8601_utc(m.timestamp));
    out_->end_attribute();
    out_->close_start_tag();
    out_->write_text(m.text);
    out_->end_element("log_line");
}

pennork_feedback::pennork_feedback(std::string feedback_id, std::weak_ptr<pennork_sender> sender)
    : writer_(buffer_),
      logger_(std::make_shared<pennork_feedback_logger>(&writer_)),
      feedback_id_(std::move(feedback_id)),
      sender_(std::move(sender)) {
    writer_.start_element("schedule_feedback");
    set_log_target(logger_);
}

pennork_feedback::~pennork_feedback() {
    try {
        auto sender = sender_.lock();
        // The sender is held weakly, so feedback does not keep it alive; once it is gone the text
        // is dropped.
        if (!sender) return;
        writer_.start_element("result");
        writer_.write_text(failed_ ? "failure" : "success");
        writer_.end_element("result");
        writer_.end_element("schedule_feedback");
        sender->send_feedback(feedback_id_, buffer_.str());
    } catch (...) {
        // Nothing may leave a destructor; the client then hears nothing.
    }
}

void pennork_feedback::declare_failure() { failed_ = true; }

} // namespace tollary::plugin::parlex
