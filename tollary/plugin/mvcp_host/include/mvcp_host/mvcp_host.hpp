#pragma once

// The MVCP server host: one control connection per handler, the server's
// video ports as play sub-actors (each with its own connection, so N + 1
// connections per server), the clip list in the tree, dangling units
// closed and the monitor channel followed.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "mvcp/mvcp_connection.hpp"
#include "mvcp/reply_fields.hpp"
#include "mvcp_host/clip_list.hpp"
#include "mvcp_host/mvcp_host_play.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/sub_handler.hpp"

namespace tollary::cuecard {
class video_on_playout_server;
}

namespace tollary::plugin::mvcp {

class mvcp_host_impl;

// The pieces in which a long clip list (a CLS answer) is rebuilt: the clips
// listed before found and taken out, the clips listed put in, then the
// resources of those no longer listed set to 0 and what the rebuild held
// let go of, each piece a task of the I/O serializer of about
// `piece_time` (kerrow's piece runner). Up to `at_once` clips listed and
// listed before together are done within the reply's task (a clip costs
// some 30 microseconds); the clock is read every `steps_per_look` clips.
// Tests make them small and look in between.
struct clip_list_piece_sizes : kerrow::piece_sizes {
    clip_list_piece_sizes() : piece_sizes{.at_once = 32, .steps_per_look = 8} {}
};
inline clip_list_piece_sizes clip_list_pieces;

class mvcp_host : public schedule::actor_impl {
public:
    mvcp_host(schedule::sequencer engine, trevo::node settings);
    ~mvcp_host() override;

    void pre(schedule::item) override {}
    void run(schedule::item) override {}
    void post(schedule::item) override {}

    std::shared_ptr<mvcp_host_impl> const& impl() const { return impl_; }

private:
    std::shared_ptr<mvcp_host_impl> impl_;
};

// Threads: built, started and (usually) destroyed on the engine thread;
// every reply and monitor line arrives as a task of the engine's I/O
// serializer, one at a time, holding the document lock. Callbacks hold the
// host weakly.
class mvcp_host_impl : public std::enable_shared_from_this<mvcp_host_impl> {
public:
    struct channel_record {
        schedule::subhandler_ptr sub_handler;
        schedule::actor handle; // owns the sub-actor
        mvcp_host_play* play = nullptr;
    };

    mvcp_host_impl(schedule::actor_impl* owner, schedule::sequencer engine, trevo::node settings);
    ~mvcp_host_impl();
    mvcp_host_impl(mvcp_host_impl const&) = delete;
    mvcp_host_impl& operator=(mvcp_host_impl const&) = delete;

    void start();

    // -- connection and start-up
    void on_connected(std::string const& reply, std::vector<std::string> const& lines);
    void on_connection_lost(std::string const& reason, bool& retry);
    void on_connect_failed(std::string const& reason, bool& retry);
    void request_port_list();
    void on_port_list(std::string const& reply, std::vector<std::string> const& lines);
    void rebuild_channels(std::vector<std::string> const& lines);
    trevo::node add_channel_entry(field_list const& port);
    void set_up_channel(field_list const& port, trevo::node const& entry);

    // -- dangling units and monitoring
    void request_unit_list(bool verify);
    void check_dangling_units(std::string const& reply, std::vector<std::string> const& lines);
    void cleanup_dangling_units(std::vector<field_list> const& units);
    void verify_dangling_cleanup(std::string const& reply, std::vector<std::string> const& lines);
    void request_monitoring();
    void on_monitor_line(std::string const& line);
    void on_unit_state(field_list const& fields);
    void on_unit_error(field_list const& fields);
    mvcp_host_play* find_channel_by_unit(std::string const& unit) const;

    // -- the clip list
    void request_clip_list();
    // A long list is rebuilt in pieces (`clip_list_pieces`); the monitor
    // lines and clip lists that come meanwhile wait for it, in order. A
    // piece that fails ends the rebuild (logged; the next answer rebuilds
    // the list), and what waited goes on.
    void on_clip_list(std::string const& reply, std::vector<std::string> lines);
    bool rebuilding_clip_list() const noexcept { return rebuilding_; }
    // The clip's resource, set to 100; null when it has none.
    std::shared_ptr<cuecard::video_on_playout_server> add_or_update_clip(field_list clip);
    void update_clip(field_list clip);
    void delete_clip(field_list const& clip);
    void remove_clip(trevo::node const& element);
    trevo::node create_clip_element(field_list const& clip);
    void update_clip_entries(trevo::node const& element, field_list const& clip);
    trevo::node make_entry(std::string const& name, std::string const& text);

    std::vector<channel_record> const& channels() const { return channels_; }
    bool monitoring() const { return monitoring_; }
    std::shared_ptr<mvcp_connection> const& connection() const { return connection_; }
    std::shared_ptr<mvcp_clip_resolver> const& clip_resolver() const { return clip_resolver_; }

private:
    template <class F>
    reply_function bound(F f);
    void log(int level, std::string const& text) const;
    void log_clip(char const* head, field_list const& clip) const;
    void clear_channels();
    struct clip_list_rebuild;
    // Steps of the rebuild until `until`; true once done.
    bool rebuild_piece(clip_list_rebuild& r, std::chrono::steady_clock::time_point until);
    // Whether what comes now waits for the rebuild and what waits before it.
    bool must_wait_for_rebuild() const noexcept;
    // Runs `f` now, or once the rebuild and what waits before it are done.
    bool waits_for_rebuild(std::function<void()> f);
    void run_waiting();

    schedule::actor_impl* owner_;
    schedule::sequencer engine_;
    std::shared_ptr<mvcp_clip_resolver> clip_resolver_;
    std::shared_ptr<mvcp_connection> connection_;
    std::vector<channel_record> channels_;
    trevo::node channels_node_;
    bool monitoring_ = false;
    trevo::node settings_;
    std::string handler_name_;
    kerrow::logger_ptr logger_;
    bool reuse_existing_units_ = false;
    bool rebuilding_ = false;
    std::deque<std::function<void()>> waiting_;
    bool running_waiting_ = false;
};

// Free helpers of the host.
void link_active_unit_status(trevo::node const& entry, std::string const& path);
void prime_recording(trevo::node const& entry, std::string const& direction);
std::string strip_prefix(std::string const& text, std::string const& prefix);
void remove_child_entry(trevo::node const& parent, std::string const& name);

} // namespace tollary::plugin::mvcp
