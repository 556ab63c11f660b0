// The plug-in "linkprobe": wakes up another handler and has it test its
// connection. The element's first child, the entry `path`, names that
// handler's entry (relative to the engine's settings element, absolute
// with a leading "/"). In pre the entry's mode becomes "enabled"; in run
// the handler is looked up and, when it keeps a connection, asked to
// verify it.
//
// The probe opens no connection itself; each verification is one attempt
// by the handler. So that tree logic cannot turn a probe into a stream of
// connection attempts, one handler is asked at most once per
// `minimum_probe_interval` of engine time; requests in between are logged
// and dropped.

#include <map>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

class linkprobe : public schedule::actor_impl {
public:
    static constexpr kerrow::timedelta minimum_probe_interval = kerrow::timedelta::seconds(1);

    linkprobe(schedule::sequencer const& engine, trevo::node const& settings)
        : logger_(engine.get_logger(settings)), engine_(engine.get_weak_reference()) {}

    void pre(schedule::item i) override {
        bool named = false;
        trevo::node target = find_target(i, named);
        if (!target) {
            // The refusals of the path setting have said what is wrong.
            if (named) log(20, "Unable to find the handler specified\n");
            return;
        }
        target->set_attribute("mode", "enabled");
        i.move_to_run_queue();
    }

    void run(schedule::item i) override {
        bool named = false;
        trevo::node target = find_target(i, named);
        if (!target) return;
        std::string const name = target->get_attribute("name");
        std::string const type = target->get_attribute("type");
        schedule::sequencer engine = engine_of(i);
        if (!engine) return;
        schedule::actor handler = engine.find_actor(type, name);
        if (handler.is_null()) {
            log(20, "Unable to find actor called " + name + "\n");
            return;
        }
        auto* connection = dynamic_cast<schedule::actor_with_connection*>(&handler.impl());
        if (!connection) {
            log(20, "The handler " + name + " is not an object of type actor_with_connection (bad cast)\n");
            return;
        }
        if (!admit(engine, trevo::treeutil::path(target), name)) return;
        connection->verify_connection();
    }

private:
    // The entry the path setting names; `named` tells whether there was a
    // path to resolve.
    trevo::node find_target(schedule::item const& i, bool& named) {
        trevo::node setting = i.element()->first_child();
        if (!setting) return trevo::node();
        if (setting->type() != trevo::node_types::element_node || setting->get_attribute("name") != "path") {
            log(20, "The linkprobe handler needs to have the path to the handler to check the connection for\n");
            return trevo::node();
        }
        if (!setting->first_child()) {
            log(20, "The path setting for the linkprobe handler cannot be emtpy\n");
            return trevo::node();
        }
        std::string const path = i.flatten_children(setting);
        if (path.empty()) return trevo::node();
        named = true;
        schedule::sequencer engine = engine_of(i);
        if (!engine) return trevo::node();
        return trevo::treeutil::get_entry(engine.element(), path);
    }

    // Whether the handler at `path` may be asked now; records the request.
    bool admit(schedule::sequencer const& engine, std::string const& path, std::string const& name) {
        kerrow::time const now = engine.get_timer()->now().system();
        // Forget handlers asked long enough ago, so the record stays small.
        for (auto it = last_probe_.begin(); it != last_probe_.end();)
            it = now - it->second >= minimum_probe_interval || it->second > now ? last_probe_.erase(it) : ++it;
        auto const [it, fresh] = last_probe_.emplace(path, now);
        if (fresh) return true;
        log(85, "Connection of " + name + " was verified less than " + kerrow::to_string(minimum_probe_interval) +
                    " s ago; request ignored.\n");
        return false;
    }

    schedule::sequencer engine_of(schedule::item const& i) const {
        schedule::sequencer engine(engine_);
        return engine ? engine : i.get_sequencer();
    }

    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    kerrow::logger_ptr logger_;
    // Weak: the engine keeps this handler in its cache.
    schedule::weak_sequencer engine_;
    std::map<std::string, kerrow::time> last_probe_;
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("linkprobe", make_actor_handler<linkprobe>("tollary::plugin::linkprobe"))
        .handler("linkprobe", "linkprobe")
        .initialize_actor("linkprobe", "linkprobe");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
