#!/usr/bin/python3
"""A private PostgreSQL cluster for the database tests.

  pg_cluster.py start DIR PORT   initdb (trust, user "tollary", no sync) into a
                                 fresh temp dir below DIR, then start it on
                                 127.0.0.1:PORT with its socket in DIR
  pg_cluster.py stop DIR PORT    stop it at once and remove its data

The newest /usr/lib/postgresql/*/bin is used. As root the server runs as the
user postgres (initdb refuses root), on a DIR that user owns. A cluster left
behind by an earlier run in DIR is stopped first.
"""

import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile


def bin_dir():
    def version(path):
        name = os.path.basename(os.path.dirname(path))
        return tuple(int(p) for p in name.split(".") if p.isdigit())
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=version)
    if not found:
        sys.exit("pg_cluster: no /usr/lib/postgresql/*/bin (install the postgresql package)")
    return found[-1]


def as_server_user(args):
    if os.geteuid() == 0:
        return ["runuser", "-u", "postgres", "--"] + args
    return args


def run(args, check=True):
    result = subprocess.run(as_server_user(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        sys.exit("pg_cluster: %s failed (%d):\n%s" % (" ".join(args), result.returncode, result.stdout))
    return result


def data_dir_file(state):
    return os.path.join(state, "datadir")


def stop(state):
    marker = data_dir_file(state)
    if not os.path.exists(marker):
        return
    with open(marker) as f:
        data = f.read().strip()
    if os.path.exists(os.path.join(data, "postmaster.pid")):
        run([os.path.join(bin_dir(), "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop"], check=False)
    shutil.rmtree(data, ignore_errors=True)
    os.unlink(marker)


def start(state, port):
    os.makedirs(state, exist_ok=True)
    stop(state)
    if os.geteuid() == 0:
        server = pwd.getpwnam("postgres")
        os.chown(state, server.pw_uid, server.pw_gid)
    data = tempfile.mkdtemp(prefix="data-", dir=state)
    if os.geteuid() == 0:
        os.chown(data, server.pw_uid, server.pw_gid)
    with open(data_dir_file(state), "w") as f:
        f.write(data + "\n")
    tools = bin_dir()
    run([os.path.join(tools, "initdb"), "-A", "trust", "-U", "tollary", "--no-sync", "-D", data])
    options = "-F -p %d -k %s -c listen_addresses=127.0.0.1 -c max_connections=300" % (port, state)
    result = run([os.path.join(tools, "pg_ctl"), "-w", "-D", data, "-l", os.path.join(data, "server.log"),
                  "-o", options, "start"], check=False)
    if result.returncode != 0:
        log = ""
        try:
            with open(os.path.join(data, "server.log")) as f:
                log = f.read()
        except OSError:
            pass
        stop(state)
        sys.exit("pg_cluster: the server did not start on port %d:\n%s%s" % (port, result.stdout, log))
    print("pg_cluster: postgresql://tollary@127.0.0.1:%d/postgres" % port)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    state = os.path.abspath(sys.argv[2])
    port = int(sys.argv[3])
    if sys.argv[1] == "start":
        start(state, port)
    else:
        stop(state)


if __name__ == "__main__":
    main()
