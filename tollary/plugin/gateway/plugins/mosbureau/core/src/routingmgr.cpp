/*
 * Keeps the routing entry of each roid in the in-memory table_ and mirrors changes to the
 * configuration tree under custom/mosbureau/roid_to_ip. Look-ups read table_ under lock_, while
 * tree changes are posted as low-priority tasks that run later and hold only weak references to
 * the engine and the tree. Records in table_ are replaced, not altered, once stored, which lets a
 * posted task read one without the lock. Several public calls also advance a counter that now and
 * then starts the ageing of one system's subtree. Ids pass through routing_key before they serve
 * as table keys or tree names.
 */
#include "mosbureau/routingmgr.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "kerrow/xml/escape.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/gateway.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace plexogateway::plugin::mosbureau {

namespace trevo = tollary::trevo;

routingmgr::~routingmgr() = default;

namespace {

// The index is the tm_mon value, for writing and for reading, so the order matters. A fixed table
// also keeps the stored text independent of the locale.
char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw std::runtime_error("could not convert calendar time to local time");
    return tm;
}

// A key that would make a path climb names no tree entry.
bool names_tree_entry(std::string const& key) { return !key.empty() && key != "." && key != ".."; }

// Returns the first element child whose name attribute equals name, or a null node.
trevo::node child_entry(trevo::node const& parent, std::string const& name) {
    for (trevo::node_impl* c : parent->children()) {
        trevo::node n(c);
        if (n->type() == trevo::node_types::element_node && n->get_attribute("name") == name) return n;
    }
    return {};
}

// custom/mosbureau/roid_to_ip/<key of ncsid>, made when missing; null for
// an ncsid that names no entry.
trevo::node ncs_subtree(trevo::node const& config, std::string const& ncsid) {
    std::string const key = routing_key(ncsid);
    if (!names_tree_entry(key)) return {};
    trevo::node list = trevo::treeutil::acquire_entry(config, "custom/mosbureau/roid_to_ip");
    if (trevo::node n = child_entry(list, key)) return n;
    trevo::node n = trevo::treeutil::xml_to_element(config->get_document(), "<entry name=\"" + key + "\"/>");
    if (n) list->insert_before(n, trevo::node());
    return n;
}

} // namespace

// A slash separates the steps of a tree path, so it is replaced before the text is escaped for
// XML: "A/B" becomes "A_SLASH_B" and "a&b" becomes "a&amp;b".
std::string routing_key(std::string const& id) {
    std::string out;
    for (char c : id) {
        if (c == '/')
            out += "_SLASH_";
        else
            out += c;
    }
    return kerrow::xml_escape_text(out);
}

std::time_t local_now() {
    std::time_t const t = std::time(nullptr);
    // The result is not needed; the call throws when the time cannot be converted, so a stamp
    // handed out here can later be written by timestamp_text.
    local_tm(t);
    return t;
}

// Writes local time, as in "2024-Mar-05 14:03:27": tm_year 124 plus 1900 is 2024, and tm_mon 2 is
// "Mar".
std::string timestamp_text(std::time_t t) {
    std::tm const tm = local_tm(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%s-%02d %02d:%02d:%02d", tm.tm_year + 1900, months[tm.tm_mon], tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Reads back what timestamp_text writes and also takes a numeric month, so "2024-3-05 14:03:27"
// works too. Anything else throws std::runtime_error.
std::time_t parse_timestamp(std::string const& text) {
    int year = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    char month[8] = {};
    // %n is not counted in the result, so six means all fields were read. It stores how many
    // characters were used, and comparing that with the length rejects trailing text: "2024-Mar-05
    // 14:03:27x" uses 20 of 21. The width 7 leaves room for the terminator in month.
    if (std::sscanf(text.c_str(), "%d-%7[^-]-%d %d:%d:%d%n", &year, month, &day, &hour, &minute, &second, &used) !=
            6 ||
        static_cast<std::size_t>(used) != text.size())
        throw std::runtime_error("could not read the timestamp '" + text + "'");
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, months[i]) == 0) mon = i;
    if (mon < 0) {
        int value = 0;
        if (!to_int32(month, value) || value < 1 || value > 12)
            throw std::runtime_error("could not read the month of the timestamp '" + text + "'");
        // tm_mon counts from 0, so month 3 is stored as 2.
        mon = value - 1;
    }
    if (day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        throw std::runtime_error("could not read the timestamp '" + text + "'");
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime find out whether daylight saving time applies; the 0 left by the initialiser
    // would claim it does not and shift summer times.
    tm.tm_isdst = -1;
    std::time_t const t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) throw std::runtime_error("could not read the timestamp '" + text + "'");
    return t;
}

// The ncsid is not part of the element: the subtree that the element is put into stands for it.
std::string entry_text(map_entry_imp const& e) {
    auto esc = [](std::string const& s) { return kerrow::xml_escape_text(s); };
    return "<entry name=\"" + routing_key(e.name) + "\"><remote_ip>" + e.remote_ip + "</remote_ip><backup_qor_ip>" +
           e.backup_qor_ip + "</backup_qor_ip><slug>" + esc(e.slug) + "</slug><channel>" + esc(e.channel) +
           "</channel><ed_start>" + esc(e.ed_start) + "</ed_start><ed_dur>" + esc(e.ed_dur) + "</ed_dur><trigger>" +
           esc(e.trigger) + "</trigger><timestamp>" + timestamp_text(e.timestamp) + "</timestamp>" +
           "<ready_to_air>" + (e.ready_to_air ? "true" : "false") + "</ready_to_air></entry>";
}

routingmgr_impl::routingmgr_impl(tollary::schedule::sequencer* engine,
                                 std::shared_ptr<properties_interface> const& props) {
    auto config = configurationmgr::get();
    if (!config) throw std::runtime_error("mosbureau: the routing manager needs the configuration manager");
    config_ = config->get_config_node();

    // get_entry is used because a missing channel map is fine and need not be created. Channels
    // without a remote_ip are left out, and emplace keeps the first of two equal names.
    if (trevo::node map = trevo::treeutil::get_entry(config_, "custom/mosbureau/rochannel_to_ip")) {
        for (trevo::node_impl* c : map->children()) {
            trevo::node n(c);
            if (n->type() != trevo::node_types::element_node) continue;
            trevo::node ip = trevo::treeutil::find_child_element(n, "remote_ip");
            if (!ip) continue;
            channels_.emplace(n->get_attribute("name"), trevo::treeutil::simple_flatten(ip));
        }
    }
    // A weak reference does not keep the engine alive. Without an engine engine_ stays empty, and
    // post then drops its tasks, so only table_ is kept.
    if (engine && *engine) engine_ = engine->get_weak_reference();

    std::string const days = props ? props->get("qor_routing_days_to_live") : std::string();
    // An unset property arrives as empty text, which is no number either, so it also ends in the
    // logged default of 5 days.
    if (!to_int32(days, days_to_live_)) {
        days_to_live_ = 5;
        if (auto l = log::logger::get())
            l->log("mosbureau: error converting \"qor_routing_days_to_live\" to a number:" + days +
                   ". Defaulting to 5 days.");
    }
    default_routing_ = props ? props->get("default_qor_routing") : std::string();

    if (auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name)) {
        std::vector<ncs_entry> const all = ncs->get_all();
        trevo::node list = trevo::treeutil::acquire_entry(config_, "custom/mosbureau/roid_to_ip");
        for (trevo::node_impl* c : list->children()) {
            trevo::node n(c);
            if (n->type() != trevo::node_types::element_node) continue;
            std::string const name = n->get_attribute("name");
            bool used = false;
            // Subtrees are named by the key form of the ncsid.
            for (auto const& e : all) used = used || e.name == name || routing_key(e.name) == name;
            if (!used) list->remove_child(n);
        }
    } else {
        trace_error("NCS Connector failed to remove unused NCS entries in routing table. Couldn't obtain mandatory "
                    "NCS manager service.");
    }
    trevo::treeutil::acquire_entry(config_, "mosconfig/default_qor_routing");
}

// The channel is escaped before the look-up, so "B&C" is searched as "B&amp;C" and matches only a
// configured name that reads so after parsing.
std::optional<std::string> routingmgr_impl::find_channel_ip(std::string const& channel) const {
    auto it = channels_.find(kerrow::xml_escape_text(channel));
    if (it == channels_.end()) return std::nullopt;
    return it->second;
}

// The task runs later on the serializer, so it must own what it uses: callers capture copies or
// shared records, not references. It is dropped without notice when the engine is gone, or when
// the tree is gone by the time it runs.
void routingmgr_impl::post(std::function<void(trevo::node const&)> task, std::string const& name) const {
    tollary::schedule::sequencer engine(engine_);
    if (!engine) return;
    auto s = engine.get_low_pri_task_serializer();
    if (!s) return;
    s->add_task(
        [config = trevo::weak_node(config_), task = std::move(task)] {
            trevo::node n = config.try_lock();
            if (n) task(n);
        },
        name);
}

// Takes lock_, so it has to be called before the caller locks.
void routingmgr_impl::count_call(std::string const& ncsid) {
    bool age = false;
    int days = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The counter is raised first and reset above 20, so ageing falls due on every 21st call.
        // Only the ncsid of that very call is aged; if it is empty, the counter restarts and
        // nothing is aged.
        if (++counter_ > 20) {
            counter_ = 0;
            age = !ncsid.empty();
            days = days_to_live_;
        }
    }
    if (age)
        post([ncsid, days](trevo::node const& config) {
            if (trevo::node sub = ncs_subtree(config, ncsid)) age_subtree(sub, days);
        },
             "cleanup_of_old_qorinfo");
}

// Works on the tree alone and leaves table_ as it is. Entries strictly older than the cutoff go:
// with 5 days that is 432000 seconds before now, with 0 an entry stamped in the current second
// stays, and with -1 the cutoff lies a day ahead, so current ones go too.
void routingmgr_impl::age_subtree(trevo::node const& subtree, int days_to_live) {
    std::time_t const now = local_now();
    std::time_t const cutoff = now - static_cast<std::time_t>(days_to_live) * 24 * 3600;
    std::vector<trevo::node> old;
    for (trevo::node_impl* c : subtree->children()) {
        trevo::node n(c);
        if (n->type() != trevo::node_types::element_node) continue;
        for (char const* step : {"remote_ip", "backup_qor_ip", "slug", "channel", "ed_start", "ed_dur"})
            trevo::treeutil::acquire_child_element_text(n, step, "");
        std::string const text = trevo::treeutil::acquire_child_element_text(n, "timestamp", "");
        // An unreadable or missing stamp counts as now, so with a limit of 0 days or more such an
        // entry stays.
        std::time_t stamp = now;
        try {
            stamp = parse_timestamp(text);
        } catch (std::exception const& e) {
            std::clog << "mosbureau: " << e.what() << std::endl;
        }
        if (stamp < cutoff) old.push_back(n);
    }
    // Removed only after the walk, so the list of children does not change under the loop.
    for (auto const& n : old) subtree->remove_child(n);
}

void routingmgr_impl::fill_entry(map_entry_ptr const& e) {
    if (!e) return;
    count_call(e->ncsid);
    std::lock_guard<std::mutex> guard(lock_);
    auto it = table_.find(routing_key(e->name));
    // The whole entry is overwritten, its ncsid included, because the search goes by roid alone.
    // An unknown roid leaves e as it was.
    if (it != table_.end()) *e = *it->second;
}

void routingmgr_impl::write_to_tree(std::shared_ptr<map_entry_imp const> record) const {
    post([record = std::move(record)](trevo::node const& config) {
        std::string const key = routing_key(record->name);
        if (!names_tree_entry(key)) return;
        trevo::node sub = ncs_subtree(config, record->ncsid);
        if (!sub) return;
        trevo::node element = trevo::treeutil::xml_to_element(config->get_document(), entry_text(*record));
        if (!element) return;
        // The new element is built before the old one is removed, so text that cannot be parsed
        // leaves the stored entry in place.
        if (trevo::node old = child_entry(sub, key)) sub->remove_child(old);
        sub->insert_before(element, trevo::node());
    },
         "add_roid_to_qorip_entry");
}

void routingmgr_impl::add_roid_to_qorip_entry(map_entry_ptr const& e) {
    if (!e) return;
    // The copy cuts the tie to the caller, whose later changes to e reach neither the table nor
    // the posted task.
    auto copy = std::make_shared<map_entry_imp>(*e);
    {
        std::lock_guard<std::mutex> guard(lock_);
        table_[routing_key(copy->name)] = copy;
    }
    write_to_tree(copy);
}

// Returns copies, so callers may change them freely; a change counts only once it is handed back
// through add or update.
std::vector<map_entry_ptr> routingmgr_impl::get_entries_of_ncs(std::string const& ncsid) {
    count_call(ncsid);
    std::vector<map_entry_ptr> out;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto const& [key, e] : table_)
        if (e->ncsid == ncsid) out.push_back(std::make_shared<map_entry_imp>(*e));
    return out;
}

// Only fills in a new entry with the current time; it is not in the table until it is added or
// updated.
map_entry_ptr routingmgr_impl::create_entry(std::string const& ncsid, std::string const& roid,
                                            std::string const& slug) {
    auto e = std::make_shared<map_entry_imp>();
    e->ncsid = ncsid;
    e->name = roid;
    e->slug = slug;
    e->timestamp = local_now();
    return e;
}

void routingmgr_impl::update_entry(map_entry_ptr const& e, entry_fields taken) {
    if (!e) return;
    count_call(e->ncsid);
    std::shared_ptr<map_entry_imp> record;
    {
        // Read, changed and stored under one hold: an update on another
        // thread comes wholly before or after.
        std::string const key = routing_key(e->name);
        std::lock_guard<std::mutex> guard(lock_);
        auto const it = table_.find(key);
        // Starts from the stored record, or from e when the roid is new, and then takes over only
        // the fields named in taken. The other fields of e are ignored for a known roid, and at
        // the end e receives the merged result.
        record = std::make_shared<map_entry_imp>(it != table_.end() ? *it->second : *e);
        if (taken.slug) record->slug = e->slug;
        if (taken.ips) {
            record->remote_ip = e->remote_ip;
            record->backup_qor_ip = e->backup_qor_ip;
        }
        record->timestamp = local_now();
        table_[key] = record;
        *e = *record;
    }
    write_to_tree(record);
}

// Returns true only when the flag changed; an unknown roid and an equal flag both give false and
// write nothing. The entry is found by roid, and ncsid serves only the ageing count.
bool routingmgr_impl::set_ready_to_air(std::string const& ncsid, std::string const& roid, bool flag) {
    count_call(ncsid);
    map_entry_ptr copy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = table_.find(routing_key(roid));
        if (it == table_.end() || it->second->ready_to_air == flag) return false;
        // Changes a copy, because a posted task may still be reading the stored record.
        copy = std::make_shared<map_entry_imp>(*it->second);
    }
    copy->ready_to_air = flag;
    add_roid_to_qorip_entry(copy);
    return true;
}

void routingmgr_impl::remove_roid_to_qorip_entry(map_entry_ptr const& e) {
    if (!e) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        table_.erase(routing_key(e->name));
    }
    // The table forgets the roid at once, but the tree follows in a later task, which needs its
    // own copy of name and ncsid.
    auto copy = std::make_shared<map_entry_imp>(*e);
    post([copy](trevo::node const& config) {
        std::string const key = routing_key(copy->name);
        if (!names_tree_entry(key)) return;
        trevo::node sub = ncs_subtree(config, copy->ncsid);
        if (!sub) return;
        if (trevo::node old = child_entry(sub, key)) sub->remove_child(old);
    },
         "remove_roid_to_qorip_entry");
}

} // namespace plexogateway::plugin::mosbureau
