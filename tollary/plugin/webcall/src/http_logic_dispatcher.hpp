#pragma once

#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"

// Hears the outcome of one webcall request and runs the element's logic
// for it: the children of `on_response` with the reply's parts as
// variables, or those of `on_failure` with the `reason`. A cancellation
// (the item let go of its request) only logs. Called on the event loop's
// thread; takes the document lock for the tree.
class http_logic_dispatcher : public kerrow::protocols::http::http_receiver_interface {
public:
    explicit http_logic_dispatcher(tollary::schedule::item sender);
    ~http_logic_dispatcher() override;

    void on_response(kerrow::protocols::http::response const& reply) override;
    void on_error(std::string const& reason) override;
    void on_cancelled(std::string const& reason) override;

private:
    // A child item of the sender for the logic entry, its variables set by
    // `fill`, and the entry's children scheduled under it now.
    template <class Fill>
    void run_logic(std::string const& entry_name, char const* missing_text, Fill const& fill);
    void log(int level, std::string const& text) const;

    // Keeps the sending item alive until the outcome is handled.
    tollary::schedule::item item_;
    // Weak: the engine's handler holds the client that holds this.
    tollary::schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
};
