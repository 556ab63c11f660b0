#!/usr/bin/python3
"""Networked I/O modules on Modbus TCP (pymodbus), driven over standard input.

    seamax_modules.py --units 1,2 [--port N]

Each unit id has 16 discrete inputs and 16 coils. Prints "port N" once it
listens on 127.0.0.1 (an ephemeral port unless --port is given). Commands,
one a line, each answering one line:
    inputs UNIT BITS [UNIT BITS ...]
                       sets the units' inputs, BITS 16 characters
                       0/1, input 0 first                  -> ok
    coils UNIT         the unit's coils the same way        -> BITS
    quit                                                   -> bye
"""
import argparse
import asyncio
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from e2e_support import free_port  # noqa: E402
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", default="1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    port = args.port
    if port == 0:
        port = free_port()

    units = {}
    for text in args.units.split(","):
        unit = int(text)
        units[unit] = ModbusSlaveContext(
            di=ModbusSequentialDataBlock(0, [0] * 16),
            co=ModbusSequentialDataBlock(0, [0] * 16),
            hr=ModbusSequentialDataBlock(0, [0] * 16),
            ir=ModbusSequentialDataBlock(0, [0] * 16),
            zero_mode=True,
        )
    context = ModbusServerContext(slaves=units, single=False)
    lock = threading.Lock()
    loop = asyncio.new_event_loop()
    started = threading.Event()
    holder = {}

    async def serve():
        server = ModbusTcpServer(context, address=("127.0.0.1", port), allow_reuse_address=True)
        holder["server"] = server
        await server.serve_forever()

    def run():
        asyncio.set_event_loop(loop)
        task = loop.create_task(serve())
        loop.call_soon(started.set)
        try:
            loop.run_until_complete(task)
        except Exception:
            pass

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    started.wait()
    # Listening once a connection is taken.
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            threading.Event().wait(0.01)
    print("port %d" % port, flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "inputs" and len(words) >= 3 and len(words) % 2 == 1:
            # Several units at once: "inputs 1 BITS 2 BITS ...".
            with lock:
                for at in range(1, len(words), 2):
                    units[int(words[at])].setValues(2, 0, [1 if c == "1" else 0 for c in words[at + 1]])
            print("ok", flush=True)
        elif words[0] == "coils" and len(words) == 2:
            with lock:
                bits = units[int(words[1])].getValues(1, 0, 16)
            print("".join("1" if b else "0" for b in bits), flush=True)
        elif words[0] == "quit":
            break
        else:
            print("unknown command", flush=True)
    server = holder.get("server")
    if server is not None:
        asyncio.run_coroutine_threadsafe(server.shutdown(), loop)
    print("bye", flush=True)


if __name__ == "__main__":
    main()
