// The plug-in "exec": each item starts the program its element's content
// names (the flattened text is the command line; a substituted value stays
// inside the argument where it stands) and forgets it. The start
// runs on the engine's thread pool; the handler entry's `status` tells
// whether the last start that finished succeeded. `urgency` other than
// empty or "high" starts the program in the post phase, which gives way to
// due run-phase work.

#include <memory>
#include <string>
#include <vector>

#include "exec_impl.hpp"
#include "kerrow/os/command_line.hpp"
#include "sequencer/flattened_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"

class exec : public tollary::schedule::actor_impl {
public:
    exec(tollary::schedule::sequencer const& engine, tollary::trevo::node const& entry)
        : actor_impl(entry), worker_(std::make_shared<exec_impl>(engine, entry)) {}

    void pre(tollary::schedule::item i) override {
        std::string const urgency = i.element() ? i.element()->get_attribute("urgency") : std::string();
        if (urgency.empty() || urgency == "high")
            i.move_to_run_queue();
        else
            i.move_to_post_queue();
    }

    void run(tollary::schedule::item i) override {
        // The element's own text is the written command line; what a child
        // flattens to (a variable's value) is inserted, so a quote or blank
        // in it adds no argument.
        std::vector<kerrow::command_line_piece> pieces;
        std::string line;
        for (auto& p : tollary::schedule::flatten_children_pieces(i, i.element())) {
            line += p.text;
            pieces.push_back({std::move(p.text), p.inserted});
        }
        worker_->start(line, kerrow::split_command_line(pieces));
    }

    void post(tollary::schedule::item i) override { run(i); }

private:
    std::shared_ptr<exec_impl> worker_;
};

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("exec", tollary::plugin::make_actor_handler<exec>("exec"))
        .handler("exec", "exec")
        .initialize_actor("exec", "exec");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
