/*
 * Routes messages from a tree of loggers to their targets. The loggers of a tree share one
 * shared_state with the target, timer, root level and restart flag, and each can add a split
 * target of its own. A write collects its destinations under short locks, then stamps the message
 * and delivers it with none of those locks held. The code also supplies the per-thread logger
 * context and the console, multi and memory targets, which guard their own data.
 */
#include "kerrow/log/logger.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace kerrow {

log_message_stream_base::~log_message_stream_base() = default;
logger_base::~logger_base() = default;

void log_message_stream_base::write_messages(std::vector<log_message> const& messages) {
    for (auto const& m : messages) write_message(m);
}

// Sends one write per text, in order; line_logger has its own version that delivers a single
// batch.
void logger_base::write_lines(int level, std::vector<std::string> texts) {
    for (auto& text : texts) write(level, std::move(text));
}

// The collected text is sent when the line object dies. Without a logger_ nothing is sent, and a
// null text_ writes an empty string.
log_line::~log_line() {
    if (!logger_) return;
    try {
        logger_->write(level_, text_ ? text_->str() : std::string());
    } catch (...) {
        // A failing target must not turn a log line into a crash.
    }
}

// Owned jointly by the loggers of one tree. The mutex guards target and timer; the two atomics are
// used without it.
struct line_logger::shared_state {
    mutable std::mutex mutex;
    // Read by every log call on any thread: no lock for it.
    std::atomic<int> accepted_level{0};
    log_target_ptr target;
    std::shared_ptr<log_timer> timer;
    std::atomic<bool> restart{false};
};

line_logger::line_logger(std::string name, int accepted_level, std::shared_ptr<log_timer> timer)
    : state_(std::make_shared<shared_state>()), labels_(std::move(name)), level_(-1) {
    state_->accepted_level = accepted_level;
    state_->timer = timer ? std::move(timer) : get_system_timer();
}

line_logger::line_logger(std::shared_ptr<shared_state> state, std::shared_ptr<line_logger const> parent,
                         std::string labels, int level)
    : state_(std::move(state)), parent_(std::move(parent)), labels_(std::move(labels)), level_(level) {}

line_logger::~line_logger() = default;

// The nearest level of 0 or higher wins, ending at the root's shared level. With a root at 50 and
// a sublogger at 20, a child of that sublogger created with -1 answers 20.
int line_logger::get_accepted_level() const {
    if (level_ >= 0) return level_;
    if (parent_) return parent_->get_accepted_level();
    return state_->accepted_level.load(std::memory_order_relaxed);
}

// Lower numbers matter more: at accepted level 50, a level 20 message passes and a level 60 one
// does not.
bool line_logger::should_log(int level) const { return level <= get_accepted_level(); }

void line_logger::set_accepted_level(int level) {
    // A sublogger changes itself and the descendants that inherit from it; a negative level makes
    // it inherit again. The root changes the shared level.
    if (parent_) {
        level_ = level;
        return;
    }
    state_->accepted_level.store(level, std::memory_order_relaxed);
}

std::shared_ptr<line_logger> line_logger::create_line_sublogger(std::string const& name, int level) {
    // Empty parts add no dot: "http" and "get" give "http.get", while an empty name keeps the
    // parent's labels.
    std::string labels = labels_.empty() ? name : name.empty() ? labels_ : labels_ + "." + name;
    // shared_from_this needs this logger to be held by a shared_ptr already. The child keeps it as
    // parent_, which keeps the chain alive for the raw pointer walk in destinations_now.
    auto self = std::static_pointer_cast<line_logger const>(shared_from_this());
    return std::shared_ptr<line_logger>(new line_logger(state_, std::move(self), std::move(labels), level));
}

std::shared_ptr<logger_base> line_logger::create_sublogger(std::string const& name, int level) {
    return create_line_sublogger(name, level);
}

// The tree's target and the splits of this logger and of the loggers it
// descends from: where one write goes.
struct line_logger::destinations {
    // These are owning copies, so a target replaced by another thread stays alive until the write
    // in progress ends.
    log_target_ptr target;
    std::shared_ptr<log_timer> timer;
    // Four splits fit without an allocation; further ones spill into more.
    log_target_ptr splits[4];
    std::vector<log_target_ptr> more;
    std::size_t n = 0;

    // more is filled only once splits is full, so n == 0 also means that more is empty.
    bool empty() const { return !target && n == 0; }
    bool has(log_target_ptr const& t) const {
        return std::find(splits, splits + n, t) != splits + n || std::find(more.begin(), more.end(), t) != more.end();
    }
    template <class Write> void each(Write const& write) const {
        if (target) write(*target);
        for (std::size_t i = 0; i < n; ++i) write(*splits[i]);
        for (auto const& t : more) write(*t);
    }
};

namespace {

// A message with a logger's labels; the first line after a restart carries
// the restart.
log_message message_of(std::string const& labels, std::atomic<bool>& restart, int level, std::string text,
                       time timestamp) {
    log_message m;
    m.timestamp = timestamp;
    m.labels = labels;
    m.text = std::move(text);
    m.level = level;
    // Flush markers carry no line, so the section waits for a real one.
    if (!m.text.empty() && restart.load(std::memory_order_relaxed))
        m.restart = restart.exchange(false, std::memory_order_acq_rel);
    return m;
}

} // namespace

// Copies the tree's target and timer, then walks from this logger up to the root collecting
// splits. The locks cover only the copying, so a slow target does not hold up other loggers.
line_logger::destinations line_logger::destinations_now() const {
    destinations d;
    {
        std::lock_guard lock(state_->mutex);
        d.target = state_->target;
        d.timer = state_->timer;
    }
    for (line_logger const* l = this; l; l = l->parent_.get()) {
        // Spares loggers without a split the lock. split_ is tested again under the lock because
        // it can change in between.
        if (!l->has_split_.load(std::memory_order_acquire)) continue;
        std::lock_guard lock(l->split_mutex_);
        if (!l->split_) continue;
        // A logger and one above it split to the same target (a handler's
        // line in a phase whose engine logger feeds the same feedback):
        // the line is written there once.
        if (d.has(l->split_)) continue;
        if (d.n < std::size(d.splits))
            d.splits[d.n++] = l->split_;
        else
            d.more.push_back(l->split_);
    }
    return d;
}

// The level is recorded, not checked: a caller that wants filtering asks should_log first.
void line_logger::write(int level, std::string text, bool flush) {
    destinations const d = destinations_now();
    // Leaving before message_of matters: a write with no destination must not use up the restart
    // mark.
    if (d.empty()) return;
    log_message m = message_of(labels_, state_->restart, level, std::move(text), d.timer->now());
    m.flush = flush;
    d.each([&](log_message_stream_base& t) { t.write_message(m); });
}

void line_logger::write_lines(int level, std::vector<std::string> texts) {
    if (texts.empty()) return;
    destinations const d = destinations_now();
    if (d.empty()) return;
    // One time serves the whole batch, and a target receives the batch in one call, so it can keep
    // the lines together.
    time const now = d.timer->now();
    std::vector<log_message> messages;
    messages.reserve(texts.size());
    for (auto& text : texts) messages.push_back(message_of(labels_, state_->restart, level, std::move(text), now));
    d.each([&](log_message_stream_base& t) { t.write_messages(messages); });
}

// Installs the new split and hands back the former one, so the caller can restore it later. Null
// means no split.
log_target_ptr line_logger::exchange_split_target(log_target_ptr target) {
    std::lock_guard lock(split_mutex_);
    std::swap(split_, target);
    // Updated under the lock, so the flag and split_ agree whenever the mutex is free.
    has_split_.store(split_ != nullptr, std::memory_order_release);
    return target;
}

void line_logger::set_log_target(log_target_ptr target) {
    std::lock_guard lock(state_->mutex);
    state_->target = std::move(target);
}

log_target_ptr line_logger::shared_log_target() const {
    std::lock_guard lock(state_->mutex);
    return state_->target;
}

std::shared_ptr<log_timer> line_logger::get_shared_timer() const {
    std::lock_guard lock(state_->mutex);
    return state_->timer;
}

void line_logger::flush() { write(0, std::string(), true); }

// The mark belongs to the tree: the next non-empty message from any of its loggers that has a
// destination carries it.
void line_logger::restart_before_next_message() { state_->restart.store(true, std::memory_order_release); }

namespace {
thread_local logger_ptr current_context;

struct fallback_context {
    std::mutex mutex;
    logger_ptr logger;
};
// Never destroyed: threads may log during static destruction.
fallback_context& fallback() {
    static fallback_context* f = new fallback_context;
    return *f;
}
} // namespace

void set_fallback_logger_context(logger_ptr logger) {
    auto& f = fallback();
    std::lock_guard lock(f.mutex);
    f.logger = std::move(logger);
}

std::shared_ptr<line_logger> get_default_logger() {
    static std::shared_ptr<line_logger> logger = [] {
        auto l = std::make_shared<line_logger>(std::string(), 50);
        l->set_log_target(std::make_shared<console_log_target>());
        return l;
    }();
    return logger;
}

// This thread's context comes first, then the fallback shared by all threads, then the default
// console logger.
logger_ptr get_logger_context() {
    if (current_context) return current_context;
    {
        auto& f = fallback();
        std::lock_guard lock(f.mutex);
        if (f.logger) return f.logger;
    }
    return get_default_logger();
}

// Scopes must end in reverse order and on the thread that began them, since current_context is
// thread-local and each scope puts back what it found.
scoped_logger_context::scoped_logger_context(logger_ptr logger) : previous_(std::move(current_context)) {
    current_context = std::move(logger);
}

scoped_logger_context::~scoped_logger_context() { current_context = std::move(previous_); }

std::string format_log_message(log_message const& m) {
    std::tm tm = localtime(m.timestamp);
    // The double remainder keeps the result within 0 to 999 for times before the epoch too: -1 ns
    // becomes 999999999, which gives 999.
    long long ms = (m.timestamp.count() % 1000000000 + 1000000000) % 1000000000 / 1000000;
    char head[64];
    std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03lld %3d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, m.level);
    std::string out = head;
    if (!m.labels.empty()) out += "[" + m.labels + "] ";
    out += m.text;
    // A text that already ends in a newline gets no second one.
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

console_log_target::console_log_target(std::shared_ptr<log_timer> timer, std::ostream* out)
    : timer_(std::move(timer)), out_(out) {}

void console_log_target::write_message(log_message const& m) {
    if (m.text.empty()) return; // flush markers and empty lines carry nothing to show
    put(format_log_message(m));
}

void console_log_target::write_messages(std::vector<log_message> const& messages) {
    // Joined first, so the batch goes out in a single put() and lines from other threads using
    // this target cannot fall between.
    std::string lines;
    for (auto const& m : messages)
        if (!m.text.empty()) lines += format_log_message(m);
    if (!lines.empty()) put(lines);
}

void console_log_target::put(std::string const& lines) {
    std::lock_guard lock(mutex_);
    if (out_) {
        *out_ << lines;
        out_->flush();
    } else {
        std::fwrite(lines.data(), 1, lines.size(), stderr);
    }
}

void multi_log_target::add(log_target_ptr target) {
    std::lock_guard lock(mutex_);
    targets_.push_back(std::move(target));
}

// Returns a copy, so targets are written to without holding mutex_ and others can be added
// meanwhile.
std::vector<log_target_ptr> multi_log_target::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void multi_log_target::write_message(log_message const& m) {
    for (auto const& t : targets()) t->write_message(m);
}

void multi_log_target::write_messages(std::vector<log_message> const& messages) {
    for (auto const& t : targets()) t->write_messages(messages);
}

// Adds a target beside the logger's current split for the lifetime of this object. If both exist,
// a multi_log_target feeds them; if also is null, the former split stays. The logger must outlive
// this object, and nested splits must end in reverse order to restore the right one.
scoped_log_target_split::scoped_log_target_split(line_logger& logger, log_target_ptr also)
    : logger_(logger) {
    log_target_ptr split = also;
    previous_ = logger_.exchange_split_target(nullptr);
    if (previous_ && also) {
        auto both = std::make_shared<multi_log_target>();
        both->add(previous_);
        both->add(std::move(also));
        split = std::move(both);
    } else if (!also) {
        split = previous_;
    }
    logger_.exchange_split_target(std::move(split));
}

scoped_log_target_split::~scoped_log_target_split() { logger_.exchange_split_target(std::move(previous_)); }

void memory_log_target::write_message(log_message const& m) {
    // Flush markers are dropped, but an ordinary empty message is kept.
    if (m.flush && m.text.empty()) return;
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
}

std::vector<log_message> memory_log_target::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::string memory_log_target::text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (auto const& m : messages_) all += m.text;
    return all;
}

// Searches the joined texts, which have no separator, so a needle can match across two messages.
// text() takes the lock, so it must not be held here as well.
bool memory_log_target::contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

void memory_log_target::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

} // namespace kerrow
