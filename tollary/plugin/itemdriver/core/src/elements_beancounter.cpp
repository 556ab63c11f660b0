#include "itemdriver/elements_beancounter.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "sequencer/node_filters.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

elements_beancounter::~elements_beancounter() = default;

schedule::node_filter elements_beancounter::filter() { return schedule::node_filter(new schedule::always()); }

void elements_beancounter::forget_planned_runs() {}

namespace ebt {

namespace {

// Base 10, 32 bits, an optional sign, nothing else.
bool parse_count(std::string const& text, std::int32_t& value) {
    char const* begin = text.data();
    char const* const end = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') return false;
    }
    if (begin == end) return false;
    auto const [at, error] = std::from_chars(begin, end, value);
    return error == std::errc() && at == end;
}

} // namespace

std::int32_t read_count_attribute(trevo::node const& n, std::string const& attribute,
                                  kerrow::logger_ptr const& logger) {
    std::string const text = n->get_attribute(attribute);
    if (text.empty()) return 0;
    std::int32_t value = 0;
    if (parse_count(text, value)) return value;
    if (logger && logger->should_log(20))
        logger->stream(20) << "Element \"" << trevo::treeutil::name(n) << "\" has non-numeric \"" << attribute
                           << "\" attribute: " << text << "\n";
    return 0;
}

knows_runs_and_ttl::knows_runs_and_ttl(kerrow::logger_ptr logger) : logger(std::move(logger)) {}

knows_runs_and_ttl::~knows_runs_and_ttl() = default;

bool knows_runs_and_ttl::use_node(schedule::item, trevo::node n, schedule::moment) {
    if (!ttl_enabled || !n) return true;
    std::int64_t const ttl = read_count_attribute(n, "ttl", logger);
    if (ttl == 0) return true;
    std::int64_t const runs = read_count_attribute(n, runs_attribute, logger);
    auto const found = planned_runs.find(n);
    std::int64_t const planned = found == planned_runs.end() ? 0 : found->second;
    if (runs >= ttl && planned == 0) return true;
    return runs + planned < ttl;
}

} // namespace ebt

elements_beancounter_ticker::elements_beancounter_ticker(kerrow::logger_ptr logger, trevo::node const& settings)
    : runs_filter_(std::make_shared<ebt::knows_runs_and_ttl>(logger)), logger_(std::move(logger)) {
    trevo::node const runs = trevo::treeutil::find_child_element(settings, "runs_attribute");
    if (!runs) {
        if (logger_ && logger_->should_log(20))
            logger_->stream(20) << "Missing runs_attribute setting in ticker beancounter "
                                << "handler at " << trevo::treeutil::path(settings) << ".\n";
        throw std::logic_error("Missing runs_attribute setting.");
    }
    runs_attribute_ = trevo::treeutil::get_text_content(runs);
    runs_filter_->runs_attribute = runs_attribute_;
    trevo::node const ttl = trevo::treeutil::find_child_element(settings, "ttl");
    runs_filter_->ttl_enabled = static_cast<bool>(ttl);
    if (!ttl) return;
    if (trevo::node const enabled = trevo::treeutil::find_child_element(ttl, "enabled_attribute"))
        enabled_attribute_ = trevo::treeutil::get_text_content(enabled);
    if (trevo::node const pool = trevo::treeutil::find_child_element(ttl, "pool")) {
        pool_ = trevo::treeutil::get_entry(settings->get_document().as_node(),
                                           trevo::treeutil::get_text_content(pool));
        if (!pool_ && logger_ && logger_->should_log(20))
            logger_->stream(20) << "Invalid pool path in settings for "
                                << "handler at " << trevo::treeutil::path(settings) << ".\n";
    }
}

elements_beancounter_ticker::~elements_beancounter_ticker() = default;

void elements_beancounter_ticker::element_planned(trevo::node const& n) { ++runs_filter_->planned_runs[n]; }

void elements_beancounter_ticker::element_dropped(trevo::node const& n) { decrement_planned(n); }

void elements_beancounter_ticker::decrement_planned(trevo::node const& n) {
    auto& planned = runs_filter_->planned_runs;
    auto const found = planned.find(n);
    if (found == planned.end()) {
        if (logger_ && logger_->should_log(20))
            logger_->stream(20) << "Cannot decrement planned runs of unknown node: "
                                << (n ? n->get_entry_name() : std::string()) << "\n";
        return;
    }
    if (found->second <= 1)
        planned.erase(found);
    else
        --found->second;
}

void elements_beancounter_ticker::element_ran(trevo::node const& n) {
    decrement_planned(n);
    std::int32_t const runs = ebt::read_count_attribute(n, runs_attribute_, logger_);
    // A count at the 32-bit limit stays there.
    std::int32_t const ran = runs == std::numeric_limits<std::int32_t>::max() ? runs : runs + 1;
    n->set_attribute(runs_attribute_, std::to_string(ran));
    if (!runs_filter_->ttl_enabled) return;
    std::int32_t const ttl = ebt::read_count_attribute(n, "ttl", logger_);
    if (ttl != 0 && ran >= ttl) apply_ttl_action(n);
}

void elements_beancounter_ticker::apply_ttl_action(trevo::node const& n) {
    std::string action = n->get_attribute("ttl_action");
    if (logger_ && logger_->should_log(95)) logger_->stream(95) << "Ttl_action: '" << action << "'.\n";
    if (action.empty()) action = "pool";
    if (action != "pool" && action != "remove" && action != "inactive") {
        if (logger_ && logger_->should_log(30))
            logger_->stream(30) << "Element " << trevo::treeutil::path(n) << " has invalid ttl action \"" << action
                                << "\".  Defaulting to \"pool\".\n";
        action = "pool";
    }
    n->set_attribute(runs_attribute_, "0");
    if (action == "pool") {
        if (pool_) {
            pool_->insert_before(n, trevo::node());
            if (logger_ && logger_->should_log(95))
                logger_->stream(95) << "Moving " << trevo::treeutil::path(n) << " to pool at "
                                    << trevo::treeutil::path(pool_) << "\n";
            return;
        }
        if (logger_ && logger_->should_log(20))
            logger_->stream(20) << "Cannot move " << trevo::treeutil::path(n) << " to pool "
                                << "because we have no valid pool node.  "
                                << "Applying action \"inactive\" instead.\n";
        action = "inactive";
    }
    if (action == "inactive") {
        if (!enabled_attribute_.empty()) {
            n->set_attribute(enabled_attribute_, "false");
            n->set_attribute(runs_attribute_, "0");
            if (logger_ && logger_->should_log(95))
                logger_->stream(95) << "Setting " << trevo::treeutil::path(n) << " inactive\n";
            return;
        }
        if (logger_ && logger_->should_log(20))
            logger_->stream(20) << "Cannot deactivate " << trevo::treeutil::path(n)
                                << " because enabled_attribute is unknown.  "
                                << "Applying action \"remove\" instead.\n";
    }
    if (trevo::node const parent = n->parent()) {
        // The path while the element is still in place.
        std::string const path = trevo::treeutil::path(n);
        parent->remove_child(n);
        if (logger_ && logger_->should_log(95)) logger_->stream(95) << "Deleting " << path << "\n";
    } else if (logger_ && logger_->should_log(95)) {
        logger_->stream(95) << trevo::treeutil::path(n) << " has already been deleted\n";
    }
}

schedule::node_filter elements_beancounter_ticker::filter() { return schedule::node_filter(runs_filter_); }

void elements_beancounter_ticker::forget_planned_runs() { runs_filter_->planned_runs.clear(); }

std::shared_ptr<elements_beancounter> make_elements_beancounter(std::string const& name, trevo::node const& settings,
                                                                kerrow::logger_ptr const& logger) {
    if (name == "ticker") return std::make_shared<elements_beancounter_ticker>(logger, settings);
    return nullptr;
}

} // namespace tollary::plugin
