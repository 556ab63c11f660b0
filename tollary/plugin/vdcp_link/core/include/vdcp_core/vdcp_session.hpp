#pragma once

// The state of one VDCP device as the automation sees it: the command
// table, the element collection (the "disk": VDCP IDs are element IDs),
// the status word, the current, cued and recording IDs, the ports, the ID
// lists and the cueing timer. Everything runs on the engine thread (the
// frame strand on the engine's I/O context and the cueing timer's task),
// so the status word needs no lock; every tree access takes the
// document lock. The reading of the collection's IDs goes in pieces,
// their comparing on the engine's thread pool, and a command that needs
// them answers once they are there.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace kerrow {
class asyncore;
}

namespace tollary::plugin {
class command_dispatcher;
class element_collection;
} // namespace tollary::plugin

namespace tollary::plugin::vdcp {

class vdcp_session;

// Takes the reply bytes of one frame (empty: nothing is sent), on the
// engine thread, once.
using reply_handler = std::function<void(std::string)>;

// The table key of a command: the type nibble of CMD-1 (its high four bits)
// and the whole CMD-2. The low nibble of CMD-1 takes no part.
constexpr std::uint16_t vdcp_key(unsigned char cmd1, unsigned char cmd2) noexcept {
    return static_cast<std::uint16_t>((cmd1 & 0xF0) * 256 + cmd2);
}

// Status word bits.
namespace status_bits {
inline constexpr std::uint32_t jog = 0x01, playing = 0x02, recording = 0x04, cueing = 0x08, still = 0x10,
                               cued = 0x20, idle = 0x80, ids_added = 0x100, ids_deleted = 0x200,
                               illegal_value = 0x400, not_supported = 0x800, id_not_found = 0x1000,
                               not_active = 0x2000, not_cued = 0x4000, errors = 0x7c00;
}

// One VDCP command: answers the data of a frame whose command bytes match
// one of its keys. Commands keep no state between frames.
class vdcp_command {
public:
    // A command outside a session (tables of tests).
    vdcp_command() = default;
    // Its first key is (cmd1, cmd2); `force` only for the status requests.
    vdcp_command(vdcp_session& session, unsigned char cmd1, unsigned char cmd2, bool force = false);
    virtual ~vdcp_command();

    // The reply of a command that only answers; the base is the reply of a
    // defined but unimplemented command (ACK, not-supported bit).
    virtual std::string reply(std::string const& data);
    // The complete reply bytes (ACK or a data reply frame); the base calls
    // reply and drops the moment.
    virtual std::string execute(std::string const& data, schedule::moment const& received);
    // Answers through `done`: the base at once with execute; a command that
    // needs the collection's IDs once they are read and compared.
    virtual void start(std::string const& data, schedule::moment const& received, reply_handler done);

    // Whether it may look an ID up in the collection: such a command waits
    // until the collection's index of IDs is read (vdcp_session::dispatch).
    virtual bool looks_up_ids() const { return false; }

    void add_key(unsigned char cmd1, unsigned char cmd2) { keys_.push_back(vdcp_key(cmd1, cmd2)); }
    std::vector<std::uint16_t> const& keys() const noexcept { return keys_; }
    // "<CMD-1: 20 , CMD-2: 24 >" for each key.
    std::string describe_keys() const;

protected:
    // The ID parameter at the start of the data, in the session's ID form.
    std::string parse_id(std::string const& data) const;
    // run_element; the element library's errors become a status text and
    // the ID-not-found bit (false).
    bool try_run_element(std::string const& id, std::string const& action, schedule::moment const& when);
    // The reply of a defined but unimplemented sense request.
    std::string unsupported_sense_reply(unsigned char cmd1, unsigned char cmd2);
    void log(int level, std::string const& text) const;
    vdcp_session& session() const { return *session_; }
    bool force() const noexcept { return force_; }

private:
    std::vector<std::uint16_t> keys_;
    vdcp_session* session_ = nullptr;
    bool force_ = false;
    kerrow::logger_ptr logger_;
};

// Makes a cue report "cueing" for its duration, then "cued"; with
// duration zero a cue is cued at once. Its expiry is a task of the
// engine's task serializer (the engine thread).
class cueing_timer {
public:
    cueing_timer(vdcp_session& session, kerrow::weak_task_serializer serializer);
    ~cueing_timer();
    cueing_timer(cueing_timer const&) = delete;
    cueing_timer& operator=(cueing_timer const&) = delete;

    void start();
    void cancel();
    bool is_pending() const;
    void set_duration(kerrow::timedelta d) { duration_ = d; }
    kerrow::timedelta duration() const { return duration_; }
    void expire();

private:
    vdcp_session& session_;
    kerrow::weak_task_serializer serializer_;
    kerrow::timedelta duration_{};
    kerrow::task_handle pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// IDs handed out a page at a time from the front, taken without moving the
// rest.
class id_queue {
public:
    std::size_t size() const noexcept { return ids_.size() - front_; }
    bool empty() const noexcept { return size() == 0; }
    void clear() noexcept;
    void append(std::vector<std::string> more);
    void drop_front(std::size_t n);
    // The whole list and where its rest begins.
    std::vector<std::string> const& ids() const noexcept { return ids_; }
    std::size_t front() const noexcept { return front_; }
    std::vector<std::string> rest() const;

private:
    std::vector<std::string> ids_;
    std::size_t front_ = 0;
};

class vdcp_session {
public:
    // A bare session: no settings, no collection, an empty table (the
    // framing layer's tests fill it).
    explicit vdcp_session(kerrow::logger_ptr logger);
    // The session of a `vdcp_link` handler entry: the whole command table,
    // the collection of its settings, the constant-delay check. Runs on
    // the engine thread.
    vdcp_session(schedule::sequencer const& engine, trevo::node const& settings, kerrow::logger_ptr logger);
    ~vdcp_session();
    vdcp_session(vdcp_session const&) = delete;
    vdcp_session& operator=(vdcp_session const&) = delete;

    // Enters the command under each of its keys; a key already present is
    // rebound to it.
    void register_command(std::shared_ptr<vdcp_command> command);
    // Distinct commands and keys of the table.
    std::size_t command_count() const;
    std::size_t key_count() const noexcept { return commands_.size(); }

    // Answers one checked frame through `done`: CMD-1, CMD-2, the data
    // after CMD-2 (checksum excluded) and the moment its first byte
    // arrived. Most commands answer before this returns; those that need
    // the collection's IDs once they are read; one that looks an ID up
    // (and every one after it) starts once the index of IDs is read.
    // A command that throws (at once or later, however it answers) is
    // refused: one level-20 line and NAK (nak_failed_command), unless it
    // had answered already.
    void dispatch(unsigned char cmd1, unsigned char cmd2, std::string const& data, schedule::moment const& received,
                  reply_handler done);
    // The answer of work that failed with `error`: its level-20 line,
    // "`what` failed: ...", and NAK through `done`.
    void refuse(reply_handler const& done, std::string const& what, std::exception_ptr const& error) const;

    // -- status -----------------------------------------------------------
    void set_status(std::string const& text);
    void set_port_state(std::uint32_t bits);
    void set_cue_state(std::uint32_t bits);
    void update_idle();
    void clear_error_bits() { word_ &= ~status_bits::errors; }
    void set_bits(std::uint32_t bits) { word_ |= bits; }
    void clear_bits(std::uint32_t bits) { word_ &= ~bits; }
    std::uint32_t status_word() const noexcept { return word_; }
    bool any(std::uint32_t bits) const noexcept { return (word_ & bits) != 0; }

    // -- IDs and elements -------------------------------------------------
    bool has_element_collection() const;
    bool contains(std::string const& id) const;
    bool delete_id(std::string const& id);
    std::string element_property(std::string const& id, std::string const& attribute) const;
    std::string asset_xml(std::string const& id) const;
    std::string format_id(std::string const& id) const;
    void detect_variable_length_id(unsigned char cmd1);
    bool variable_length_ids() const noexcept { return variable_length_; }
    void set_variable_length_ids(bool on) noexcept { variable_length_ = on; }
    bool check_id(std::string const& id);
    void clear_cue();
    std::string duration_timecode(std::string const& id);

    std::string current_id, cued_id, recording_id;
    unsigned char selected_port = 0;
    std::array<unsigned char, 256> open_ports{};

    // -- ID lists ---------------------------------------------------------
    // Reads the collection's IDs and compares them with the snapshot of the
    // last reading; the IDs added and deleted since join the added and
    // deleted lists, with their status bits. Then `then(true)` on the
    // engine thread; a reading that failed changed nothing and gives
    // false. With the engine's loop the reading goes in pieces, each a
    // turn of the loop under the document lock, and the sorting and
    // comparing after it on the engine's thread pool; without them all at
    // once, here. Readings run one after the other in the order asked for.
    //
    // A tree changed during the reading: each element is taken as it is
    // when the reading reaches it; one that left the collection before is
    // not listed, one that came since the reading began is not either (the
    // next reading finds it added).
    void detect_id_changes(std::function<void(bool)> then);
    // After a detection, `done` takes what `make` answers; NAK when the
    // reading failed (its line logged already) or `make` throws (refuse).
    void answer_after_detection(reply_handler done, std::function<std::string()> make);
    // After a detection: ID LIST's pages are the snapshot's IDs, the added
    // and deleted lists are emptied.
    void start_id_list();
    // After a detection: the pages are the added (deleted) list's.
    void start_ids_added_list();
    void start_ids_deleted_list();
    // The count of IDs left and the next page (at most 10 IDs, 253 bytes).
    std::string next_id_chunk();
    // The snapshot's IDs (after a detection).
    std::size_t id_count() const noexcept { return ids_->size(); }
    // How a reading is cut: pieces of `piece` each. Tests set
    // `between_pieces`: called on the engine thread between two pieces.
    struct id_reading_pace {
        std::chrono::microseconds piece{100};
        std::function<void()> between_pieces;
    };
    void set_id_reading_pace(id_reading_pace pace) { pace_ = std::move(pace); }

    // -- running elements -------------------------------------------------
    void run_element(std::string const& id, std::string const& action, schedule::moment const& when);
    void run_element(std::string const& id, std::string const& action, std::string const& start,
                     std::string const& duration, schedule::moment const& when);
    cueing_timer& cue_timer() { return timer_; }
    bool constant_delay() const noexcept { return constant_delay_; }
    schedule::item const& context_item() const noexcept { return context_; }
    bool force_extended_mode() const noexcept { return force_extended_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    trevo::node const& settings() const noexcept { return settings_; }

    // -- its links --------------------------------------------------------
    // True for the first link of this device whose I/O thread was refused
    // its real-time priority: that one logs it (a link set up again meets
    // the same refusal for the same reason). Any thread.
    bool first_priority_refusal() noexcept { return !priority_refused_.exchange(true); }

private:
    struct id_reading;
    using id_list = std::shared_ptr<std::vector<std::string> const>;

    void build_command_table();
    void log(int level, std::string const& text) const;
    // The IDs after the label at level 95, joined only when that is logged.
    void log_ids(std::string const& label, std::vector<std::string> const& ids) const;
    void start_reading();
    void compare_read_ids(std::shared_ptr<id_reading> const& reading);
    void end_reading(id_reading& reading);
    void finish_reading(id_reading& reading);

    schedule::item context_;
    std::map<std::uint16_t, std::shared_ptr<vdcp_command>> commands_;
    std::shared_ptr<element_collection> collection_;
    std::unique_ptr<command_dispatcher> dispatcher_;
    std::weak_ptr<kerrow::asyncore> loop_;
    // The snapshot of the last reading; ID LIST's pages from `listed_next_`
    // of `listed_`, the added and deleted lists' from their fronts.
    id_list ids_ = std::make_shared<std::vector<std::string> const>();
    id_list listed_ = ids_;
    // What the last reading found before doubles and long IDs were dropped
    // (often the snapshot itself).
    id_list found_ids_;
    bool found_variable_length_ = false;
    std::size_t listed_next_ = 0;
    id_queue added_, deleted_;
    std::string list_mode_;
    std::vector<std::function<void(bool)>> waiting_readings_;
    // The index of IDs read in pieces from the start (prepare_finds_in_pieces);
    // the commands that wait for it, in arrival order.
    bool finds_ready_ = false;
    std::vector<std::function<void()>> waiting_for_finds_;
    bool reading_ = false;
    id_reading_pace pace_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    trevo::document doc_;
    trevo::node settings_;
    kerrow::logger_ptr logger_;
    cueing_timer timer_;
    bool constant_delay_ = false;
    std::uint32_t word_ = status_bits::idle;
    bool variable_length_ = false;
    bool force_extended_ = false;
    std::atomic<bool> priority_refused_{false};
};

// Whether the renderer handlers of the VDCP handler's profile can send
// commands delayed by a constant number of frames.
bool check_constant_delay(schedule::item const& i, schedule::sequencer const& engine, trevo::document const& doc,
                          kerrow::logger_ptr const& logger);
// The renderer handler entries named by the profile's execution groups.
std::vector<trevo::node> execution_group_handlers(std::string const& profile_path, trevo::document const& doc);
// The flattened text of the node's first child element of that name.
std::string entry_text(trevo::node const& n, std::string const& name);
std::string colons_to_spaces(std::string text);
// BCD timecode bytes, last byte first, each nibble as a decimal number.
std::string bcd_bytes_to_text(std::string const& bytes);
// "hh:mm:ss:ff" as four bytes (values, not BCD); empty for another length.
// A field that is no number: the status text and empty.
std::string timecode_bytes(vdcp_session& s, std::string const& text);

std::string join_ids(std::vector<std::string> const& ids);
bool same_ids(std::vector<std::string> const& a, std::vector<std::string> const& b);
void sort_ids(std::vector<std::string>& ids);
// The IDs of the sorted new list missing in the sorted old one (added) and
// those of the old missing in the new (deleted), in sorted order.
void diff_sorted_ids(std::vector<std::string> const& old_ids, std::vector<std::string> const& new_ids,
                     std::vector<std::string>& added, std::vector<std::string>& deleted);

} // namespace tollary::plugin::vdcp
