#pragma once

#include <string>
#include <string_view>

namespace tollary::systemd {

// Service-manager notifications for a Type=notify unit. The manager's
// datagram socket is named by $NOTIFY_SOCKET: an absolute path, or an
// abstract name written with a leading '@'. Without the variable (not
// started by the manager) every call does nothing and answers false.

// Sends `state`, one "NAME=value" assignment per line; true when sent.
bool notify(std::string_view state);

// "READY=1": start-up is over and the service runs.
bool notify_ready(std::string_view status);
// "STATUS=...": a line for `systemctl status`; line breaks become blanks.
bool notify_status(std::string_view status);
// "STOPPING=1": the service is shutting down.
bool notify_stopping(std::string_view status);

// "STATUS=" and `status` on one line, for composing notifications.
std::string status_assignment(std::string_view status);

} // namespace tollary::systemd
