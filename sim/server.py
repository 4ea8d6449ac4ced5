"""The listening side shared by the scripted peer and the paper broker: one TCP listener on
127.0.0.1, one connection at a time (ostrel connects with one client id), the hand-shake, then a
stream of decoded requests handed to a handler."""

import queue
import socket
import sys
import threading
import time

from sim import codec


def log(fmt, *args):
    text = fmt % args if args else fmt
    sys.stderr.write("[sim %s] %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


class Connection:
    """One accepted client. send() is safe from any thread."""

    def __init__(self, sock, index):
        self.sock = sock
        self.index = index
        self.server_version = None
        self.client_range = None
        self.lock = threading.Lock()
        self.closed = threading.Event()
        self.hung_up = False
        self.sock_closed = False

    def send_fields(self, fields):
        self.send_raw(codec.frame(fields))

    def send_raw(self, data):
        with self.lock:
            if self.closed.is_set():
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                self.closed.set()
                return False

    def hang_up(self):
        """Ends the connection after what was sent: the client reads all of it, then the end of
        the stream. A close with requests still unread resets the connection instead, and the
        client loses what had not left yet, such as the error 100 before a pacing disconnect."""
        with self.lock:
            if self.closed.is_set():
                return
            self.closed.set()
            self.hung_up = True
            try:
                self.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def close(self):
        with self.lock:
            self.closed.set()
            if self.sock_closed:
                return
            self.sock_closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class Server:
    """Accepts on 127.0.0.1:port (0 = ephemeral) and runs one connection at a time.

    Hooks for subclasses: on_connect(conn) after the hand-shake, on_request(conn, req) for every
    decoded frame, on_disconnect(conn)."""

    def __init__(self, port=0, server_version=codec.SERVER_VERSION, verbose=False,
                 connection_time="20240102 10:11:12 EST"):
        self.requested_port = port
        self.server_version = server_version
        self.connection_time = connection_time
        self.verbose = verbose
        self.silent = False          # accept, but never answer the hand-shake
        self.listener = None
        self.placeholder = None
        self.port = None
        self.conn = None
        self.connections = 0
        self.stopping = threading.Event()
        self.thread = None
        self.state = threading.Condition()
        self._pending_switch = None

    # ------------------------------------------------------------ life cycle

    def start(self):
        self._listen(self.requested_port)
        self.thread = threading.Thread(target=self._accept_loop, name="sim-accept", daemon=True)
        self.thread.start()
        return self

    def _listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(4)
        s.settimeout(0.1)
        self.port = s.getsockname()[1]
        self.listener = s

    def stop(self):
        self.stopping.set()
        self.close_connection()
        for s in (self.listener, self.placeholder):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass
        if self.thread is not None:
            self.thread.join(2)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def refuse(self, timeout=2.0):
        """Connections are refused from now on (the port stays bound, so nothing else takes it)."""
        self._switch(self._refusing_wanted, timeout)

    def accept_again(self, timeout=2.0):
        self._switch(self._accepting_wanted, timeout)

    def _switch(self, want, timeout):
        # The accept thread owns the listener: a socket closed while another thread waits in
        # accept() keeps its port until that call returns.
        done = threading.Event()
        with self.state:
            self._pending_switch = (want, done)
        # A client that reconnects at once can be taken in before the accept thread sees the
        # switch: that connection is closed too, until the thread is back.
        deadline = time.monotonic() + timeout
        while True:
            self.close_connection()
            if done.wait(min(0.05, max(0.0, deadline - time.monotonic()))):
                return
            if time.monotonic() >= deadline:
                raise RuntimeError("listener did not switch")

    def _refusing_wanted(self):
        if self.listener is not None:
            self.listener.close()
            self.listener = None
            p = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            p.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            p.bind(("127.0.0.1", self.port))
            self.placeholder = p

    def _accepting_wanted(self):
        if self.listener is None:
            self.placeholder.close()
            self.placeholder = None
            self._listen(self.port)

    def close_connection(self):
        """Drop the current connection, as TWS does when it restarts."""
        conn = self.conn
        if conn is not None:
            conn.close()

    def hang_up(self):
        """End the current connection after what was sent to it (Connection.hang_up)."""
        conn = self.conn
        if conn is not None:
            conn.hang_up()

    def is_connected(self):
        c = self.conn
        return c is not None and not c.closed.is_set() and c.server_version is not None

    def wait_connected(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.state:
            while not self.is_connected():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.state.wait(left)
        return True

    def wait_disconnected(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.state:
            while self.is_connected():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.state.wait(left)
        return True

    # ------------------------------------------------------------ sending

    def send_fields(self, fields):
        conn = self.conn
        if conn is None:
            return False
        if self.verbose:
            log("-> %s", "|".join(fields)[:200])
        return conn.send_fields(fields)

    def version(self):
        """The server version of the current connection (the configured one before any)."""
        conn = self.conn
        if conn is not None and conn.server_version is not None:
            return conn.server_version
        return self.server_version

    def send(self, name, values=None, **kw):
        return self.send_fields(codec.encode(name, values, sv=self.version(), **kw))

    def send_error(self, req_id, code, text):
        return self.send_fields(codec.error_fields(req_id, code, text, sv=self.version()))

    def send_raw(self, data):
        conn = self.conn
        return conn is not None and conn.send_raw(data)

    # ------------------------------------------------------------ hooks

    def on_connect(self, conn):
        pass

    def on_request(self, conn, req):
        pass

    def on_disconnect(self, conn):
        pass

    # ------------------------------------------------------------ internals

    def _accept_loop(self):
        while not self.stopping.is_set():
            with self.state:
                pending, self._pending_switch = self._pending_switch, None
            if pending is not None:
                want, done = pending
                try:
                    want()
                finally:
                    done.set()
            listener = self.listener
            if listener is None:
                time.sleep(0.05)
                continue
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                time.sleep(0.05)
                continue
            sock.settimeout(None)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connections += 1
            conn = Connection(sock, self.connections)
            with self.state:
                self.conn = conn
            try:
                self._serve(conn)
            except Exception as e:  # a broken peer must never stop the listener
                log("connection %d: %s: %s", conn.index, type(e).__name__, e)
            finally:
                conn.close()
                with self.state:
                    self.state.notify_all()
                try:
                    self.on_disconnect(conn)
                except Exception as e:
                    log("on_disconnect: %s", e)

    def _recv_exact(self, conn, n, buf):
        while len(buf) < n:
            data = conn.sock.recv(65536)
            if not data:
                raise EOFError("client closed the connection")
            buf += data
        return buf

    def _serve(self, conn):
        buf = bytearray()
        self._recv_exact(conn, 8, buf)
        if bytes(buf[:4]) != codec.HANDSHAKE_PREFIX:
            log("connection %d: no API prefix (%r), closing", conn.index, bytes(buf[:8]))
            return
        n = int.from_bytes(buf[4:8], "big")
        if n > 4096:
            log("connection %d: version frame of %d bytes, closing", conn.index, n)
            return
        self._recv_exact(conn, 8 + n, buf)
        lo, hi, opts = codec.parse_version_payload(bytes(buf[8:8 + n]))
        del buf[:8 + n]
        conn.client_range = (lo, hi)
        if self.silent:
            log("connection %d: client offers v%d..%d; staying silent", conn.index, lo, hi)
            while not conn.closed.is_set() and not self.stopping.is_set():
                try:
                    conn.sock.settimeout(0.2)
                    if not conn.sock.recv(65536):
                        return
                except socket.timeout:
                    continue
                except OSError:
                    return
            return
        version = codec.choose_version(lo, hi, self.server_version)
        if version < lo:
            log("connection %d: client offers v%d..%d, server has %d: closing",
                conn.index, lo, hi, self.server_version)
            return
        # Known before the answer leaves: the client may act on it before this thread runs again.
        conn.server_version = version
        conn.send_fields([str(version), self.connection_time])
        log("connection %d: client offers v%d..%d%s, answered %d", conn.index, lo, hi,
            (" " + opts) if opts else "", version)
        with self.state:
            self.state.notify_all()
        self.on_connect(conn)
        # A thread of its own stamps each frame as it arrives, as TWS stamps messages when it
        # reads them. Stamped only once the answers to earlier requests had gone out, a burst
        # that kept to the rate limit would look compressed by this broker's own slowness.
        arrived = queue.Queue()
        reader = threading.Thread(target=self._read_frames, args=(conn, bytes(buf), arrived),
                                  name="sim-read-%d" % conn.index, daemon=True)
        reader.start()
        try:
            while not conn.closed.is_set() and not self.stopping.is_set():
                try:
                    item = arrived.get(timeout=0.2)
                except queue.Empty:
                    continue
                if item is None:
                    return
                payload, when = item
                try:
                    fields = codec.split_fields(payload)
                except codec.ProtocolError as e:
                    fields = [payload.decode("utf-8", "replace")]
                    req = codec.Request("malformed", None, {}, fields, str(e))
                else:
                    req = codec.decode_request(fields, version)
                req.time = when
                req.conn = conn.index
                if self.verbose:
                    log("<- %s", "|".join(fields)[:200])
                self.on_request(conn, req)
        finally:
            if conn.hung_up:
                reader.join(2)  # until the client closes its end, reading what it still sends
            conn.close()
            reader.join(2)

    def _read_frames(self, conn, pending, arrived):
        """Splits what the client sends into frames, each with the time it arrived; None at the
        end of the connection."""
        try:
            reader = codec.FrameReader()
            reader.feed(pending)
            while True:
                now = time.monotonic()
                for payload in reader.frames():
                    arrived.put((payload, now))
                try:
                    data = conn.sock.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                reader.feed(data)
        except Exception as e:  # a broken peer ends its connection, never the listener
            log("connection %d: %s: %s", conn.index, type(e).__name__, e)
        finally:
            arrived.put(None)
