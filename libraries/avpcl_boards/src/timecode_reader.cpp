/*
 * Opens AV-PCL timecode cards through the driver and passes the timecode that arrives by interrupt
 * to readers and callbacks. timecode_reader::create finds or opens the card of a port, registers
 * it by handle and then sets up its interrupts. From then on on_interrupt finds the card by
 * handle, reads one register, stores the result in the card and runs the callbacks;
 * get_current_timecode returns that stored result. Readers of a card are counted, and the last to
 * go masks the interrupts, unregisters the card, waits for handling in flight and closes it.
 */
#include "avpcl_boards/timecode_reader.hpp"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <list>
#include <map>
#include <mutex>

#include "avpcl_boards/avpcl_driver.hpp"
#include "avpcl_boards/clock_location.hpp"

namespace tollary::plugin::avpcl {

// One open card.
class card {
public:
    std::weak_ptr<card> self;
    std::int32_t port_id = 0;
    std::int32_t handle = 0;
    bool atc = false;
    std::string name;

    // Guarded by callback_mutex.
    std::list<std::pair<std::uint64_t, timecode_callback>> callbacks;
    // Ids only go up, so a late release cannot take out a callback that was added afterwards.
    std::uint64_t next_callback = 1;

    // Guarded by timecode_mutex.
    bool drop_frame = false;
    int frame_rate = 0;
    std::uint32_t word = 0;
    // False until a register read succeeds. The word alone could not tell "nothing yet" from a
    // received 0.
    bool started = false;

    // on_interrupt takes this mutex, callback_mutex and the registry lock one after another, never
    // nested, so a callback may call get_current_timecode.
    mutable std::mutex timecode_mutex;
    std::mutex callback_mutex;

    // Guarded by the registry lock: interrupt handling in flight, and the
    // readers that share the card.
    int in_flight = 0;
    // Counts timecode_reader objects, not shared_ptr copies: copying a reader raises it, a create
    // that returns the living reader does not. Seen under the lock, zero means the last reader is
    // closing the card.
    int readers = 0;

    static driver_error error(std::int32_t code, std::string const& name) { return driver_error(code, name); }
};

namespace {

// The process-wide registries, under one lock. Never destroyed: the
// driver's thread may still look a handle up while the process exits.
struct registry {
    std::mutex mutex;
    std::condition_variable idle; // in_flight of some card went down
    // Weak, so the registry keeps no card alive; an entry can outlast its card, and look-ups go
    // through lock().
    std::map<std::int32_t, std::weak_ptr<card>> cards_by_handle;
    std::map<std::int32_t, std::int32_t> handle_by_port;
    std::map<std::int32_t, std::weak_ptr<timecode_reader>> readers_by_port;
};

registry& the_registry() {
    static registry* r = new registry;
    return *r;
}

// Shows the port as unsigned hex: 4096 gives [0x1000] and 11 gives [0xb].
std::string hex_name(std::int32_t port_id) {
    char text[24];
    std::snprintf(text, sizeof text, "[0x%x]", static_cast<unsigned>(port_id));
    return text;
}

// Compares the whole value, not single bits: 256 gives register 17, but 257 (256 and 1 together)
// gives -1, which on_interrupt ignores.
std::int32_t register_of(std::uint32_t flags) {
    switch (flags) {
    case 1: return 0;
    case 256: return 17;
    case 512: return 18;
    default: return -1;
    }
}

void warn_step(card const& c, char const* step, std::int32_t status) {
    std::cerr << "WARN: avpcl: " << c.name << ": " << step << ": " << error_text(status) << "\n";
}

void on_interrupt(std::int32_t handle, std::uint32_t source_flags, std::uint32_t const* record) {
    registry& r = the_registry();
    std::shared_ptr<card> c;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.cards_by_handle.find(handle);
        if (it == r.cards_by_handle.end()) return;
        c = it->second.lock();
        if (!c) return;
        // Counted in the same locked step as the look-up. release erases the handle under this
        // lock and then waits for zero, so it either sees this handling or the handler no longer
        // finds the card.
        ++c->in_flight;
    }
    // Whatever happens below, the close waiting for this handling is told.
    struct done_guard {
        registry& r;
        card& c;
        ~done_guard() {
            {
                std::lock_guard lock(r.mutex);
                --c.in_flight;
            }
            r.idle.notify_all();
        }
    } const done{r, *c};

    if (!record || record[2] != 0) return;
    std::int32_t const reg = register_of(source_flags);
    if (reg < 0) return;
    std::uint32_t word = 0, flags = 0, other = 0, rate = 0, other2 = 0;
    // Any non-zero status is a failure, the positive 1 included; the card then keeps its previous
    // timecode and no callback runs.
    if (std::int32_t const status = driver().read_register(c->handle, reg, &word, &flags, &other, &rate, &other2)) {
        std::cerr << "ERR: avpcl interrupt get register: " << card::error(status, c->name).what() << "\n";
        return;
    }
    timecode_tuple tuple;
    {
        std::lock_guard lock(c->timecode_mutex);
        c->word = word;
        c->frame_rate = frame_rate_of(rate);
        c->drop_frame = (flags & 1u) != 0;
        c->started = true;
        tuple = timecode_tuple(c->word, c->frame_rate, c->drop_frame);
    }
    // Held for the whole loop, so releasing a handle on another thread waits for the running
    // callbacks, and its callback is not called once that release has returned. A callback must
    // not add or release callbacks on its own card, as that would lock this mutex twice.
    std::lock_guard lock(c->callback_mutex);
    for (auto const& [id, callback] : c->callbacks) {
        try {
            callback(tuple, reg);
        } catch (std::exception const& e) {
            // One bad callback must not end the driver's thread.
            std::cerr << "ERR: avpcl " << c->name << ": callback: " << e.what() << "\n";
        }
    }
}

// The card's set-up for interrupts; a failed step ends it and leaves the
// card open without timecode.
void initialise(card& c) {
    avpcl_driver& d = driver();
    std::uint32_t out1 = 0, out2 = 0, version = 0;
    if (std::int32_t s = d.get_version(c.handle, &out1, &out2, &version)) return warn_step(c, "get version info", s);
    // Major version in the high byte, minor in the low one: 0x050C is 5.12, so 5.11, which is
    // 0x050B, is refused.
    if (version < 0x050C) {
        std::cerr << "WARN: avpcl: " << c.name << ":   Version of DLL is " << (version >> 8) << "." << (version & 0xFF)
                  << ", but has to be " << 5 << "." << 12 << " or higher.\n";
        return;
    }
    std::uint32_t board = 0;
    if (std::int32_t s = d.get_board_type(c.handle, &out1, &out2, &board))
        return warn_step(c, "get special version special", s);
    c.atc = board == 68 || board == 72 || board == 100 || board == 104 || board == 120;
    if (c.atc) std::clog << c.name << ": Detected support for Ancillary Timecodes (ATC).\n";
    if (std::int32_t s = d.reset(c.handle, 128)) return warn_step(c, "reset", s);
    if (std::int32_t s = d.set_interrupt_mask(c.handle, 0)) return warn_step(c, "clear interrupt", s);
    if (std::int32_t s = d.set_interrupt_handler(c.handle, on_interrupt)) return warn_step(c, "set interrupt handler", s);
    if (std::int32_t s = d.set_interrupt_mask(c.handle, c.atc ? 0x7B01u : 0x0001u))
        return warn_step(c, "enable interrupt", s);
    // Interrupts are already on here, so a failure of this step or the next is reported but does
    // not end the set-up.
    if (std::int32_t s = d.set_priority(c.handle, 15)) warn_step(c, "set priority", s);
    if (std::int32_t s = d.vitc_setup(c.handle, 6, 22, 1)) warn_step(c, "vitc setup", s);
    std::clog << c.name << ": Initialize complete. Interrupt processing started\n";
}

} // namespace

// -- errors -------------------------------------------------------------------------

std::string error_text(std::int32_t code) {
    if (char const* text = driver().error_text(code); text && *text) return text;
    switch (code) {
    case 1: return "no new data received";
    case -1: return "invalid port id";
    case -2: return "pcl hardware not found";
    case -3: return "no free handle found";
    case -4: return "invalid handle";
    case -5: return "handle not opened by pclOpen()";
    case -6: return "null pointer assignment";
    case -7: return "timeout while waiting for pcl ready";
    case -8: return "invalid register number";
    case -9: return "invalid transmit bank number";
    case -10: return "parameter out of range";
    case -11: return "can't initialize library";
    case -12: return "error in device driver while ioctl";
    case -13: return "version of dll and sys different";
    case -14: return "function not supported";
    case -15: return "unknown command";
    case -16: return "can't open WinDriver lib";
    default: return "PCL error code: " + std::to_string(code);
    }
}

driver_error::driver_error(std::int32_t code, std::string const& card_name)
    : std::runtime_error(card_name + ": " + error_text(code)) {}
driver_error::~driver_error() = default;

not_started::not_started() : std::runtime_error("Did not receive any timecode yet") {}
not_started::~not_started() = default;

// -- the reader -------------------------------------------------------------------------

std::shared_ptr<timecode_reader> timecode_reader::create(int port_id) {
    registry& r = the_registry();
    std::unique_lock lock(r.mutex);
    std::shared_ptr<card> c;
    for (;;) {
        c.reset();
        if (auto h = r.handle_by_port.find(port_id); h != r.handle_by_port.end())
            if (auto k = r.cards_by_handle.find(h->second); k != r.cards_by_handle.end()) c = k->second.lock();
        // A card whose last reader is closing it: wait until it is closed,
        // then open it afresh.
        if (c && c->readers == 0) {
            r.idle.wait(lock);
            continue;
        }
        break;
    }
    if (c) {
        if (auto it = r.readers_by_port.find(port_id); it != r.readers_by_port.end())
            if (std::shared_ptr<timecode_reader> living = it->second.lock()) return living;
        // Reached, for example, when the reader made by create is gone but a copy of it still
        // holds the card.
        ++c->readers;
        auto reader = std::make_shared<timecode_reader>(c, private_tag{});
        r.readers_by_port[port_id] = reader;
        return reader;
    }
    c = std::make_shared<card>();
    c->self = c;
    c->port_id = port_id;
    c->name = hex_name(port_id);
    std::int32_t handle = 0;
    if (std::int32_t const status = driver().open(&handle, port_id)) throw card::error(status, c->name);
    c->handle = handle;
    std::clog << "\n" << c->name << ": AV-PCL card open\n";
    // Registered before initialise enables interrupts, since on_interrupt drops a handle it cannot
    // find.
    r.cards_by_handle[handle] = c;
    r.handle_by_port[port_id] = handle;
    c->readers = 1;
    auto reader = std::make_shared<timecode_reader>(c, private_tag{});
    r.readers_by_port[port_id] = reader;
    // Unlocked before the set-up, because on_interrupt needs this lock and may run as soon as the
    // mask is opened.
    lock.unlock();
    initialise(*c);
    return reader;
}

timecode_reader::timecode_reader(std::shared_ptr<card> c, private_tag) : card_(std::move(c)) {}

// A copy counts as a further reader of the card but is not entered in readers_by_port, so create
// does not return it.
timecode_reader::timecode_reader(timecode_reader const& other) : std::enable_shared_from_this<timecode_reader>(other) {
    std::lock_guard lock(the_registry().mutex);
    card_ = other.card_;
    if (card_) ++card_->readers;
}

timecode_reader& timecode_reader::operator=(timecode_reader const& other) {
    if (this == &other || card_ == other.card_) return *this;
    // Comes before the lock below, because release locks the same non-recursive mutex itself.
    release();
    std::lock_guard lock(the_registry().mutex);
    card_ = other.card_;
    if (card_) ++card_->readers;
    return *this;
}

timecode_reader::~timecode_reader() { release(); }

void timecode_reader::release() {
    if (!card_) return;
    registry& r = the_registry();
    {
        std::lock_guard lock(r.mutex);
        if (--card_->readers > 0) {
            card_.reset();
            return;
        }
    }
    card& c = *card_;
    if (std::int32_t s = driver().set_interrupt_mask(c.handle, 0)) warn_step(c, "clear interrupt on destruct", s);
    std::int32_t status = 0;
    {
        std::unique_lock lock(r.mutex);
        r.cards_by_handle.erase(c.handle);
        if (auto it = r.handle_by_port.find(c.port_id); it != r.handle_by_port.end() && it->second == c.handle)
            r.handle_by_port.erase(it);
        // No new interrupt finds the card now; wait for the ones in flight.
        r.idle.wait(lock, [&c] { return c.in_flight == 0; });
        status = driver().close(c.handle);
    }
    r.idle.notify_all();
    if (status) std::cerr << "WARN: avpcl: While closing: " << error_text(status) << "\n";
    std::clog << c.name << ": AV-PCL card closed\n";
    {
        std::lock_guard lock(r.mutex);
        auto it = r.readers_by_port.find(c.port_id);
        if (it != r.readers_by_port.end() && it->second.expired()) r.readers_by_port.erase(it);
    }
    card_.reset();
}

std::shared_ptr<void> timecode_reader::add_callback(timecode_callback callback) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(card_->callback_mutex);
        id = card_->next_callback++;
        card_->callbacks.emplace_back(id, std::move(callback));
    }
    std::weak_ptr<card> const weak = card_;
    // The handle owns nothing; its deleter takes exactly this callback out.
    return std::shared_ptr<void>(static_cast<void*>(nullptr), [weak, id](void*) {
        if (std::shared_ptr<card> c = weak.lock()) {
            std::lock_guard lock(c->callback_mutex);
            c->callbacks.remove_if([id](auto const& entry) { return entry.first == id; });
        }
    });
}

// Returns the latest stored read, however old. The lock keeps word, rate and drop flag from the
// same interrupt.
timecode_tuple timecode_reader::get_current_timecode() const {
    std::lock_guard lock(card_->timecode_mutex);
    if (!card_->started) throw not_started();
    return timecode_tuple(card_->word, card_->frame_rate, card_->drop_frame);
}

std::string const& timecode_reader::name() const { return card_->name; }

int timecode_reader::port_id() const { return card_->port_id; }

} // namespace tollary::plugin::avpcl
