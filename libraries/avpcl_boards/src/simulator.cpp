/*
 * Plays the part of the card driver in software. Configuration, from a file or from tests, fills
 * the cards and their interrupt scripts; opening a port copies its card into the open table, and a
 * handler together with a nonzero mask starts the interrupt thread. That thread takes due
 * interrupts from the scripts and the local clock, latches their words into the card's registers
 * and then calls the handlers, which can fetch the word through read_register. The tables are
 * shared between callers and the thread under one mutex, which is released while handlers run.
 */
#include "avpcl_boards/simulator.hpp"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "kerrow/log/logger.hpp"

namespace tollary::plugin::avpcl {

namespace {

// An unknown code counts as 25 and not as 0, because the callers divide by the result.
int fps_of(std::uint32_t rate_code) {
    switch (rate_code) {
    case 36: return 24;
    case 37: return 25;
    case 48:
    case 176: return 30;
    default: return 25;
    }
}

// Two decimal digits, one per nibble: 59 becomes 0x59. Hundreds are cut off.
std::uint32_t bcd(int v) { return static_cast<std::uint32_t>(((v / 10) % 10) << 4 | (v % 10)); }

std::uint32_t word_of(int h, int m, int s, int f) { return bcd(h) << 24 | bcd(m) << 16 | bcd(s) << 8 | bcd(f); }

// Frames since midnight, at the whole rate and without regard to drop frame: 0x10000000 at 25 is
// 10 * 3600 * 25 = 900000. Digits are not checked, so a nibble of 0xA adds ten.
std::int64_t frames_of(std::uint32_t word, int fps) {
    auto field = [word](int shift) { return int((word >> (shift + 4)) & 0xF) * 10 + int((word >> shift) & 0xF); };
    return ((std::int64_t(field(24)) * 60 + field(16)) * 60 + field(8)) * fps + field(0);
}

// The inverse of frames_of for a count of zero or more, wrapping at midnight: at 25 a day has
// 2160000 frames, so 2159999 gives 0x23595924 and 2160000 gives 0.
std::uint32_t word_at(std::int64_t frames, int fps) {
    std::int64_t const day = std::int64_t(86400) * fps;
    frames %= day;
    int const f = int(frames % fps);
    std::int64_t const s = frames / fps;
    return word_of(int(s / 3600), int(s / 60 % 60), int(s % 60), f);
}

std::uint32_t local_clock_word(int fps) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    time_t const seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // The product needs 64 bits, as nearly 1e9 nanoseconds times 30 overflows 32. Truncation keeps
    // the frame below fps: half a second at 25 gives 12.
    return word_of(local.tm_hour, local.tm_min, local.tm_sec, int(std::int64_t(now.tv_nsec) * fps / 1000000000));
}

// Matches a single flag only; a combination such as 257 names no register, so its word is latched
// nowhere.
std::int32_t register_of(std::uint32_t flags) {
    switch (flags) {
    case 1: return 0;
    case 256: return 17;
    case 512: return 18;
    default: return -1;
    }
}

} // namespace

avpcl_driver::~avpcl_driver() = default;

avpcl_driver& driver() { return simulator::instance(); }

// Built at first use, which is also when the environment variable is read; the language makes that
// first use exclusive between threads.
simulator& simulator::instance() {
    static simulator s;
    return s;
}

simulator::simulator() {
    // load_file must work on this object directly: going through instance() here would re-enter
    // the initialisation of the static.
    if (char const* file = std::getenv("TOLLARY_AVPCL_SIMULATOR"); file && *file) load_file(file);
}

simulator::~simulator() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the thread cannot miss it between testing stop_ and going to
        // sleep. The join comes after the lock is released, since the thread needs the mutex to
        // leave its loop.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// -- configuration ---------------------------------------------------------------

void simulator::add_card(simulated_card const& c) {
    std::lock_guard lock(mutex_);
    cards_[c.port_id] = c;
}

// Open cards go on with their own copy of the configuration, but lose their queued interrupts. A
// port closed after this cannot be opened again until add_card names it.
void simulator::clear() {
    std::lock_guard lock(mutex_);
    cards_.clear();
    script_.clear();
    error_texts_.clear();
    opens_.clear();
}

void simulator::set_error_text(std::int32_t code, std::string text) {
    std::lock_guard lock(mutex_);
    error_texts_[code] = std::move(text);
}

void simulator::queue_interrupt(std::int32_t port_id, simulated_interrupt const& i) {
    {
        std::lock_guard lock(mutex_);
        // The port needs no card yet: the entry waits until one is open and enabled there.
        script_[port_id].push_back(i);
    }
    wake_.notify_all();
}

bool simulator::wait_delivered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return delivered_.wait_for(lock, limit, [this] {
        // An empty script is not enough, because entries are removed before their handlers run.
        // The thread raises in_delivery_ under the same hold of the lock that removed them, so no
        // gap shows between the two tests.
        if (in_delivery_) return false;
        for (auto const& [handle, c] : open_) {
            auto it = script_.find(c.config.port_id);
            // Scripts of closed or disabled cards are left out, as nothing would drain them and
            // the wait would run to its limit.
            if (enabled(c) && it != script_.end() && !it->second.empty()) return false;
        }
        return true;
    });
}

int simulator::open_cards() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

bool simulator::is_open(std::int32_t port_id) const {
    std::lock_guard lock(mutex_);
    for (auto const& [handle, c] : open_)
        if (c.config.port_id == port_id) return true;
    return false;
}

std::uint32_t simulator::mask(std::int32_t port_id) const {
    std::lock_guard lock(mutex_);
    for (auto const& [handle, c] : open_)
        if (c.config.port_id == port_id) return c.mask;
    // Thus 0 stands both for a port that is not open and for an open card with its interrupts
    // masked.
    return 0;
}

int simulator::opens(std::int32_t port_id) const {
    std::lock_guard lock(mutex_);
    auto it = opens_.find(port_id);
    return it == opens_.end() ? 0 : it->second;
}

// -- the file --------------------------------------------------------------------

namespace {

bool to_int(std::string const& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would spoil
    // a good number. Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is
    // 8.
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// Timecode words are written as their digits: 10000000 is read as 0x10000000, which is 10:00:00:00
// in BCD.
bool to_hex(std::string const& text, std::uint32_t& out) {
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    unsigned long const v = std::strtoul(text.c_str(), &end, 16);
    if (!end || *end != '\0') return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool to_flag(std::string const& text, bool& out) {
    // The comma sets the output and then returns true; unknown text leaves the output as it was.
    if (text == "yes" || text == "1" || text == "true") return out = true, true;
    if (text == "no" || text == "0" || text == "false") return out = false, true;
    return false;
}

} // namespace

// Takes effect line by line: a bad line is reported and skipped, while the good ones before and
// after it still count. The caller must not hold the mutex, which add_card and queue_interrupt
// take themselves.
bool simulator::load_file(std::string const& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "avpcl simulator: cannot read " << path << "\n";
        return false;
    }
    bool good = true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string directive;
        // A line that is blank or only a comment is passed over without counting as bad.
        if (!(words >> directive)) continue;
        std::map<std::string, std::string> keys;
        std::string pair;
        bool line_good = directive == "card" || directive == "interrupt" || directive == "words";
        while (words >> pair) {
            auto eq = pair.find('=');
            if (eq == std::string::npos) {
                line_good = false;
                break;
            }
            // A key given twice on a line keeps its last value.
            keys[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        long long port = 0;
        line_good = line_good && keys.count("port") && to_int(keys["port"], port);
        if (line_good && directive == "card") {
            simulated_card c;
            c.port_id = static_cast<std::int32_t>(port);
            for (auto const& [key, value] : keys) {
                long long n = 0;
                if (key == "port") continue;
                if (key == "version") {
                    auto dot = value.find('.');
                    long long major = 0, minor = 0;
                    // 5.12 gives 5 * 256 + 12 = 1292, or 0x050C; a value without a dot is taken as
                    // that combined number itself.
                    if (dot != std::string::npos && to_int(value.substr(0, dot), major) &&
                        to_int(value.substr(dot + 1), minor))
                        c.version = static_cast<std::uint32_t>(major * 256 + minor);
                    else if (to_int(value, n))
                        c.version = static_cast<std::uint32_t>(n);
                    else
                        line_good = false;
                } else if (key == "board" && to_int(value, n)) {
                    c.board_type = static_cast<std::uint32_t>(n);
                } else if (key == "rate" && to_int(value, n)) {
                    c.rate_code = static_cast<std::uint32_t>(n);
                } else if (key == "drop") {
                    line_good = line_good && to_flag(value, c.drop_frame);
                } else if (key == "clock") {
                    line_good = line_good && to_flag(value, c.clock);
                } else if (key == "interval_ms" && to_int(value, n)) {
                    c.interval_ms = static_cast<int>(n);
                } else if (key == "failure_code" && to_int(value, n)) {
                    c.failure_code = static_cast<std::int32_t>(n);
                } else if (key == "fail") {
                    std::istringstream names(value);
                    std::string name;
                    while (std::getline(names, name, ','))
                        if (!name.empty()) c.failing.insert(name);
                } else {
                    // Reached by unknown keys and also by numeric keys whose value does not parse,
                    // since the parse is part of each condition above.
                    line_good = false;
                }
            }
            // Added only when the whole line was good. It replaces an earlier card of the port,
            // but not the copy held by a card already open.
            if (line_good) add_card(c);
        } else if (line_good) {
            simulated_interrupt i;
            long long n = 0;
            // The comma assigns even after a failed parse; that value goes unused, because the
            // line is then dropped whole.
            if (keys.count("flags")) line_good = to_int(keys["flags"], n), i.source_flags = static_cast<std::uint32_t>(n);
            if (keys.count("third")) line_good = line_good && to_int(keys["third"], n), i.third_field = static_cast<std::uint32_t>(n);
            std::string const word_key = directive == "words" ? "from" : "word";
            line_good = line_good && keys.count(word_key) && to_hex(keys[word_key], i.word);
            long long count = 1;
            // A count of 0 is valid and queues nothing.
            if (directive == "words") line_good = line_good && keys.count("count") && to_int(keys["count"], count) && count >= 0;
            if (line_good) {
                int fps = 25;
                {
                    // Held for the lookup only: queue_interrupt locks the same mutex, which is not
                    // recursive. The rate comes from the card as known so far, so its line must
                    // precede this one, or 25 is used.
                    std::lock_guard lock(mutex_);
                    auto it = cards_.find(static_cast<std::int32_t>(port));
                    if (it != cards_.end()) fps = fps_of(it->second.rate_code);
                }
                std::int64_t const first = frames_of(i.word, fps);
                for (long long k = 0; k < count; ++k) {
                    simulated_interrupt next = i;
                    // Consecutive frames carry into the seconds: from 10000024 at 25, the second
                    // word is 10000100. A plain interrupt keeps its word untouched, even with
                    // digits above 9.
                    if (directive == "words") next.word = word_at(first + k, fps);
                    queue_interrupt(static_cast<std::int32_t>(port), next);
                }
            }
        }
        if (!line_good) {
            std::cerr << "avpcl simulator: " << path << ":" << number << ": bad line ignored\n";
            good = false;
        }
    }
    return good;
}

// -- the driver --------------------------------------------------------------------

simulator::open_card* simulator::find_handle(std::int32_t handle) {
    auto it = open_.find(handle);
    return it == open_.end() ? nullptr : &it->second;
}

// The caller holds the mutex. An unknown handle answers -4 before any configured failure is looked
// at, so a status of 0 also proves that the card pointer is not null.
std::int32_t simulator::check(open_card* c, char const* operation) const {
    if (!c) return -4;
    if (c->config.failing.count(operation)) return c->config.failure_code;
    return 0;
}

std::int32_t simulator::open(std::int32_t* handle, std::int32_t port_id) {
    std::lock_guard lock(mutex_);
    if (!handle) return -6;
    auto it = cards_.find(port_id);
    if (it == cards_.end()) return -2;
    if (it->second.failing.count("open")) return it->second.failure_code;
    for (auto const& [h, c] : open_)
        if (c.config.port_id == port_id) return -3;
    open_card c;
    // A copy, so that add_card or clear cannot change a card while it is open.
    c.config = it->second;
    // Numbers are not handed out again after a close, so an old handle finds no card and gets -4.
    c.handle = next_handle_++;
    *handle = c.handle;
    open_.emplace(c.handle, std::move(c));
    ++opens_[port_id];
    return 0;
}

std::int32_t simulator::close(std::int32_t handle) {
    std::lock_guard lock(mutex_);
    open_card* c = find_handle(handle);
    std::int32_t const status = check(c, "close");
    // The card goes even when the close is set to fail, so its port can be opened again.
    if (c) open_.erase(handle);
    // A closed card no longer holds back wait_delivered, whose condition has to be tested again.
    delivered_.notify_all();
    return status;
}

std::int32_t simulator::reset(std::int32_t handle, std::int32_t) {
    std::lock_guard lock(mutex_);
    return check(find_handle(handle), "reset");
}

std::int32_t simulator::set_interrupt_mask(std::int32_t handle, std::uint32_t mask) {
    std::unique_lock lock(mutex_);
    open_card* c = find_handle(handle);
    std::int32_t const status = check(c, "mask");
    if (status == 0) {
        c->mask = mask;
        if (enabled(*c)) ensure_thread(lock);
    }
    // The thread may be asleep with a wake time worked out before this change. When a mask of 0
    // disables the card, the woken thread also passes the news on to wait_delivered.
    wake_.notify_all();
    return status;
}

std::int32_t simulator::read_register(std::int32_t handle, std::int32_t register_code, std::uint32_t* word,
                                      std::uint32_t* flags, std::uint32_t* other, std::uint32_t* rate_code,
                                      std::uint32_t* other2) {
    std::lock_guard lock(mutex_);
    open_card* c = find_handle(handle);
    if (std::int32_t const status = check(c, "register")) return status;
    if (register_code != 0 && register_code != 17 && register_code != 18) return -8;
    if (!word || !flags || !rate_code) return -6;
    *word = c->registers[register_code];
    *flags = c->config.drop_frame ? 1u : 0u;
    *rate_code = c->config.rate_code;
    if (other) *other = 0;
    if (other2) *other2 = 0;
    return 0;
}

std::int32_t simulator::get_version(std::int32_t handle, std::uint32_t* out1, std::uint32_t* out2,
                                    std::uint32_t* version) {
    std::lock_guard lock(mutex_);
    open_card* c = find_handle(handle);
    if (std::int32_t const status = check(c, "version")) return status;
    if (!version) return -6;
    if (out1) *out1 = 0;
    if (out2) *out2 = 0;
    *version = c->config.version;
    return 0;
}

std::int32_t simulator::vitc_setup(std::int32_t handle, std::int32_t, std::int32_t, std::int32_t) {
    std::lock_guard lock(mutex_);
    return check(find_handle(handle), "vitc");
}

std::int32_t simulator::get_board_type(std::int32_t handle, std::uint32_t* out1, std::uint32_t* out2,
                                       std::uint32_t* board_type) {
    std::lock_guard lock(mutex_);
    open_card* c = find_handle(handle);
    if (std::int32_t const status = check(c, "board")) return status;
    if (!board_type) return -6;
    if (out1) *out1 = 0;
    if (out2) *out2 = 0;
    *board_type = c->config.board_type;
    return 0;
}

char const* simulator::error_text(std::int32_t code) {
    std::lock_guard lock(mutex_);
    auto it = error_texts_.find(code);
    return it == error_texts_.end() ? nullptr : it->second.c_str();
}

std::int32_t simulator::set_interrupt_handler(std::int32_t handle, interrupt_handler handler) {
    std::unique_lock lock(mutex_);
    open_card* c = find_handle(handle);
    std::int32_t const status = check(c, "handler");
    if (status == 0) {
        // A null handler is accepted and disables the card.
        c->handler = handler;
        if (enabled(*c)) ensure_thread(lock);
    }
    wake_.notify_all();
    return status;
}

std::int32_t simulator::set_priority(std::int32_t handle, std::int32_t priority) {
    std::unique_lock lock(mutex_);
    std::int32_t const status = check(find_handle(handle), "priority");
    // The priority belongs to the one thread, not to a card, so the last value set counts for all
    // cards. It starts at 0, so asking for 0 first changes nothing and starts no thread.
    if (status == 0 && priority != priority_) {
        priority_ = priority;
        priority_applied_ = false;
        ensure_thread(lock);
        wake_.notify_all();
    }
    return status;
}

// -- the interrupt thread --------------------------------------------------------------

void simulator::ensure_thread(std::unique_lock<std::mutex>&) {
    if (running_ || stop_) return;
    running_ = true;
    thread_ = std::thread(&simulator::run, this);
}

void simulator::apply_priority() {
    // Best effort: without the right to real-time scheduling the thread
    // runs at normal priority, and says so once.
    static bool reported = false;
    sched_param param{};
    param.sched_priority = priority_;
    // pthread calls return the error code and leave errno alone, so the result itself goes to
    // strerror.
    int const error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error && !reported) {
        reported = true;
        auto logger = kerrow::get_default_logger();
        if (logger && logger->should_log(30))
            logger->write(30, "avpcl: SCHED_FIFO priority " + std::to_string(priority_) +
                                  " for the interrupt thread refused: " + std::strerror(error) + "\n");
    }
}

void simulator::run() {
    pthread_setname_np(pthread_self(), "avpcl irq");
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (priority_ && !priority_applied_) {
            // Set before unlocking: a new priority arriving meanwhile clears it again and is
            // applied on the next round.
            priority_applied_ = true;
            lock.unlock();
            apply_priority();
            lock.lock();
            continue;
        }
        // Holds copies of what a call needs, since the open table may change once the lock is
        // released.
        struct due {
            interrupt_handler handler;
            std::int32_t handle;
            std::uint32_t flags;
            std::uint32_t record[4];
        };
        std::vector<due> dues;
        auto const now = std::chrono::steady_clock::now();
        // With nothing scheduled sooner, the thread looks again after a second.
        auto wake = now + std::chrono::seconds(1);
        for (auto& [handle, c] : open_) {
            if (!enabled(c)) continue;
            int const fps = fps_of(c.config.rate_code);
            // Truncated to whole microseconds: 40000 at 25 and 33333 at 30.
            auto const frame = std::chrono::microseconds(1000000 / fps);
            auto deliver = [&, h = handle](open_card& card, simulated_interrupt const& i) {
                // Latched before the mask is tested, so the register follows masked interrupts
                // too, and a handler that reads it finds the word already there.
                if (std::int32_t const r = register_of(i.source_flags); r >= 0) card.registers[r] = i.word;
                if (card.mask & i.source_flags) dues.push_back({card.handler, h, i.source_flags, {0, 0, i.third_field, 0}});
            };
            auto script = script_.find(c.config.port_id);
            if (script != script_.end() && !script->second.empty()) {
                // The start value lies in the past, so the first entry is due at once. At most one
                // entry is taken per round, and one that the mask rejects still uses up its turn.
                if (now >= c.next_script) {
                    deliver(c, script->second.front());
                    script->second.pop_front();
                    // Counted from now and not from the planned time, so a late thread does not
                    // catch up with a burst.
                    c.next_script = now + (c.config.interval_ms < 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(frame)
                                                                    : std::chrono::milliseconds(c.config.interval_ms));
                }
                if (!script->second.empty() && c.next_script < wake) wake = c.next_script;
            }
            if (c.config.clock) {
                if (now >= c.next_clock) {
                    deliver(c, {1, local_clock_word(fps), 0});
                    c.next_clock = now + frame;
                }
                if (c.next_clock < wake) wake = c.next_clock;
            }
        }
        if (dues.empty()) {
            // Entries rejected by the mask may have emptied a script without any call, so waiters
            // are told here too.
            delivered_.notify_all();
            wake_.wait_until(lock, wake);
            continue;
        }
        ++in_delivery_;
        lock.unlock();
        // Called without the lock because a handler may call back into the driver, for example
        // read_register, which would deadlock on the mutex.
        for (due const& d : dues) d.handler(d.handle, d.flags, d.record);
        lock.lock();
        --in_delivery_;
        // The loop then starts over without sleeping, as more may have fallen due while the
        // handlers ran.
        delivered_.notify_all();
    }
}

} // namespace tollary::plugin::avpcl
