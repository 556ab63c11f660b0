#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "avpcl_boards/avpcl_driver.hpp"

namespace tollary::plugin::avpcl {

// One simulated card, by port id.
struct simulated_card {
    std::int32_t port_id = 0x1000;
    std::uint32_t version = 0x050C; // major * 256 + minor
    std::uint32_t board_type = 0;   // 68, 72, 100, 104, 120: ancillary timecodes
    std::uint32_t rate_code = 37;   // 36, 37, 48, 176, or anything else
    bool drop_frame = false;
    // Interrupts of the mixed register from the local time of day at the
    // card's rate, besides the scripted ones.
    bool clock = false;
    // Between scripted interrupts; negative: one frame at the card's rate.
    int interval_ms = -1;
    // Operations that answer failure_code: open, close, reset, mask,
    // register, version, vitc, board, handler, priority.
    std::set<std::string> failing;
    std::int32_t failure_code = -12;
};

// One interrupt: its source flags, the record's third field and the word
// latched into the register the flags name (1: 0, 256: 17, 512: 18).
struct simulated_interrupt {
    std::uint32_t source_flags = 1;
    std::uint32_t word = 0;
    std::uint32_t third_field = 0;
};

// The driver behind the card library here: cards as configured, interrupts
// from a script or the local clock, on an interrupt thread of its own that
// runs while some card has its handler and a mask set. Without a card at a
// port, opening it answers -2.
//
// A running server configures it from the file named by the environment
// variable TOLLARY_AVPCL_SIMULATOR (read once, at first use); tests use the
// operations below. File form (docs/architecture.md), one directive a line,
// "#" starts a comment:
//   card port=4096 version=5.12 board=68 rate=37 drop=no clock=no interval_ms=40 fail=vitc,priority
//   interrupt port=4096 flags=1 word=10000000 third=0
//   words port=4096 flags=1 from=10000000 count=250    (consecutive frames at the card's rate)
class simulator : public avpcl_driver {
public:
    static simulator& instance();
    ~simulator() override;

    // -- configuration (any thread) ---------------------------------------------
    void add_card(simulated_card const& c);
    // Forgets every card that is not open, scripts and error texts.
    void clear();
    void set_error_text(std::int32_t code, std::string text);
    // Delivered in order on the interrupt thread once the card is open
    // with its handler and a mask that has one of the flags.
    void queue_interrupt(std::int32_t port_id, simulated_interrupt const& i);
    // Until every queued interrupt of open, enabled cards was handled.
    bool wait_delivered(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads a configuration file; false (and lines on std::cerr) for bad lines.
    bool load_file(std::string const& path);

    // -- what the library did --------------------------------------------------
    int open_cards() const;
    bool is_open(std::int32_t port_id) const;
    std::uint32_t mask(std::int32_t port_id) const;
    int opens(std::int32_t port_id) const;

    // -- the driver ------------------------------------------------------------
    std::int32_t open(std::int32_t* handle, std::int32_t port_id) override;
    std::int32_t close(std::int32_t handle) override;
    std::int32_t reset(std::int32_t handle, std::int32_t mode) override;
    std::int32_t set_interrupt_mask(std::int32_t handle, std::uint32_t mask) override;
    std::int32_t read_register(std::int32_t handle, std::int32_t register_code, std::uint32_t* word,
                               std::uint32_t* flags, std::uint32_t* other, std::uint32_t* rate_code,
                               std::uint32_t* other2) override;
    std::int32_t get_version(std::int32_t handle, std::uint32_t* out1, std::uint32_t* out2,
                             std::uint32_t* version) override;
    std::int32_t vitc_setup(std::int32_t handle, std::int32_t a, std::int32_t b, std::int32_t c) override;
    std::int32_t get_board_type(std::int32_t handle, std::uint32_t* out1, std::uint32_t* out2,
                                std::uint32_t* board_type) override;
    char const* error_text(std::int32_t code) override;
    std::int32_t set_interrupt_handler(std::int32_t handle, interrupt_handler handler) override;
    std::int32_t set_priority(std::int32_t handle, std::int32_t priority) override;

private:
    simulator();

    struct open_card {
        simulated_card config;
        std::int32_t handle = 0;
        std::uint32_t mask = 0;
        interrupt_handler handler = nullptr;
        std::map<std::int32_t, std::uint32_t> registers;
        std::chrono::steady_clock::time_point next_script{};
        std::chrono::steady_clock::time_point next_clock{};
    };

    open_card* find_handle(std::int32_t handle);
    std::int32_t check(open_card* c, char const* operation) const;
    bool enabled(open_card const& c) const { return c.handler && c.mask; }
    void ensure_thread(std::unique_lock<std::mutex>& lock);
    void run();
    void apply_priority();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::map<std::int32_t, simulated_card> cards_;                  // by port id
    std::map<std::int32_t, open_card> open_;                        // by handle
    std::map<std::int32_t, std::deque<simulated_interrupt>> script_; // by port id
    std::map<std::int32_t, std::string> error_texts_;
    std::map<std::int32_t, int> opens_;
    std::int32_t next_handle_ = 1;
    int in_delivery_ = 0;
    int priority_ = 0;
    bool priority_applied_ = false;
    bool stop_ = false;
    bool running_ = false;
    std::thread thread_;
};

} // namespace tollary::plugin::avpcl
