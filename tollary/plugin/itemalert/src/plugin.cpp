// The plug-in "itemalert": tree logic announces that an element was
// created, modified or deleted; the event goes, with the element's path, to
// the document's element change multicaster. A process-wide tracker stamps
// `updated` on created and modified elements; a handler with `verbose`
// also counts the events below that path.

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "element_change_tracker.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

// The event one item posts in its run.
class action_carrier : public kerrow::body {
public:
    explicit action_carrier(std::function<void()> action) : action_(std::move(action)) {}
    // An empty action throws std::bad_function_call, which fails the item.
    void operator()() const { action_(); }

private:
    std::function<void()> action_;
};

// A count text read as the C library's strtoul would, limited to 32 bits:
// leading blanks and a sign, text after the digits ignored; nothing for no
// digits or a value above 4294967295.
std::optional<std::uint32_t> parse_count(std::string const& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    std::size_t const first_digit = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++i;
    }
    if (i == first_digit) return std::nullopt;
    // strtoul negates in unsigned long: any "-n" but "-0" is out of range.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Counts the events of each kind below the verbose node and keeps the last
// path. Held only by the multicaster.
class verbose_writer : public trevo::element_listener {
public:
    explicit verbose_writer(trevo::node verbose) : verbose_(std::move(verbose)) {
        verbose_->set_attribute("backing", "transient");
    }
    void element_created(std::string const& path) override { count("created", path); }
    void element_modified(std::string const& path) override { count("modified", path); }
    void element_deleted(std::string const& path) override { count("deleted", path); }

private:
    void count(std::string const& kind, std::string const& path) {
        trevo::node const count_node = trevo::treeutil::acquire_entry(verbose_, kind + "/count");
        trevo::node const last_node = trevo::treeutil::acquire_entry(verbose_, kind + "/last_id");
        std::optional<std::uint32_t> const n = parse_count(trevo::treeutil::acquire_text(count_node, "0"));
        if (!n) return;
        trevo::treeutil::set_simple_text(count_node, std::to_string(static_cast<std::uint32_t>(*n + 1u)));
        trevo::treeutil::set_simple_text(last_node, path);
    }
    trevo::node verbose_;
};

class itemalert : public schedule::actor_impl {
public:
    itemalert(schedule::sequencer const& engine, trevo::node const& settings)
        : engine_(engine), logger_(engine.get_logger(settings)) {
        trevo::document const doc = engine_.element()->get_document();
        element_change_tracker::ensure(doc);

        trevo::node const verbose = trevo::treeutil::get_entry(settings, "verbose");
        if (!verbose) return;
        std::string const path = trevo::treeutil::simple_flatten(verbose);
        if (path.empty()) {
            log(30, std::string("Invalid configuration. ") + "Verbose option specified with an empty path." + "\n");
            return;
        }
        trevo::node const node = trevo::treeutil::acquire_entry(doc.as_node(), path);
        if (!node) {
            log(30, "Invalid configuration. The verbose path " + path + " cannot be made.\n");
            return;
        }
        verbose_registration_ = doc->element_changed_multicaster()->add_listener(std::make_shared<verbose_writer>(node));
    }

    ~itemalert() override {
        if (verbose_registration_) verbose_registration_->dispose();
    }

    void pre(schedule::item i) override {
        log(95, "Preparing for posting a element change event to the multicaster.\n");
        std::string const path = i.flatten_children();
        std::string const action = i.element()->get_attribute("action");
        std::shared_ptr<trevo::element_changed_multicaster> const multicaster =
            engine_.element()->get_document()->element_changed_multicaster();
        std::function<void()> post;
        if (action == "created") {
            post = [multicaster, path] { multicaster->element_created(path); };
            log(95, "Posting a element created event.\n");
        } else if (action == "modified") {
            post = [multicaster, path] { multicaster->element_modified(path); };
            log(95, "Posting a element modified event.\n");
        } else if (action == "deleted") {
            post = [multicaster, path] { multicaster->element_deleted(path); };
            log(95, "Posting a elementdeleted event.\n");
        }
        i.set_actor_data(std::make_shared<action_carrier>(std::move(post)));
        i.move_to_run_queue();
    }

    void run(schedule::item i) override {
        log(80, std::string("Posting a element altered event to the element change multicaster.") + "\n");
        std::shared_ptr<action_carrier> const carrier = i.get_actor_data<action_carrier>();
        if (!carrier) throw std::runtime_error("itemalert: the item was not prepared");
        (*carrier)();
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    schedule::sequencer engine_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<kerrow::disposable_interface> verbose_registration_;
};

plugin_definition const definition = plugin_definition()
                                         .actor("itemalert", make_actor_handler<itemalert>("itemalert"))
                                         .handler("itemalert", "itemalert")
                                         .initialize_actor("itemalert", "itemalert");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
