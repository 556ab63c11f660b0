/*
 * Resolving comes first, because it may suspend the coroutine. Only after the wait for the post
 * phase does apply_command enter the result, and it does so without a suspension. There, internal_
 * records what each engine layer holds and which channel controls it, and state_ receives what the
 * channel shows, so the two move together. A take also yields a record of what it set. A delayed
 * out, a coroutine of its own, later feeds that record back through apply_command, less the engine
 * layers whose change callbacks have struck them from it.
 */
#include "lanewatch/command_runner.hpp"

#include "lanewatch_core/channels.hpp"
#include "lanewatch_core/commands.hpp"
#include "lanewatch_core/merge.hpp"

#include "prepare/take_duration.hpp"
#include "sequencer/coroutine_actor.hpp"
#include "trevo/treeutil/paths.hpp"

#include <boost/system/system_error.hpp>

#include <set>

namespace tollary::plugin::lanewatch {

char const* layer_name(int layer) {
    switch (layer) {
    case front_layer: return "front";
    case middle_layer: return "middle";
    case back_layer: return "back";
    case mvcp_layer: return "mvcp";
    default: return "unknown";
    }
}

// A text that is none of these, "Take" with a capital included, gives nullopt, and operator() then
// drops the item without a log line.
std::optional<command_kind> parse_command(std::string const& text) {
    if (text.empty() || text == "take") return command_kind::take;
    if (text == "out") return command_kind::out;
    if (text == "update") return command_kind::update;
    if (text == "cue") return command_kind::cue;
    return std::nullopt;
}

namespace {

// Lives as the actor data of the atom holder's sub-item: when the holder
// lets go of it (the element left the air), the pending out is moved to
// the take's own moment, which has passed.
class detect : public kerrow::body {
public:
    detect(schedule::weak_item out, schedule::moment take_moment)
        : out_(std::move(out)), take_moment_(std::move(take_moment)) {}
    // A copy would move the pending out as soon as the copy was destroyed, while the element is
    // still on air.
    detect(detect const&) = delete;
    detect& operator=(detect const&) = delete;
    ~detect() override {
        if (schedule::item out = out_.lock()) out.when(take_moment_);
    }

private:
    // Weak because the out's job holds the sub-item that owns this object; a strong handle here
    // would close a cycle. If the out is already gone, lock() gives an empty item and the
    // destructor does nothing.
    schedule::weak_item out_;
    schedule::moment take_moment_;
};

// Goes member by member so that the layer state passes through copy_layer_state. A member added to
// plexo_state must be added here too, or a take's record loses it.
plexo_state copy_plexo_state(plexo_state const& s) {
    plexo_state c;
    c.handler = s.handler;
    c.scene = s.scene;
    c.use_all_directors = s.use_all_directors;
    c.state = copy_layer_state(s.state);
    return c;
}

} // namespace

// Members initialise in the order of their declaration, and resolver_of_elements_ is declared
// before atoms_ and logger_. It therefore gets its copies before the two arguments are moved from;
// declaring it after them would hand it null pointers.
command_runner::command_runner(trevo::document document, state* s, internal_state* internal,
                               active_profiles* profiles, boost::asio::ip::tcp::resolver* resolver,
                               kerrow::logger_ptr logger, std::shared_ptr<schedule::atom_conflict_resolver> atoms)
    : document_(document), resolver_of_elements_(document, logger, atoms), state_(s), internal_(internal),
      profiles_(profiles), resolver_(resolver), atoms_(std::move(atoms)), logger_(std::move(logger)) {}

void command_runner::operator()(coro::yield_context yield, schedule::item const& item) {
    auto const kind = parse_command(item.variable("command"));
    if (!kind) return;
    std::string const path = item.variable("element");
    if (path.empty()) {
        if (logger_->should_log(20)) logger_->stream(20) << "Variable 'element' missing\n";
        return;
    }
    trevo::node element = trevo::treeutil::get_entry(document_.as_node(), path);
    if (!element) {
        if (logger_->should_log(20)) logger_->stream(20) << "Cannot find element at path " << path << "\n";
        return;
    }
    std::string const profile = item.variable("profile");
    std::string const channel = item.variable("channel");
    engine_layer_states states;
    {
        // The logger context ends with this block, before resolve_engines may suspend, and a new
        // one is opened after the wait.
        kerrow::scoped_logger_context context(logger_);
        profiles_->update_profile(profile);
        states = resolver_of_elements_.resolve(item, channel, element);
    }
    resolved_states resolved = resolve_engines(std::move(states), yield);
    schedule::wait_for_post_phase(yield);
    kerrow::scoped_logger_context context(logger_);
    auto record = apply_command(profile, channel, *kind, std::move(resolved));
    if (*kind != command_kind::take) return;
    schedule::moment_diff const duration = prepare::get_take_duration(item, element);
    // A zero or negative duration schedules nothing. The record then dies with this call, and the
    // callbacks that point to it weakly find nothing to erase.
    if (duration.system() > kerrow::timedelta::zero())
        schedule_delayed_out(yield, item, profile, channel, std::move(record), duration);
}

// Host and port are looked up once per call: layers 0 and 1 of one engine cost one lookup. A
// failed lookup is logged and leaves out just that layer; it is not cached, so the engine's next
// layer tries again. Two names with the same endpoint and layer end in one entry of the result.
resolved_states command_runner::resolve_engines(engine_layer_states states, coro::yield_context yield) {
    std::map<std::pair<std::string, std::string>, boost::asio::ip::tcp::endpoint> cache;
    resolved_states result;
    for (auto& [key, incoming] : states) {
        boost::asio::ip::tcp::endpoint endpoint;
        auto const cached = cache.find({key.host, key.port});
        if (cached != cache.end()) {
            endpoint = cached->second;
            if (logger_->should_log(95))
                logger_->stream(95) << "Already resolved '" << key.host << ":" << key.port << "' to '" << endpoint
                                    << "'\n";
        } else {
            try {
                endpoint = resolve_engine_endpoint(*resolver_, engine_address{key.host, key.port}, yield);
            } catch (boost::system::system_error const& e) {
                if (logger_->should_log(20)) {
                    if (e.code())
                        logger_->stream(20) << "Error while resolving '" << key.host << ":" << key.port
                                            << "': " << e.code().message() << "\n";
                    else
                        logger_->stream(20) << "Error while resolving '" << key.host << ":" << key.port
                                            << "': no answer\n";
                }
                continue;
            }
            if (logger_->should_log(95))
                logger_->stream(95) << "Resolved '" << key.host << ":" << key.port << "' to '" << endpoint << "'\n";
            cache.emplace(std::make_pair(key.host, key.port), endpoint);
        }
        plexo_state& entry = result[resolved_renderer{endpoint, key.layer}];
        // Must be read before apply_layer changes the entry: the message below is for an unknown
        // that this merge produced, not for one that was there or came in.
        bool const unknown_before = std::holds_alternative<unknown_state>(entry.state.kind) ||
                                    std::holds_alternative<unknown_state>(incoming.state.kind);
        apply_layer(entry, incoming);
        if (!unknown_before && std::holds_alternative<unknown_state>(entry.state.kind) && logger_->should_log(20))
            logger_->stream(20) << "Two plexo handlers point to the same address and were used in the same action.\n";
    }
    return result;
}

// Works through the engine layers one by one, merges them per layer number into a scratch channel,
// and publishes each touched layer once at the end. With two engines on layer 1 the channel's
// layer 1 is set once, to the merged value. The returned record is empty for every kind but take.
std::shared_ptr<take_record> command_runner::apply_command(std::string const& profile, std::string const& channel,
                                                           command_kind kind, resolved_states states) {
    add_channel(add_profile(*state_, profile).first, channel);
    lanewatch scratch;
    for (int n = 0; n < 4; ++n) channel_layer(scratch, n).kind = empty_state{};
    std::set<int> touched;
    auto record = std::make_shared<take_record>();

    for (auto& [key, worked_out] : states) {
        // An engine layer seen for the first time gets an entry with empty profile and channel, so
        // a named channel takes it over below.
        engine_layer_entry& engine = internal_->engines[key];
        bool clean = true;
        switch (kind) {
        case command_kind::out: clean = take_out_layer(engine.state, worked_out); break;
        case command_kind::update: update_layer(engine.state, worked_out); break;
        case command_kind::cue: clean = replace_layer(engine.state, worked_out); break;
        case command_kind::take: {
            (*record)[key] = copy_plexo_state(worked_out);
            clean = replace_layer(engine.state, worked_out);
            // Added after replace_layer, so the take's own change cannot strike the key. Suppose a
            // 10 s take sets X and Y, and X changes after 4 s: the callback erases X and the out
            // at 10 s handles Y alone. The pointer is weak because the callback may outlast the
            // record.
            std::weak_ptr<take_record> weak = record;
            add_change_callback(engine.state.state.callbacks, [weak, key = key] {
                if (auto r = weak.lock()) r->erase(key);
            });
            break;
        }
        }
        // Any command takes control, an out or a cue as well. The previous channel loses the key
        // from its set and shows unknown on that layer, since what it last showed there no longer
        // holds.
        bool const takeover = !(engine.channel == channel && engine.profile == profile);
        if (takeover) {
            auto owner = state_->profiles.find(engine.profile);
            if (owner != state_->profiles.end()) {
                auto engines = internal_->channel_engines.find({engine.profile, engine.channel});
                if (engines != internal_->channel_engines.end()) engines->second.erase(key);
                auto lost = owner->second.channels.find(engine.channel);
                if (lost != owner->second.channels.end()) {
                    if (logger_->should_log(95))
                        logger_->stream(95) << "Channel " << engine.channel << " lost control of engine "
                                            << key.endpoint << " on layer " << layer_name(key.layer) << "\n";
                    channel_layer(lost->second, key.layer).set(unknown_state{});
                }
            }
            engine.channel = channel;
            engine.profile = profile;
            internal_->channel_engines[{profile, channel}].insert(key);
        }
        layer_state& layer = channel_layer(scratch, key.layer);
        touched.insert(key.layer);
        // A channel that already controlled the engine layer merges whatever is there. One that
        // has just taken over does so only when the command reported a clean result; otherwise
        // leftovers of the previous owner make the layer unknown. The merge works on a copy, so
        // the engine's own entry stays intact.
        if (!takeover || clean) {
            layer_state copy = copy_layer_state(engine.state.state);
            merge_engine_layer(*logger_, layer, copy);
        } else {
            if (logger_->should_log(20)) logger_->stream(20) << "Residual state interfering.\n";
            layer.set(unknown_state{});
        }
    }

    // Looked up again: a callback run above may have changed the maps.
    auto p = state_->profiles.find(profile);
    if (p == state_->profiles.end()) return record;
    auto c = p->second.channels.find(channel);
    if (c == p->second.channels.end()) return record;
    // Untouched layers are skipped; their scratch value is merely the empty start value and would
    // wipe what the channel shows.
    for (int n : touched) channel_layer(c->second, n).set(std::move(channel_layer(scratch, n).kind));
    return record;
}

void command_runner::schedule_delayed_out(coro::yield_context yield, schedule::item const& item,
                                          std::string const& profile, std::string const& channel,
                                          std::shared_ptr<take_record> record,
                                          schedule::moment_diff const& duration) {
    schedule::item const holder = atoms_ ? atoms_->get_atom_item(item) : schedule::item();
    schedule::item const holder_sub = holder ? holder.subitem(holder.element()) : schedule::item();
    std::weak_ptr<int> life = life_;
    auto job = [this, life, profile, channel, record, holder_sub](coro::yield_context y) {
        schedule::wait_for_post_phase(y);
        // The job holds a bare this, and the runner may have gone during the wait, so this check
        // has to precede any use of a member.
        if (life.expired()) return;
        // Moved out first because the out changes engine layers, and their callbacks erase from
        // *record. apply_command iterates over the local map, which those erasures cannot reach.
        resolved_states local = std::move(*record);
        record->clear();
        kerrow::scoped_logger_context context(logger_);
        (void)apply_command(profile, channel, command_kind::out, std::move(local));
    };
    // Counted from the item's own moment, not from now: an item at 10 s with a duration of 5 s
    // goes out at 15 s, even if resolving took 2 s.
    schedule::moment at = item.when();
    at += duration;
    schedule::item const out = schedule::spawn_sub(yield, at, job);
    out.emancipate();
    if (holder) holder_sub.set_actor_data(std::make_shared<detect>(schedule::weak_item(out), item.when()));
}

} // namespace tollary::plugin::lanewatch
