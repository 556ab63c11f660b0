/*
 * Turns scheduled items into render-engine commands, sends them to one or several engines and
 * routes the answers back to the items. Each item gets a coroutine in its pre phase that connects
 * the targets, builds the command lists, applies the state changes and sends scene creations. It
 * then either sends the rest at once wrapped for a timecode, or waits until the run phase resolves
 * a promise kept in the item's actor data. Renderers live in a table keyed by node identity, and
 * answers are collected in coroutines of their own. The filter at the end decides whether an
 * element's method suits its handler.
 */
#include "plexo/actor.hpp"

#include "plexo/builder.hpp"

#include "plexo_engine/answers.hpp"
#include "plexo_engine/plexo_exception.hpp"

#include "coro/spawn.hpp"
#include "element_library/stored_tc.hpp"
#include "cuecard/resources.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/profile_handler.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/node_identity.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/coroutine/stack_traits.hpp>
#include <boost/system/system_error.hpp>

#include <ostream>

namespace tollary::plugin {

namespace {

// A null logger is accepted, and the stream is only touched when the level is enabled.
void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

coro::attributes item_stack() { return coro::attributes(boost::coroutines::stack_traits::default_size()); }

// Pairs one callback with the future of one answer. A command with its own handler on an item that
// expects answers yields two entries that share the same future.
struct answer_entry {
    std::function<void(std::string const&, std::string const&)> callback;
    coro::future<std::string> answer;
};

} // namespace

// The spawner gets only a weak reference to the task serializer. The set of busy preset targets is
// shared so that reservations can refer to it weakly and outlive the actor.
plexo::plexo(schedule::sequencer engine, trevo::node handler)
    : actor_with_connection(trevo::node()), logger_(engine.get_logger(handler)), context_(engine.create_context(handler)),
      engine_(engine), serializer_(engine.get_task_serializer()),
      spawner_(kerrow::weak_task_serializer(engine.get_task_serializer())),
      guard_(std::make_shared<kerrow::life_guard>()), busy_presets_(std::make_shared<std::set<std::string>>()) {
    // What a document kept from an earlier run says nothing of the link now:
    // renderers are made at their first use, so the handler resets it.
    if (handler) {
        handler->set_attribute("status", "uninitialized");
        handler->set_attribute("connected", "");
    }
    update_default_port();
    clear_handler_information();
}

plexo::~plexo() {
    // Comes before the renderers are destroyed, because the item coroutines use this actor and
    // hold plain references to its renderers.
    spawner_.shutdown();
    guard_.reset();
    // The connect queries hold their connection objects through their
    // senders while they wait for answers, and a coroutine waiting for a
    // connection holds its readiness: shutting each renderer down lets them
    // all go instead of keeping them alive for good.
    for (auto& [id, r] : renderers_) r->shut_down();
    renderers_.clear();
    auto const handler = handler_element();
    if (handler) {
        clear_handler_information();
        cuecard::reset_all_resources_on_engine(handler);
        clear_stored_tc_offset(handler);
    }
}

// Called again for each item, so a changed method on the handler takes effect with the next item.
// Without a handler the port is "6100".
void plexo::update_default_port() {
    auto const handler = handler_element();
    default_port_ = handler && handler->get_attribute("method") == "targa_still_tamber" ? "50010" : "6100";
}

// Runs at construction and at destruction, so what one run recorded below "state" and "info" is
// not read as current by the next.
void plexo::clear_handler_information() {
    auto const handler = handler_element();
    if (!handler)
        return;
    trevo::treeutil::remove_all_children(trevo::treeutil::acquire_entry(handler, "state"));
    trevo::treeutil::remove_all_children(trevo::treeutil::acquire_entry(handler, "info"));
}

// The cast yields null when the logger is not a line logger, so the handler must cope with a
// missing one.
plexo_util::task_serializer_with_scoped_item_logger_handler plexo::item_handler(schedule::item const& i) const {
    return plexo_util::task_serializer_with_scoped_item_logger_handler(
        spawner_, std::dynamic_pointer_cast<kerrow::line_logger>(logger_), i);
}

void plexo::pre(schedule::item i) {
    auto data = std::make_shared<coroutine_data>();
    // The item owns the promise and the coroutine holds only the future. Letting the item go
    // therefore breaks the promise and ends the wait, instead of leaving the coroutine suspended.
    // The data is attached before the spawn so that the run phase finds it.
    i.set_actor_data(data);
    coro::future<void> run_phase = data->run_phase.get_future();
    (void)plexo_util::spawn(
        item_handler(i),
        [this, i, run_phase](coro::yield_context yield) mutable {
            try {
                item_coroutine(i, std::move(run_phase), yield);
            } catch (coro::no_result_exception const&) {
                // The item's actor data went before its run phase: the item
                // was let go, nothing to report.
            } catch (std::exception const& e) {
                // A failure that ends the item would otherwise read as done.
                if (i.is_active()) {
                    // Only an item that is still active is reported and marked failed; errors of
                    // an item already deactivated are dropped here.
                    if (logger_ && logger_->should_log(20))
                        logger_->stream(20) << i << ": " << e.what() << "\n";
                    declare_failure(i);
                }
            }
        },
        item_stack());
}

void plexo::run(schedule::item i) {
    set_run_phase(i);
    // The item moves on at once, without waiting for its commands to be sent or answered; the
    // coroutine goes on independently.
    i.move_to_post_queue();
}

void plexo::post(schedule::item i) { set_post_phase(i); }

void plexo::item_coroutine(schedule::item i, coro::future<void> run_phase, coro::yield_context yield) {
    auto const element = i.element();
    trevo::node const first_child = element ? trevo::node(element->first_child()) : trevo::node();
    // An element without children, or one that only asks for the error count, ends here before any
    // renderer is made or connected.
    if (!first_child || first_child->name() == "geterrorcount")
        return;
    // Such an item sends nothing and is not moved to the run queue by this coroutine.
    if (i.variable("with_tc_only") == "yes" && element->get_attribute("frame_accurate_prepare") == "yes")
        return;
    // Taken before the build because the builder and the state changes both need a renderer; it is
    // created here at its first use.
    auto* const first = &first_renderer();
    update_default_port();
    bool const single = i.variable("target") == "single";
    // Only starts the connections. The wait for readiness happens per renderer in send_commands,
    // so several hosts can connect in parallel.
    connect_targets(single);

    auto directives = std::make_shared<plexo_directives>();
    auto const builder = make_command_builder(i, handler_element(), scene_toggles_, *directives, first, logger_);
    builder->build(yield);
    // Must follow the build, which fills the directives, and precede the first send, since a send
    // can suspend and let other items read the handler's state.
    apply_state_changes(scene_toggles_, first, handler_element(), *directives);
    // Reads scene_set and the command list, so it gives nothing useful before the build has
    // finished.
    add_activation_commands(*directives, scene_prefix(i.variable("scene")));
    auto plain = [&](plexo_util::plexo_renderer& r, command_list const& list) {
        send_to_renderer(r, list, *directives, i, yield);
    };
    send_scene_creations(*directives, plain);

    tc_context const tc{engine_, handler_element(), logger_};
    // A prepare offset excludes the timecode sources: the item keeps its normal run phase at a
    // shifted moment. With an offset of -2 seconds, an item due at 10:00:05 runs at 10:00:03.
    if (auto const offset = frame_accurate_prepare_offset(tc, i)) {
        schedule::moment earlier = i.when();
        earlier += *offset;
        i.when(earlier);
    } else {
        // The sources are asked in this order and the first result wins, so a later one is not
        // evaluated and cannot change the item's moment. With a result, the commands leave now in
        // the pre phase and the coroutine ends without the run queue.
        std::optional<tc_source_result> source;
        try {
            source = tc_from_with_tc(tc, i);
            if (!source)
                source = tc_from_variables(tc, i);
            if (!source)
                source = tc_from_frame_offset(tc, i);
            if (source) {
                send_to_targets(*directives, single, [&](plexo_util::plexo_renderer& r, command_list const& list) {
                    send_tc_to_renderer(r, list, *directives, i, yield, *source);
                });
                return;
            }
        } catch (process_command_exception const& e) {
            // Reached when a source refuses the item, for instance in constant-delay mode. The
            // scene creations sent above are not taken back.
            if (logger_ && logger_->should_log(20))
                logger_->stream(20) << "Command aborted. " << e.what() << std::endl;
            // Nothing of the item goes out: its feedback must not read as done.
            declare_failure(i);
            return;
        }
    }
    // The move has to come before the wait: the future is resolved by the run phase, which the
    // item reaches through this queue.
    i.move_to_run_queue();
    run_phase.get(yield);
    send_to_targets(*directives, single, plain);
}

// Sends a version query to the targets by the same path as an item's commands, using a context
// item of the handler, so connection errors and answers are handled in the usual way. The
// directives live on the coroutine's stack while the sends run.
void plexo::verify_connection() {
    schedule::item const check = engine_.create_context(handler_element());
    (void)plexo_util::spawn(
        item_handler(check),
        [this, check](coro::yield_context yield) {
            log_line(logger_, 50, "CHECK CONNECTION\n");
            plexo_directives d;
            add_directive(d, "MAIN VERSION");
            connect_targets(false);
            send_to_targets(d, false, [&](plexo_util::plexo_renderer& r, command_list const& list) {
                send_to_renderer(r, list, d, check, yield);
            });
        },
        item_stack());
}

// ---- targets ---------------------------------------------------------------

plexo_util::plexo_renderer& plexo::renderer_for(trevo::node const& entry) {
    // Creates the renderer on first use and returns the same object for the same node afterwards.
    // The table holds pointers, so a returned reference stays valid while other entries are added.
    auto& slot = renderers_[trevo::node_identity(entry)];
    if (!slot)
        slot = std::make_unique<plexo_util::plexo_renderer>(entry, handler_element(), spawner_, engine_.asio(),
                                                            kerrow::weak_task_serializer(engine_.get_task_serializer()),
                                                            engine_.get_timer(), logger_);
    return *slot;
}

// Without a "renderer" list, or with an empty one, the handler node itself stands for the only
// renderer.
plexo_util::plexo_renderer& plexo::first_renderer() {
    auto const handler = handler_element();
    if (auto const list = trevo::treeutil::get_entry(handler, "renderer"); list && list->first_child())
        return renderer_for(trevo::node(list->first_child()));
    return renderer_for(handler);
}

void plexo::connect_targets(bool single) {
    auto const handler = handler_element();
    if (auto const list = trevo::treeutil::get_entry(handler, "renderer")) {
        bool connected_one = false;
        for (trevo::node_impl* c = list->first_child(); c; c = c->next_sibling()) {
            trevo::node const child(c);
            if (child->type() != trevo::node_types::element_node)
                continue;
            // Made even when a single target is already connected, so the remaining entries are in
            // the table though connect is not called for them here.
            auto& r = renderer_for(child);
            if (single && connected_one)
                continue;
            std::string name = child->get_entry_name();
            std::string port = default_port_;
            // An entry name may carry the port: "hosta:7000" gives host "hosta" and port 7000,
            // while "hosta:" keeps the default port. The "host" and "port" texts of the entry,
            // when not empty, override both.
            if (auto const colon = name.find(':'); colon != std::string::npos) {
                if (colon + 1 < name.size())
                    port = name.substr(colon + 1);
                name = name.substr(0, colon);
            }
            std::string host = schedule::get_string(context_, child, "host");
            if (host.empty())
                host = name;
            std::string const given_port = schedule::get_string(context_, child, "port");
            if (!given_port.empty())
                port = given_port;
            r.connect(host, port);
            connected_one = true;
            if (single)
                log_line(logger_, 85, "Single target set; Not connect to remaining hosts, as requested.\n");
        }
        return;
    }
    std::string host = schedule::acquire_string(context_, handler, "host", "127.0.0.1");
    // The default passed above does not help when the entry exists with an empty text, hence the
    // second check; the port below is treated the same way.
    if (host.empty())
        host = "127.0.0.1";
    std::string port = schedule::acquire_string(context_, handler, "port", default_port_);
    if (port.empty())
        port = default_port_;
    renderer_for(handler).connect(host, port);
}

// Makes each renderer show its own tree objects and hide those of the others. If one renderer has
// "a" active and another "b", the first gets a 1 and b 0, the second a 0 and b 1. The names are
// first collected over the whole table, since a renderer must also be told about names it does not
// hold.
void plexo::add_activation_commands(plexo_directives& d, std::string const& prefix) {
    std::set<std::string> names;
    for (auto& [id, r] : renderers_)
        names.insert(r->active_names().begin(), r->active_names().end());
    for (auto& [id, r] : renderers_) {
        command_list list;
        // Without a scene or without commands the renderer still gets an entry, but an empty one,
        // which send_commands ignores.
        if (d.scene_set && !d.commands.empty())
            for (auto const& n : names)
                append_command(list, prefix + "*TREE*" + n + "*ACTIVE SET " + (r->active_names().count(n) ? "1" : "0"),
                               {});
        d.renderer_commands[id] = std::move(list);
    }
}

void plexo::send_scene_creations(plexo_directives const& d, send_function const& send) {
    if (d.scene_creation_commands.empty())
        return;
    for (auto& [id, r] : renderers_)
        send(*r, d.scene_creation_commands);
}

// Each renderer gets the shared commands first and its own list second, so the ACTIVE settings act
// on a scene the shared commands have already set up. A handler without a "renderer" list gets the
// shared commands only.
void plexo::send_to_targets(plexo_directives const& d, bool single, send_function const& send) {
    auto const handler = handler_element();
    auto const own_list = [&](std::uint64_t id) -> command_list const* {
        auto const it = d.renderer_commands.find(id);
        return it == d.renderer_commands.end() ? nullptr : &it->second;
    };
    if (!trevo::treeutil::get_entry(handler, "renderer")) {
        send(first_renderer(), d.commands);
        return;
    }
    if (single) {
        log_line(logger_, 85, "Single target set; Plexo commands not sent to remaining hosts, as requested.\n");
        auto& r = first_renderer();
        send(r, d.commands);
        // The table is keyed by node identity and only the object is at hand here, so its key is
        // found by comparing addresses.
        for (auto& [id, candidate] : renderers_)
            if (candidate.get() == &r)
                if (auto const* l = own_list(id))
                    send(r, *l);
        return;
    }
    // A send waits for its renderer's connection; the table does not change
    // meanwhile since entries are only ever added by this coroutine's steps
    // before sending, and std::map keeps its nodes in place.
    for (auto& [id, r] : renderers_) {
        send(*r, d.commands);
        if (auto const* l = own_list(id))
            send(*r, *l);
    }
}

void plexo::send_to_renderer(plexo_util::plexo_renderer& r, command_list const& list, plexo_directives const& d,
                             schedule::item const& item, coro::yield_context yield) {
    send_commands(r, list, d, item, yield, nullptr, nullptr);
}

// Waits for the connection, sends the whole list and leaves the answers to separate coroutines, so
// it returns before they arrive. An empty list or a failed connection returns early without
// running `after_answers`.
void plexo::send_commands(plexo_util::plexo_renderer& r, command_list const& list, plexo_directives const& d,
                          schedule::item const& item, coro::yield_context yield, text_function const& text_of,
                          std::function<void()> const& after_answers) {
    if (list.empty())
        return;
    // Shared because the answer callbacks run after this function has returned.
    auto const target = std::make_shared<response_target>(d, item, serializer_);
    auto const element = item.element();
    // With no_response="yes" only the default handling is dropped; a command's own handler still
    // gets its answer.
    bool const expect_answer = !(element && element->get_attribute("no_response") == "yes");
    auto const state = r.connection_state();
    std::string const address = r.address();
    auto default_callback = [this, target](std::string const& answer, std::string const& from) {
        handle_response(target, answer, from);
    };

    // A connection lost since the targets were connected is replaced by a
    // fresh object that only a connect starts; without this the wait below
    // would never end.
    if (!state->host.empty())
        r.connect(state->host, state->port);
    // A failed connection is turned into an "ERROR ..." answer for every command, so handlers and
    // response handling see it just as they see an error from the engine.
    std::string failure;
    try {
        state->ready.get(yield);
    } catch (boost::system::system_error const& e) {
        failure = std::string("ERROR ") + e.what();
    } catch (coro::no_result_exception const& e) {
        failure = std::string("ERROR ") + e.what();
    }
    if (!failure.empty()) {
        for (auto const& c : list) {
            if (auto h = c->handler())
                h(failure);
            if (expect_answer)
                default_callback(failure, address);
        }
        return;
    }

    plexo_util::command_sender sender(state->connection, logger_, r.alive());
    // Filled while sending and worked through only afterwards, so the answer coroutines start once
    // the whole list has been handed over.
    auto entries = std::make_shared<std::vector<answer_entry>>();
    for (auto const& c : list) {
        coro::future<std::string> answer;
        if (text_of) {
            // A rewritten text (the timecode wrapper); nothing: skipped.
            auto const text = text_of(*c, yield);
            if (!text)
                continue;
            answer = sender.send(*text);
        } else if (auto const presets = as_presets(c)) {
            // May suspend while the same preset target is busy, which also holds back the commands
            // after it and so keeps their order. The future is for the assembled result, not for a
            // single engine answer.
            answer = invoke_presets(sender, *presets, address, item, yield);
        } else {
            answer = sender.send(c->text());
        }
        if (auto h = c->handler())
            entries->push_back({[h](std::string const& a, std::string const&) { h(a); }, answer});
        if (expect_answer)
            entries->push_back({default_callback, answer});
    }
    // `after_answers` runs once every answer coroutine has ended.
    auto const remaining = std::make_shared<std::size_t>(entries->size());
    // With no entries, because every text was left out or no answer is wanted, no coroutine would
    // ever count down to zero.
    if (after_answers && entries->empty())
        after_answers();
    for (auto& entry : *entries) {
        (void)plexo_util::spawn(item_handler(item), [entry, address, remaining, after_answers](coro::yield_context y) {
            // Counting in a destructor covers every way out of the coroutine: the normal end, the
            // early return below and an exception from the callback.
            struct countdown {
                std::shared_ptr<std::size_t> left;
                std::function<void()> const& last;
                ~countdown() {
                    if (--*left == 0 && last)
                        last();
                }
            } const done{remaining, after_answers};
            std::string answer;
            try {
                answer = entry.answer.get(y);
            } catch (boost::system::system_error const& e) {
                answer = std::string("ERROR ") + e.what();
            } catch (coro::no_result_exception const&) {
                // The promise of the answer is gone, so there is nothing to pass on; the entry
                // still counts as finished.
                return;
            }
            entry.callback(answer, address);
        });
    }
}

// Passes data to a preset function through its "in" object and returns a future for the result,
// which a second coroutine reads from "result" and "error".
coro::future<std::string> plexo::invoke_presets(plexo_util::command_sender& sender, presets_command const& c,
                                                std::string const& address, schedule::item const& item,
                                                coro::yield_context yield) {
    std::string const path = c.target;
    // A reference suffices because the data is sent completely before this returns; the path is
    // copied since the collector still needs it later.
    std::string const& data = c.value;
    // Calls for one target share its in, result and error objects, so they must not overlap. The
    // key is the path without the address, so the same target on two engines is also served one
    // after the other. The loop checks again after each 100 ms because another waiter may have
    // taken the target first.
    while (busy_presets_->count(path)) {
        auto waited = std::make_shared<coro::promise<void>>();
        auto wake = waited->get_future();
        kerrow::add_delayed_task(
            serializer_, [waited] { waited->set_value(); }, "asynchronous wait", kerrow::timedelta::milliseconds(100));
        wake.get(yield);
    }
    // No suspension lies between the last check and this insert, so two coroutines cannot both
    // claim the target.
    busy_presets_->insert(path);
    // Released however the collector ends (answer, error, unwinding), and
    // only while the actor's set still exists.
    struct reservation {
        reservation(std::weak_ptr<std::set<std::string>> b, std::string p) : busy(std::move(b)), path(std::move(p)) {}
        // A copy would release the target when the first of the two was destroyed, while the other
        // still relied on it.
        reservation(reservation const&) = delete;
        reservation& operator=(reservation const&) = delete;
        std::weak_ptr<std::set<std::string>> busy;
        std::string path;
        ~reservation() {
            if (auto b = busy.lock())
                b->erase(path);
        }
    };
    auto held = std::make_shared<reservation>(busy_presets_, path);

    // A piece is one byte shorter than the limit to leave room for its mark, "," for more to come
    // or "." for the last. Data of 65536 bytes goes out whole; 65537 bytes go as 65535 and ",",
    // then 2 and ".".
    constexpr std::size_t whole = 65536, piece = 65535;
    if (data.size() <= whole) {
        (void)sender.send(path + "*in SET " + data);
    } else {
        (void)sender.send(path + "*in_wait_chunks INVOKE");
        for (std::size_t offset = 0; offset < data.size(); offset += piece) {
            // The strict comparison makes a piece that ends exactly with the data the last one:
            // 131070 bytes give two full pieces and no empty third.
            bool const more = data.size() - offset > piece;
            (void)sender.send(path + "*in SET " + data.substr(offset, piece) + (more ? "," : "."));
        }
    }
    auto result = std::make_shared<coro::promise<std::string>>();
    auto answer = result->get_future();
    (void)plexo_util::spawn(item_handler(item), [this, sender, path, result, held, address, item](
                                                    coro::yield_context y) mutable {
        std::string text = sender.send(path + "*result GET").get(y);
        std::size_t last = text.size();
        // A chunk of exactly full size means that more may follow, so `last` holds the size of the
        // newest chunk, not the total. Chunks of 65536, 65536 and 100 bytes end the loop with a
        // text of 131172.
        while (last == whole) {
            (void)sender.send(path + "*next_result_chunk INVOKE");
            std::string const next = sender.send(path + "*result GET").get(y);
            last = next.size();
            text += next;
        }
        // Read after the result is complete. A non-empty error replaces the whole result, so the
        // caller gets either data or an "ERROR: " text, never a mix.
        std::string const error = sender.send(path + "*error GET").get(y);
        if (!error.empty()) {
            text = "ERROR: " + error;
            plexo_util::report_error_answer(item, error, address, handler_element(), logger_);
        }
        result->set_value(text);
        // Frees the target without waiting for the coroutine to be torn down; a waiting call sees
        // it at its next check.
        held.reset();
    });
    return answer;
}

// ---- filter ----------------------------------------------------------------

plexo_config::plexo_config(schedule::sequencer engine, trevo::node) : engine_(std::move(engine)) {}

// Answers "yes" when the handler resolved for the item suits the element's method, and an empty
// text otherwise, also when the name, the element or the handler is missing.
std::string plexo_config::flatten(schedule::item i) {
    std::string const name = schedule::resolve_profile_handler(i, "plexo", std::string());
    if (name.empty())
        return std::string();
    auto const element = i.element();
    if (!element)
        return std::string();
    auto const handler = trevo::treeutil::get_entry(element, "/scheduler/" + name);
    if (!handler)
        return std::string();
    std::string const method = element->get_attribute("method");
    // "standard" stands for a handler without a method, so it does not match one whose method is
    // literally "standard". Other values must be equal, and an element without a method therefore
    // also matches a handler without one.
    if (method == "standard")
        return handler->get_attribute("method").empty() ? "yes" : std::string();
    return handler->get_attribute("method") == method ? "yes" : std::string();
}

} // namespace tollary::plugin
