// bin/gw-plugin/drawfeeder.pgw: render-job requests become jobs in the
// tree's render queue (render_queue/plexorenderqueue).

#include <boost/regex.hpp>

#include "kerrow/xml/escape.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace plexogateway::plugin {

namespace trevo = tollary::trevo;

namespace {

struct render_job {
    std::string dnr, description, fileName, device, startFrame, endFrame, cmd, date, state, status;
};

std::string const separator = "|||||";

// Keeps what each match holds before its first group; an empty match
// copies one character, so the search always moves on.
std::string filter_command(std::string const& text, boost::regex const& pattern) {
    std::string result;
    auto pos = text.cbegin();
    auto flags = boost::match_default;
    boost::smatch m;
    while (pos != text.cend() && boost::regex_search(pos, text.cend(), m, pattern, flags)) {
        auto const keep_end = m.size() > 1 && m[1].matched ? m[1].first : m[0].second;
        if (m[0].first == m[0].second) {
            result.append(pos, m[0].first);
            if (m[0].first == text.cend()) {
                pos = text.cend();
                break;
            }
            result += *m[0].first;
            pos = m[0].first + 1;
        } else {
            result.append(pos, keep_end);
            pos = m[0].second;
        }
        flags = boost::match_prev_avail | boost::match_not_bob;
    }
    result.append(pos, text.cend());
    return result;
}

} // namespace

class drawfeeder_worker_loop : public worker_loop_delegate {
public:
    drawfeeder_worker_loop(worker_loop& loop, std::shared_ptr<properties_interface> const& props)
        : worker_loop_delegate(loop) {
        if (props) {
            rule_ = props->get("default_filename_rule");
            filter_ = props->get("command_filter");
        }
        if (rule_.empty()) rule_ = "*dnr*; ;*description*";
    }

    void run() override {
        serve_messages([this](message_ptr const& m) { handle(m->msg()); });
    }
    void on_exit() override {}

private:
    void handle(std::string const& text) {
        auto config = configurationmgr::get();
        if (!config) return;
        trevo::document doc = config->get_document();
        render_job job;
        {
            trevo::document_lock lock(doc);
            trevo::node root = trevo::treeutil::xml_to_element(doc, text);
            trevo::node request = root ? trevo::treeutil::acquire_entry(root, "createRender_job") : trevo::node();
            if (request) {
                auto read = [&](char const* step) {
                    return trevo::treeutil::acquire_child_element_text(request, step, "");
                };
                job.dnr = read("dnr");
                job.description = read("description");
                job.fileName = read("fileName");
                job.device = read("device");
                job.startFrame = read("startFrame");
                job.endFrame = read("endFrame");
                job.cmd = read("cmd");
                job.date = read("date");
            }
        }
        if (job.dnr.empty()) {
            trace_error("XML parser failed to parse render message.");
            return;
        }
        job.state = "new";
        if (job.fileName.empty()) job.fileName = compose_name(job);
        if (job.device.empty()) job.device = "1";
        if (job.startFrame.empty()) {
            job.startFrame = "0.0";
            job.state = "failed";
            job.status = "ERROR <No START points specified for post rendering job>";
        }
        if (job.endFrame.empty()) {
            job.endFrame = "0.0";
            job.state = "failed";
            job.status += "ERROR <No END points specified for post rendering job>";
        }
        // A "|" in a value would add render-engine commands of its own.
        for (auto const& [field, value] : {std::pair<char const*, std::string const&>{"fileName", job.fileName},
                                           {"device", job.device},
                                           {"startFrame", job.startFrame},
                                           {"endFrame", job.endFrame}}) {
            if (value.find('|') != std::string::npos) {
                trace_error(std::string("drawfeeder: render request dropped: the field ") + field +
                            " holds the command separator \"|\".");
                return;
            }
        }
        if (!filter_.empty()) {
            try {
                boost::regex pattern(filter_, boost::regex::perl);
                job.cmd = filter_command(job.cmd, pattern);
            } catch (std::exception const& e) {
                trace_error("drawfeeder: the command filter '" + filter_ + "' is not usable (" + e.what() +
                            "); the command is not filtered.");
            }
        }
        auto x = [](std::string const& s) { return kerrow::xml_escape_text(s); };
        std::string const element = "<job name=\"" + x(job.fileName) + "\" state=\"" + x(job.state) +
                                    "\" status=\"" + x(job.status) + "\">" + x(job.cmd) + separator +
                                    "RENDERER*POST*DEVICE SET DEVICE*" + x(job.device) + separator +
                                    "RENDERER*POST*START SET " + x(job.startFrame) + separator +
                                    "RENDERER*POST*END SET " + x(job.endFrame) + separator +
                                    "RENDERER*POST*NAME SET " + x(job.fileName) + separator +
                                    "RENDERER*POST RECORD" + separator + "</job>";
        trevo::document_lock lock(doc);
        trevo::node n = trevo::treeutil::xml_to_element(doc, element);
        if (!n) return;
        trevo::node queue = trevo::treeutil::acquire_entry(doc.as_node(), "/render_queue/plexorenderqueue");
        if (!queue) return;
        queue->insert_before(n, trevo::node());
    }

    std::string compose_name(render_job const& job) const {
        std::string name;
        std::size_t start = 0;
        while (start <= rule_.size()) {
            std::size_t end = rule_.find(';', start);
            if (end == std::string::npos) end = rule_.size();
            std::string const token = rule_.substr(start, end - start);
            start = end + 1;
            if (token.empty()) continue;
            if (token == "*dnr*")
                name += job.dnr;
            else if (token == "*description*")
                name += job.description;
            else if (token == "*device*")
                name += job.device;
            else if (token == "*date*")
                name += job.date;
            else
                name += token;
        }
        return name;
    }

    std::string rule_;
    std::string filter_;
};

class drawfeeder : public actor_impl {
public:
    drawfeeder(std::string type, std::shared_ptr<properties_interface> props, services* registry)
        : actor_impl(std::move(type), props, registry), worker_(get_worker_loop(), props) {
        set_worker_delegate(&worker_);
    }
    ~drawfeeder() override { get_consumer().stop_and_join_thread(); }

private:
    drawfeeder_worker_loop worker_;
};

} // namespace plexogateway::plugin

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new plexogateway::plugin::drawfeeder(std::move(type), std::move(props), registry);
}
