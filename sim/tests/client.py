"""A minimal client of the simulator for its own tests: hand-shake, send requests, read frames."""

import socket
import time

from sim import codec


class Client:
    def __init__(self, port, lo=100, hi=157, timeout=5.0, rcvbuf=None):
        if rcvbuf:
            # set before connecting, so that the window the client offers stays small
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            self.sock.settimeout(timeout)
            self.sock.connect(("127.0.0.1", port))
        else:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.reader = codec.FrameReader()
        self.pending = []
        self.sock.sendall(codec.handshake_bytes(lo, hi))
        self.server_version, self.connection_time = self.next_frame(timeout)

    def send(self, name, values=None, version=None, **kw):
        merged = dict(values or {})
        merged.update(kw)
        self.sock.sendall(codec.frame(codec.request_fields(name, merged, version)))

    def send_fields(self, fields):
        self.sock.sendall(codec.frame(fields))

    def next_frame(self, timeout=5.0):
        """The next frame's fields; None when the server closed the connection."""
        deadline = time.monotonic() + timeout
        while not self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no frame within %.1f s" % timeout)
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                return None
            if not data:
                return None
            self.reader.feed(data)
            self.pending.extend(codec.split_fields(p) for p in self.reader.frames())
        return self.pending.pop(0)

    def collect_until(self, msg_id, timeout=5.0, **where):
        """Frames up to and including the first with this message id (and field values given
        by position, e.g. f2="9001")."""
        got = []
        deadline = time.monotonic() + timeout
        while True:
            f = self.next_frame(max(0.01, deadline - time.monotonic()))
            if f is None:
                raise AssertionError("connection closed; got %s" % got)
            got.append(f)
            if f[0] == str(msg_id) and all(f[int(k[1:])] == v for k, v in where.items()):
                return got

    def close(self):
        self.sock.close()
