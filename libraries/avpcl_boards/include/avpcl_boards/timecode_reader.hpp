#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

namespace tollary::plugin::avpcl {

class card;

// (BCD timecode word, frame rate 24/25/30 or 0 for an unknown rate code,
// drop-frame flag).
using timecode_tuple = std::tuple<std::uint32_t, int, bool>;
// Register codes: 0 mixed, 17 ancillary LTC, 18 ancillary VITC.
using timecode_callback = std::function<void(timecode_tuple const&, int register_code)>;

// A driver call that failed: the card's name, ": " and the code's text.
class driver_error : public std::runtime_error {
public:
    driver_error(driver_error const&) = default;
    driver_error(driver_error&&) = default;
    driver_error& operator=(driver_error const&) = default;
    driver_error& operator=(driver_error&&) = default;
    ~driver_error() override;

private:
    friend class card;
    friend class timecode_reader;
    driver_error(std::int32_t code, std::string const& card_name);
};

// No timecode interrupt has been read from the card yet.
class not_started : public std::runtime_error {
public:
    not_started(not_started const&) = default;
    not_started(not_started&&) = default;
    not_started& operator=(not_started const&) = default;
    not_started& operator=(not_started&&) = default;
    ~not_started() override;

private:
    friend class timecode_reader;
    not_started();
};

// The driver's text for an error code, else the library's own.
std::string error_text(std::int32_t code);

// A handle on one open card; one reader per port id is handed out, and the
// last release of it closes the card.
class timecode_reader : public std::enable_shared_from_this<timecode_reader> {
    struct private_tag {};

public:
    // The reader of the port, opening and initialising its card when no
    // reader holds it; driver_error when the card cannot be opened.
    static std::shared_ptr<timecode_reader> create(int port_id);

    timecode_reader(std::shared_ptr<card> c, private_tag);
    // Copies share the card; the card closes when the last of them goes.
    timecode_reader(timecode_reader const& other);
    timecode_reader& operator=(timecode_reader const& other);
    ~timecode_reader();

    // Called on the driver's thread for every timecode interrupt until the
    // last copy of the returned handle is released; the release waits for
    // a call in progress.
    std::shared_ptr<void> add_callback(timecode_callback callback);
    // The last timecode; not_started before the first.
    timecode_tuple get_current_timecode() const;

    std::string const& name() const;
    int port_id() const;

private:
    void release();
    std::shared_ptr<card> card_;
};

} // namespace tollary::plugin::avpcl
