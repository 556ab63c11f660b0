#pragma once

// The handler behind the actor "smartport": reads the settings, opens and
// configures the serial device, creates the serial link, retries a failed
// opening three times 100 ms apart (on the engine's I/O task serializer)
// and shows the handler's state in the `status` of its entry.

#include <cstdint>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "smartport_core/command_processor.hpp"
#include "smartport_core/serial_link.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::smartport {

// The port text that makes a link without a device: replies go to the
// handler entry's `response` child.
inline constexpr char const* test_port_name = "UNITTEST";

class smartport_impl : public std::enable_shared_from_this<smartport_impl> {
public:
    // Called on the engine thread or under the document lock, as every
    // operation here. Sets the status "uninitialized".
    smartport_impl(schedule::sequencer const& engine, trevo::node const& settings);
    ~smartport_impl();
    smartport_impl(smartport_impl const&) = delete;
    smartport_impl& operator=(smartport_impl const&) = delete;

    // initialize; a system error of the device is retried after 100 ms up
    // to three times, then the handler fails (fail_actor, mode disabled);
    // any other runtime error fails it at once. Must be owned by a
    // std::shared_ptr for the retry.
    void initialize_with_retry();
    // Creates the link once; throws on failure.
    void initialize();
    void schedule_initialize();

    // Processes the text as one received message line; without a link,
    // logs that the handler is not configured.
    void process_text(std::string const& text);

    command_processor& processor() noexcept { return processor_; }
    serial_link* link() const noexcept { return link_.get(); }
    std::int32_t failed_attempts() const noexcept { return failed_attempts_; }

    static constexpr int retry_delay_ms = 100;

private:
    void log(int level, std::string const& text) const;

    schedule::item context_;
    command_processor processor_;
    std::unique_ptr<serial_link> link_;
    kerrow::logger_ptr logger_;
    schedule::weak_sequencer engine_;
    std::int32_t failed_attempts_ = 0;
};

} // namespace tollary::plugin::smartport
