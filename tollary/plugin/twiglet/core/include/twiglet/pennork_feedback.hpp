#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "sequencer/feedback.hpp"

namespace tollary::plugin::parlex {

class pennork_sender;

// Writes each log record it receives as a `log_line` element (labels,
// log_level, timestamp; the record's text as content) onto an XML stream
// it does not own.
class pennork_feedback_logger : public kerrow::log_message_stream_base {
public:
    explicit pennork_feedback_logger(kerrow::xml::xml_ostream_base* out) : out_(out) {}
    ~pennork_feedback_logger() override;
    void write_message(kerrow::log_message const& m) override;

private:
    std::mutex mutex_;
    kerrow::xml::xml_ostream_base* out_;
};

// Feedback of a run scheduled by a Pennork client: collects the run's log
// lines into one "schedule_feedback" XML document and, when the last item
// holding it lets go, sends it with the run's result to the client as the
// event "* feedback <id> <xml>" (nothing when the connection has gone).
class pennork_feedback : public ::feedback_base {
public:
    pennork_feedback(std::string feedback_id, std::weak_ptr<pennork_sender> sender);
    ~pennork_feedback() override;
    void declare_failure() override;

    bool failed() const noexcept { return failed_; }

private:
    bool failed_ = false;
    std::ostringstream buffer_;
    kerrow::xml::xml_ostream writer_;
    std::shared_ptr<pennork_feedback_logger> logger_;
    std::string feedback_id_;
    std::weak_ptr<pennork_sender> sender_;
};

} // namespace tollary::plugin::parlex
