// The plug-in "gpi": general-purpose inputs of one device (a serial SRC-8
// or SRC-8 III box, an I/O card, networked I/O modules) run tree logic,
// and items on the handler switch its outputs by GPO commands. The driver
// listens on a thread of its own; the actor drives outputs on the engine
// thread.

#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "gpi/gpi_driver_base.hpp"
#include "gpi/gpo_command.hpp"
#include "gpi/sealevel.hpp"
#include "gpi/sealevel_max.hpp"
#include "gpi/src_8.hpp"
#include "gpi/src_8_III.hpp"
#include "kerrow/async/thread_name.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

// The listener thread's body. Its own copies of the driver and the logger
// keep them alive until the thread ends.
struct communications_listener {
    std::shared_ptr<gpi_driver_base> driver;
    kerrow::logger_ptr logger;

    void log(int level, std::string const& text) const {
        if (logger && logger->should_log(level)) logger->write(level, text);
    }

    void operator()() const {
        try {
            kerrow::thread::set_current_thread_name("Thread: GPI listener thread");
            log(95, "GPI handler listening for input events\n");
            driver->listen();
            log(95, "GPI handler listen loop terminating.\n");
        } catch (std::exception const& e) {
            // Not only runtime errors: whatever ends the listener must not
            // end the process with it.
            ended(e.what());
        } catch (...) {
            ended("unknown exception");
        }
    }

    void ended(std::string const& why) const {
        log(20, "gpi protocol: " + why + "\n");
        log(20, "*** Will not be able to receive gpi commands.\n");
        if (driver->stopping()) return;
        try {
            driver->report_listener_end(why);
        } catch (std::exception const&) {
            // The tree is going away with the engine.
        }
    }
};

namespace {

// The listener threads of handlers that are gone, each stopped and waiting
// for its join. A handler's destructor never waits for its thread (it runs
// under the document lock, which the listener takes for each input change,
// and a driver may be in a read or a sleep): it posts the join to the I/O
// context. At the program's end that context may never run or destroy the
// posted join, so whatever is left here is joined when the plug-in's
// statics go; the stop flag is set, so each takes at most one poll interval
// or one interrupted read.
class stopped_listeners {
public:
    static stopped_listeners& instance() {
        static stopped_listeners all;
        return all;
    }
    void add(std::unique_ptr<std::thread> thread) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }
    void join_all() {
        std::vector<std::unique_ptr<std::thread>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(threads_);
        }
        for (auto& t : taken)
            if (t->joinable()) {
                if (t->get_id() == std::this_thread::get_id())
                    t->detach();
                else
                    t->join();
            }
    }
    ~stopped_listeners() { join_all(); }

private:
    stopped_listeners() = default;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::thread>> threads_;
};

bool unsigned_offset(std::string const& text, int& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

class gpi : public schedule::actor_impl {
public:
    gpi(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(trevo::node()), engine_(engine) {
        configuration(settings);
        logger_ = engine_.get_logger(settings);
        if (!tu::find_child_element(settings, "log_level") &&
            tu::simple_flatten(tu::find_child_element(settings, "verbose")) == "yes") {
            log(50, std::string("Adding log_level node to gpi configuration, ") + "setting it to: " + "90" + "\n");
            tu::set_simple_text(tu::acquire_entry(settings, "log_level"), "90");
        }
        std::string const box = tu::acquire_child_element_text(settings, "box_type", "SRC-8");
        if (box == "SeaLevel") {
            driver_ = std::make_shared<SeaLevel>(engine_, settings);
        } else if (box == "SeaLevelMAX") {
            driver_ = std::make_shared<sealevel_max>(engine_, settings);
        } else if (box == "SRC-8 III") {
            driver_ = std::make_shared<src_8_III>(*this, engine_, settings);
        } else {
            if (box != "SRC-8") log(30, "Unknown box type specified. Defaulting to SRC-8.\n");
            driver_ = std::make_shared<src_8>(*this, engine_, settings);
        }
        std::string const offset = tu::acquire_child_element_text(settings, "offset", "");
        if (!offset.empty()) {
            int value = 0;
            if (unsigned_offset(offset, value))
                driver_->set_offset(value);
            else
                log(20, "Bad offset specified, ignoring value.\n");
        }
        trevo::node base = tu::acquire_child_element(settings, "baseentry");
        if (tu::acquire_text(base, "/sys/gpi") == "sys/gpi" && !tu::get_entry(settings, "sys/gpi"))
            tu::set_simple_text(base, "/sys/gpi");
        try {
            listener_ = std::make_unique<std::thread>(communications_listener{driver_, logger_});
        } catch (std::system_error const& e) {
            driver_->stop();
            throw std::runtime_error(std::string("could not start the GPI listener thread: ") + e.what());
        }
        log(95, "GPI driver initialization complete.\n");
    }

    ~gpi() override {
        if (driver_) driver_->stop();
        if (listener_) {
            stopped_listeners::instance().add(std::move(listener_));
            boost::asio::post(engine_.asio(), [] { stopped_listeners::instance().join_all(); });
        }
    }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        run_gpo_command(i.flatten_children(), *driver_, configuration(), logger_.get());
    }

    void post(schedule::item) override {}

private:
    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    schedule::sequencer engine_;
    std::unique_ptr<std::thread> listener_;
    std::shared_ptr<gpi_driver_base> driver_;
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("gpi", make_actor_handler<gpi>("tollary::plugin::gpi"))
                                         .handler("gpi", "gpi")
                                         .initialize_actor("gpi", "gpi");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
