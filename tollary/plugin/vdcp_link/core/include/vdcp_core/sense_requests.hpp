#pragma once

// The sense requests: the commands with which the automation asks the
// device for its state (status, active ID, ID lists, ID size, position,
// device type). Each answers with a data reply frame.

#include <memory>

#include "vdcp_core/vdcp_session.hpp"

namespace tollary::plugin::vdcp {

std::shared_ptr<vdcp_command> make_port_status_command(vdcp_session& s, bool force);
std::shared_ptr<vdcp_command> make_system_status_command(vdcp_session& s, bool force);
std::shared_ptr<vdcp_command> make_active_id_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_id_request_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_id_size_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_position_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_device_type_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_id_list_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_next_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_ids_added_list_command(vdcp_session& s);
std::shared_ptr<vdcp_command> make_ids_deleted_list_command(vdcp_session& s);

} // namespace tollary::plugin::vdcp
