#!/usr/bin/python3
"""The far side of the Web Serial stand-in: a WebSocket server on 127.0.0.1
that opens a serial device (the simulated gyro's pseudo-terminal) for each
port the page opens and relays bytes both ways.

It opens the device as the tool does, exclusively (flock and TIOCEXCL), so a
test can stage "another program holds the port" by holding it first. A
pseudo-terminal has no modem lines: the DTR, RTS and break the page sets are
recorded instead, in the order they came among the written bytes, for the
test to read and to wait on.

Used in-process by the end-to-end tests (SerialBridge), or on its own:
  serial_bridge.py --device NAME=PATH [--device ...]
prints the WebSocket address, and GET /record on it answers the record as JSON.
"""

import argparse
import asyncio
import contextlib
import fcntl
import http
import json
import os
import signal
import sys
import termios
import threading
import time
import tty

import websockets

_RATES = {rate: getattr(termios, f"B{rate}") for rate in
          (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


class PortRecord:
    """Everything that happened on one device, in order."""

    def __init__(self):
        self.written = bytearray()   # every byte the page wrote
        self.received = bytearray()  # every byte the device sent to the page
        self.events = []             # ("open", settings), ("write", bytes), ("signals", dict), ("close",)
        self.open_failures = 0

    def as_json(self):
        return {
            "written": self.written.hex(" ").upper(),
            "received": self.received.hex(" ").upper(),
            "events": [[e[0], e[1].hex(" ").upper() if isinstance(e[1], bytes) else e[1]]
                       if len(e) > 1 else [e[0]] for e in self.events],
            "open_failures": self.open_failures,
        }

    def opened(self):
        return sum(1 for e in self.events if e[0] == "open")

    def closed(self):
        return sum(1 for e in self.events if e[0] == "close")

    def signals(self):
        return [e[1] for e in self.events if e[0] == "signals"]


def open_exclusive(path):
    """Opens a serial device for sole use, or raises OSError."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.ioctl(fd, termios.TIOCEXCL)
    except OSError:
        os.close(fd)
        raise
    return fd


class SerialBridge:
    """The bridge on a thread of its own; the test reads and waits on its record."""

    def __init__(self, devices):
        self.devices = dict(devices)
        self.records = {name: PortRecord() for name in self.devices}
        self.input_signals = {name: {"dataCarrierDetect": False, "clearToSend": False,
                                     "ringIndicator": False, "dataSetReady": False}
                              for name in self.devices}
        self._changed = threading.Condition()
        self._loop = None
        self._stop = None
        self._thread = None
        self.url = None

    # --- the test's side -------------------------------------------------

    def start(self):
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self._thread.start()
        if not ready.wait(60) or self.url is None:
            raise RuntimeError("the serial bridge did not start")
        return self.url

    def stop(self):
        if self._loop and self._stop:
            self._loop.call_soon_threadsafe(self._stop.set_result, None)
            self._thread.join(60)

    def wait_for(self, condition, timeout=60, what="the serial bridge's record"):
        """Waits until condition(records) holds; the bound is only against a hang."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not condition(self.records):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}: "
                                         + json.dumps(self.snapshot()))
                self._changed.wait(left)

    def wait_written(self, name, count, timeout=60):
        self.wait_for(lambda r: len(r[name].written) >= count, timeout,
                      f"{count} bytes written to {name}")
        return bytes(self.records[name].written)

    def snapshot(self):
        with self._changed:
            return {name: record.as_json() for name, record in self.records.items()}

    @contextlib.contextmanager
    def held_by_another_program(self, name):
        """Holds the device as another program would while the block runs."""
        fd = open_exclusive(self.devices[name])
        try:
            yield
        finally:
            os.close(fd)

    def _note(self, change):
        with self._changed:
            change()
            self._changed.notify_all()

    # --- the bridge ------------------------------------------------------

    def _run(self, ready):
        self._loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self._loop)
        try:
            self._loop.run_until_complete(self._serve(ready))
        finally:
            self._loop.close()

    async def _serve(self, ready):
        self._stop = self._loop.create_future()
        async with websockets.serve(self._session, "127.0.0.1", 0,
                                    process_request=self._plain_request,
                                    max_size=None) as server:
            port = server.sockets[0].getsockname()[1]
            self.url = f"ws://127.0.0.1:{port}"
            ready.set()
            await self._stop

    async def _plain_request(self, path, headers):
        if path == "/record":
            body = json.dumps(self.snapshot()).encode()
            return http.HTTPStatus.OK, [("Content-Type", "application/json")], body
        return None

    async def _session(self, socket, path):
        from urllib.parse import unquote
        name = unquote(path.lstrip("/"))
        if name not in self.devices:
            await socket.close(code=4004, reason="no such port")
            return
        line = _OpenLine(self, name, socket)
        try:
            async for message in socket:
                if isinstance(message, bytes):
                    await line.write(message)
                else:
                    await line.request(json.loads(message))
        except websockets.ConnectionClosed:
            pass
        finally:
            line.close_device()


class _OpenLine:
    """One page's conversation with one device."""

    def __init__(self, bridge, name, socket):
        self.bridge = bridge
        self.name = name
        self.socket = socket
        self.record = bridge.records[name]
        self.fd = None
        self.loop = asyncio.get_running_loop()

    async def request(self, message):
        op = message.get("op")
        answer = {"id": message.get("id")}
        if op == "open":
            answer.update(self.open_device(message))
        elif op == "drain":
            pass  # the writes before it are on the line already
        elif op == "signals":
            if self.fd is None:
                answer.update(error="InvalidStateError", message="The port is closed.")
            else:
                self.bridge._note(lambda: self.record.events.append(("signals", dict(message["signals"]))))
        elif op == "get-signals":
            answer.update(self.bridge.input_signals[self.name])
        elif op == "close":
            self.close_device()
        else:
            answer.update(error="NotSupportedError", message=f"unknown request {op}")
        await self.socket.send(json.dumps(answer))

    def open_device(self, settings):
        if self.fd is not None:
            return {"error": "InvalidStateError", "message": "The port is already open."}
        try:
            fd = open_exclusive(self.bridge.devices[self.name])
        except OSError:
            self.bridge._note(lambda: setattr(self.record, "open_failures", self.record.open_failures + 1))
            return {"error": "NetworkError", "message": "Failed to open serial port."}
        attributes = termios.tcgetattr(fd)
        tty.setraw(fd)
        attributes = termios.tcgetattr(fd)
        rate = _RATES.get(settings.get("baudRate"), termios.B1200)
        attributes[4] = attributes[5] = rate
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        termios.tcflush(fd, termios.TCIOFLUSH)
        self.fd = fd
        kept = {k: settings[k] for k in ("baudRate", "dataBits", "stopBits", "parity",
                                         "flowControl", "bufferSize") if k in settings}
        self.bridge._note(lambda: self.record.events.append(("open", kept)))
        self.loop.add_reader(fd, self.readable)
        return {}

    def readable(self):
        try:
            data = os.read(self.fd, 4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:  # the far end hung up
            self.close_device()
            asyncio.ensure_future(self._tell_lost())
            return
        self.bridge._note(lambda: self.record.received.extend(data))
        asyncio.ensure_future(self._send_bytes(data))

    async def _send_bytes(self, data):
        with contextlib.suppress(websockets.ConnectionClosed):
            await self.socket.send(data)

    async def _tell_lost(self):
        with contextlib.suppress(websockets.ConnectionClosed):
            await self.socket.send(json.dumps({"op": "lost"}))

    async def write(self, data):
        if self.fd is None:
            return
        self.bridge._note(lambda: (self.record.written.extend(data),
                                   self.record.events.append(("write", bytes(data)))))
        view = memoryview(data)
        while view:
            try:
                done = os.write(self.fd, view)
                view = view[done:]
            except BlockingIOError:
                writable = self.loop.create_future()
                self.loop.add_writer(self.fd, writable.set_result, None)
                try:
                    await writable
                finally:
                    self.loop.remove_writer(self.fd)

    def close_device(self):
        if self.fd is None:
            return
        self.loop.remove_reader(self.fd)
        os.close(self.fd)
        self.fd = None
        self.bridge._note(lambda: self.record.events.append(("close",)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", action="append", default=[], metavar="NAME=PATH",
                        help="a port the page can open, and the device behind it")
    args = parser.parse_args()
    devices = dict(item.split("=", 1) for item in args.device)
    if not devices:
        parser.error("give at least one --device NAME=PATH")
    bridge = SerialBridge(devices)
    print(bridge.start(), flush=True)
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    signal.signal(signal.SIGINT, lambda *_: stopped.set())
    stopped.wait()
    bridge.stop()
    json.dump(bridge.snapshot(), sys.stdout, indent=1)


if __name__ == "__main__":
    main()
