/*
 * Checks the messages sent to a service manager through the datagram socket that NOTIFY_SOCKET
 * names. The delivery tests bind a receiver first, then set the variable, send, and read back;
 * datagrams keep their boundaries, so one receive returns one whole message. The variable belongs
 * to the whole process, so the fixture clears it after each test.
 */
#include "scheduler/systemd_notify.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "test_support.hpp"

namespace {

// A datagram socket standing in for the service manager.
class manager_socket {
public:
    // `name` starting with '@' is abstract.
    explicit manager_socket(std::string const& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // Counts only the name's own bytes. In an abstract address every counted byte is part of
        // the name, so passing the full structure size would bind a different, zero-padded name.
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        // A leading zero byte marks an abstract name; replacing '@' in place keeps the length
        // right.
        if (name[0] == '@') address.sun_path[0] = '\0';
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
        timeval wait{5, 0}; // a lost datagram fails the test instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~manager_socket() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::string receive() {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // A timeout also lands here, and the placeholder then shows up in the failed comparison.
        return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int fd_;
    bool bound_ = false;
};

class notify_test : public testing::Test {
protected:
    ~notify_test() override { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(notify_test, messages_reach_a_socket_named_by_path) {
    test_support::temp_dir dir;
    std::string const path = (dir / "notify").string();
    manager_socket manager(path);
    ASSERT_TRUE(manager.bound());
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);

    EXPECT_TRUE(tollary::systemd::notify_ready("Running"));
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=Running");
    EXPECT_TRUE(tollary::systemd::notify_status("Loading\ndocument"));
    // Newlines separate assignments in this protocol, so one inside the status text has to become
    // a space.
    EXPECT_EQ(manager.receive(), "STATUS=Loading document");
    EXPECT_TRUE(tollary::systemd::notify_stopping("Stopping"));
    EXPECT_EQ(manager.receive(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_TRUE(tollary::systemd::notify("WATCHDOG=1"));
    EXPECT_EQ(manager.receive(), "WATCHDOG=1");
}

TEST_F(notify_test, messages_reach_an_abstract_socket) {
    // The process id keeps parallel test runs from binding the same name.
    std::string const name = "@sched-notify-test-" + std::to_string(::getpid());
    manager_socket manager(name);
    ASSERT_TRUE(manager.bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(tollary::systemd::notify_ready("Running"));
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=Running");
}

TEST_F(notify_test, without_a_manager_nothing_is_sent) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(tollary::systemd::notify_ready("Running"));
    ::setenv("NOTIFY_SOCKET", "", 1);
    EXPECT_FALSE(tollary::systemd::notify_ready("Running"));
    ::setenv("NOTIFY_SOCKET", "relative/name", 1);
    // The name starts with neither '/' nor '@'.
    EXPECT_FALSE(tollary::systemd::notify_ready("Running"));
    test_support::temp_dir dir;
    ::setenv("NOTIFY_SOCKET", (dir / "nobody-listens").c_str(), 1);
    EXPECT_FALSE(tollary::systemd::notify_ready("Running"));
    ::setenv("NOTIFY_SOCKET", ("/" + std::string(200, 'x')).c_str(), 1);
    // These 201 characters exceed sun_path, which holds 108 bytes on Linux.
    EXPECT_FALSE(tollary::systemd::notify_ready("Running"));
}

} // namespace
