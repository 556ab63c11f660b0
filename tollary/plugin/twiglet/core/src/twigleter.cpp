#include "twiglet/twigleter.hpp"

#include <charconv>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::twiglet {

namespace {

// Where the port actually bound is shown; "transient" keeps it out of the
// persisted document, where it would be stale at the next start.
void show_opened_port(trevo::node const& settings, int port) {
    trevo::node shown = trevo::treeutil::acquire_child_element(settings, "opened_port");
    shown->set_attribute("backing", "transient");
    trevo::treeutil::set_simple_text(shown, std::to_string(port));
}

void forget_opened_port(trevo::node const& settings) {
    if (trevo::node shown = trevo::treeutil::find_child_element(settings, "opened_port"))
        settings->remove_child(shown);
}

} // namespace

int twigleter::read_port(std::string const& text) {
    char const* first = text.data();
    char const* last = first + text.size();
    // from_chars takes a minus sign but no plus sign.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '-' || *first == '+')) return default_port;
    }
    int value = 0;
    auto const [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) return default_port;
    return value;
}

twigleter::twigleter(schedule::sequencer const& engine, trevo::node const& handler)
    : actor_impl(handler), factory_(std::make_shared<protocol_selector_factory>(engine, handler)) {
    configuration(handler);
    int const port = read_port(trevo::treeutil::acquire_child_element_text(configuration(), "port", "8594"));
    try {
        port_ = kerrow::listen_tcp_asio(engine.asio(), port, factory_);
    } catch (kerrow::bind_failed const& e) {
        if (auto logger = factory_->get_logger(); logger && logger->should_log(20))
            logger->stream(20) << "Unable to start up server - socket bind failed!\n"
                               << "\tCheck for multiple instances of the QOR\n"
                               << "\t" << e.what() << "\n";
        forget_opened_port(configuration());
        error("Unable to start twiglet server");
        return;
    }
    show_opened_port(configuration(), port_->port());
}

twigleter::~twigleter() {
    if (port_) port_->stop_listening();
    // No connection outlives the server: each leaves its protocol now and
    // closes once its last output is written.
    if (factory_) factory_->shut_down();
    port_.reset();
    factory_.reset();
}

} // namespace tollary::plugin::twiglet
