#!/usr/bin/python3
"""A private RabbitMQ node for the end-to-end tests, started as the C++
tests' rabbitmq_node starts it: its own node name, data folder, ports and
port mapper, so tests never touch a system broker."""

import os
import shutil
import subprocess
import tempfile
import time

from e2e_support import free_port

RABBITMQ_SERVER = "/usr/lib/rabbitmq/bin/rabbitmq-server"
RABBITMQ_CTL = "/usr/lib/rabbitmq/bin/rabbitmqctl"


class RabbitNode:
    """A private RabbitMQ node with its STOMP plug-in: its own node name,
    data directory, ports and port mapper; a node that does not come up is
    started again on fresh ports."""

    def __init__(self, attempts=3):
        for _ in range(attempts):
            if self._start():
                return
            self.stop()
        raise RuntimeError("the RabbitMQ node did not start")

    def _start(self):
        self.dir = tempfile.mkdtemp(prefix="rabbitmq_e2e_")
        self.node = "tollary_e2e_%d_%d@localhost" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.stomp_port = free_port()
        amqp, dist, self.epmd_port = free_port(), free_port(), free_port()
        with open(os.path.join(self.dir, "enabled_plugins"), "w") as f:
            f.write("[rabbitmq_stomp].\n")
        with open(os.path.join(self.dir, "rabbitmq.conf"), "w") as f:
            f.write("listeners.tcp.default = 127.0.0.1:%d\nstomp.listeners.tcp.1 = 127.0.0.1:%d\n"
                    % (amqp, self.stomp_port))
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.dir,
            "RABBITMQ_NODENAME": self.node,
            "RABBITMQ_MNESIA_BASE": os.path.join(self.dir, "mnesia"),
            "RABBITMQ_LOG_BASE": os.path.join(self.dir, "log"),
            "RABBITMQ_ENABLED_PLUGINS_FILE": os.path.join(self.dir, "enabled_plugins"),
            "RABBITMQ_CONFIG_FILE": os.path.join(self.dir, "rabbitmq.conf"),
            "RABBITMQ_ADVANCED_CONFIG_FILE": os.path.join(self.dir, "advanced.config"),
            "RABBITMQ_PLUGINS_EXPAND_DIR": os.path.join(self.dir, "plugins"),
            "RABBITMQ_PID_FILE": os.path.join(self.dir, "pid"),
            "RABBITMQ_DIST_PORT": str(dist),
            "ERL_EPMD_ADDRESS": "127.0.0.1",
            "ERL_EPMD_PORT": str(self.epmd_port),
        })
        self.process = subprocess.Popen([RABBITMQ_SERVER], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for _ in range(60):
            if self.ctl("await_startup", "--timeout", "15") == 0:
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(1)
        return False

    def ctl(self, *args):
        return subprocess.call([RABBITMQ_CTL, "-n", self.node] + list(args), env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.process.poll() is None:
            self.ctl("stop", "--timeout", "30")
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # The port mapper this node started answers only on its own port.
        subprocess.call(["/usr/bin/epmd", "-kill"], env=self.env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
