#pragma once

// Commands on a profile (POST <base>/profiles/<profile>/<command>): the
// body names an element collection or one element of it (plain text), or
// asks for the command at a renderer timecode (an element-schedule
// document). Commands schedule logic below "/logic/playlist", run an
// element at once, or hand a schedule to the profile's schedule manager.

#include "kerrow/http/reply.hpp"
#include "kerrow/http/resource.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "webhall_core/element_schedule.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class profile_command_resource : public kerrow::http::terminal_resource,
                                 public std::enable_shared_from_this<profile_command_resource> {
public:
    class impl;
    // A command may keep the reply and answer later (initialize readies its
    // collection's finds in pieces first).
    using command =
        std::function<void(kerrow::http::reply_ptr const&, trevo::node const& collection, std::string const& element)>;
    using command_table = std::map<std::string, command>;

    // The profile node may be null (POST is then 500).
    profile_command_resource(kerrow::logger_ptr logger, schedule::sequencer engine, trevo::node profile,
                             std::string command_name);
    ~profile_command_resource() override;

    bool has_command() const;
    // True when the command table holds the name and the command ran
    // (answering the reply). The caller holds the document lock.
    bool run(kerrow::http::reply_ptr const& rep, trevo::node const& collection, std::string const& element) const;
    // False when the command has no form at a renderer timecode. Until the
    // profile's element schedule manager exists, a schedule that passes
    // the renderers' settings check is 501.
    bool run_at_timecode(kerrow::http::reply& rep, kerrow::net::URI const& base, element_schedule const& schedule) const;
    // Whether the command has a form at a renderer timecode.
    bool has_timecode_form() const;
    command_table command_names() const { return commands_; }
    std::string const& name() const;

    kerrow::http::body_handler_ptr post(kerrow::http::request_ptr const& req,
                                        kerrow::http::reply_ptr const& rep) override;

private:
    std::shared_ptr<impl> impl_;
    kerrow::logger_ptr logger_;
    command_table commands_;
};

// The value of the node's first child when that is a text node (true);
// otherwise nothing changes (false).
bool set_existing_text(trevo::node const& n, std::string const& text);

} // namespace tollary::plugin::webhall
