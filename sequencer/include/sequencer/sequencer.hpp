#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/timecode_clock_manager.hpp"
#include "timecode/location.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

class weak_sequencer;

// The strong handle of the engine; copies share it. Null after the engine
// is gone (made from an expired weak_sequencer).
class sequencer {
public:
    // The name of the engine's internal timecode clock.
    static std::string const internal_framepulse_name;
    using framepulse_reader = engine_core::framepulse_reader;

    sequencer() noexcept = default;
    explicit sequencer(std::shared_ptr<engine_core> impl) noexcept : p_(std::move(impl)) {}
    explicit sequencer(weak_sequencer const& w) noexcept;

    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is_null() const noexcept { return !p_; }
    engine_core* core() const noexcept { return p_.get(); }
    std::shared_ptr<engine_core> const& core_ptr() const noexcept { return p_; }
    weak_sequencer get_weak_reference() const noexcept;

    // -- engine clock ----------------------------------------------------
    std::shared_ptr<moment_timer const> get_timer() const { return p_->get_timer(); }
    void register_framepulse(std::string const& name, std::function<timecode::location()> f) const {
        p_->register_framepulse(name, std::move(f));
    }
    void unregister_framepulse(std::string const& name) const { p_->unregister_framepulse(name); }
    framepulse_reader get_framepulse(std::string const& name) const { return p_->get_framepulse(name); }

    // -- task serializers and threads ------------------------------------
    std::shared_ptr<kerrow::task_serializer> get_task_serializer() const { return p_->get_task_serializer(); }
    std::shared_ptr<kerrow::task_serializer> get_io_task_serializer() const { return p_->get_io_task_serializer(); }
    std::shared_ptr<kerrow::task_serializer> get_low_pri_task_serializer() const {
        return p_->get_low_pri_task_serializer();
    }
    std::shared_ptr<kerrow::simple_thread_pool> get_thread_pool() const { return p_->get_thread_pool(); }

    // An item for the node at the engine's current moment, in no queue.
    item create_context(trevo::node const& n) const;

    friend bool operator==(sequencer const& a, sequencer const& b) noexcept { return a.p_ == b.p_; }

private:
    std::shared_ptr<engine_core> p_;
};

// The weak handle that long-lived objects keep.
class weak_sequencer {
public:
    weak_sequencer() noexcept = default;
    // Null once the engine is gone.
    sequencer lock() const noexcept { return sequencer(p_.lock()); }

private:
    friend class sequencer;
    explicit weak_sequencer(std::weak_ptr<engine_core> p) noexcept : p_(std::move(p)) {}
    std::weak_ptr<engine_core> p_;
};

inline sequencer::sequencer(weak_sequencer const& w) noexcept : p_(w.p_.lock()) {}
inline weak_sequencer sequencer::get_weak_reference() const noexcept { return weak_sequencer(p_); }

} // namespace tollary::schedule
