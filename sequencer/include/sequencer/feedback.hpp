#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

// Progress of work scheduled with a feedback path: a feedback writer is a
// line logger that rides on the work's item as actor data. Handlers find
// it by walking up from any item of the work.

namespace tollary::trevo {

// A log target that appends every line as an element `entry` (text: the
// line; attributes `labels`, `log_level`, `timestamp`) to the `log` entry
// of a node, which the constructor creates when missing. Each line is
// written under the document lock; a line logged while one is being written
// (the trace of that very change) is not written.
class trevo_log_message_stream : public kerrow::log_message_stream_base {
public:
    explicit trevo_log_message_stream(node const& feedback);
    ~trevo_log_message_stream() override;
    void write_message(kerrow::log_message const& message) override;

private:
    document document_;
    node log_;
    bool writing_ = false; // under the document lock
};

} // namespace tollary::trevo

// The base of feedback writers: a line logger (name "", level 50) that can
// be item actor data and be told that the work failed.
class feedback_base : public kerrow::body, public kerrow::line_logger {
public:
    feedback_base();
    ~feedback_base() override;
    virtual void declare_failure() = 0;
    // The same, the reason written once as a line of the feedback's log
    // (at level 20), the first reason only.
    void declare_failure(std::string const& reason);

private:
    bool reason_told_ = false;
};

// Actor data of a requester that answers for the work itself (a control
// client's command): told why the work could not be done as written, the
// first reason kept.
class failure_receiver : public kerrow::body {
public:
    ~failure_receiver() override;
    virtual void work_failed(std::string const& reason) = 0;
};

// Feedback into the tree: the node's `state` entry reads status "running"
// from construction on and "success" or "failure" once the writer goes;
// lines logged through the writer become entries of the node's `log`.
// When it goes it also hands the node to the `janitor` handler through an
// item in the engine's pre queue, while the engine lives: the writer holds
// the engine weakly, since the engine's own queues and tasks may be what
// holds the writer. Construct and destroy it under the document lock.
class trevo_feedback : public feedback_base {
public:
    trevo_feedback(tollary::schedule::sequencer engine, tollary::trevo::node feedback, int level);
    ~trevo_feedback() override;
    void declare_failure() override;

    tollary::trevo::node const& feedback_node() const noexcept { return node_; }
    int level() const noexcept { return level_; }
    bool failed() const noexcept { return failed_; }

private:
    tollary::schedule::weak_sequencer engine_;
    int level_;
    tollary::trevo::node node_;
    bool failed_ = false;
};

// While it lives, the logger's lines also reach the line logger found as
// actor data on the item or its nearest ancestor (the work's feedback `log`
// for a trevo_feedback). Without one the logger is left alone.
class scoped_item_logger {
public:
    scoped_item_logger(kerrow::line_logger& logger, tollary::schedule::item const& i);
    ~scoped_item_logger();
    scoped_item_logger(scoped_item_logger const&) = delete;
    scoped_item_logger& operator=(scoped_item_logger const&) = delete;

private:
    std::optional<kerrow::scoped_log_target_split> split_;
};

// Marks failed the feedback on the item and on every ancestor that has one.
void declare_failure(tollary::schedule::item const& i);
// The same, the reason in each feedback's log, and told to every
// failure_receiver on the item and its ancestors.
void declare_failure(tollary::schedule::item const& i, std::string const& reason);
