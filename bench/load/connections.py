"""Connections that stay open until the block that holds them ends: many keep-alive ones
opened as fast as one client can, each then asked one request and answered; and a few that
each leave a request body incomplete, for the server to hold."""

import errno
import selectors
import socket
import time


class _OpenSockets:
    """Sockets closed when the block that holds them ends."""

    def __init__(self):
        self.sockets = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for sock in self.sockets:
            sock.close()
        self.sockets = []


class Connections(_OpenSockets):
    def __init__(self, port, count):
        super().__init__()
        self.port = port
        self.count = count
        self.opened = 0
        self.answered = 0
        self.open_seconds = None
        self.answer_seconds = None

    def open(self, patience):
        """Connects every socket without waiting for one before the next; the time runs
        until the last is established (or the patience ends)."""
        start = time.monotonic()
        selector = selectors.DefaultSelector()
        for _ in range(self.count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            result = sock.connect_ex(("127.0.0.1", self.port))
            self.sockets.append(sock)
            if result == 0:
                self.opened += 1
            elif result == errno.EINPROGRESS:
                selector.register(sock, selectors.EVENT_WRITE)
            else:
                sock.close()
        deadline = start + patience
        while selector.get_map() and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=0.5):
                selector.unregister(key.fileobj)
                if key.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    self.opened += 1
        selector.close()
        self.sockets = [sock for sock in self.sockets if sock.fileno() >= 0]
        self.open_seconds = time.monotonic() - start

    def ask(self, request, patience):
        """Sends the request on every open connection and reads one answer on each (a head
        with a Content-Length and that many bytes); the time runs from the first send to
        the last complete answer."""
        start = time.monotonic()
        selector = selectors.DefaultSelector()
        received = {}
        for sock in self.sockets:
            try:
                sock.send(request)
            except OSError:
                continue
            received[sock] = bytearray()
            selector.register(sock, selectors.EVENT_READ)
        deadline = start + patience
        while selector.get_map() and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=0.5):
                sock = key.fileobj
                try:
                    data = sock.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                received[sock] += data
                if not data or _answer_complete(received[sock]):
                    selector.unregister(sock)
                    if data:
                        self.answered += 1
        selector.close()
        self.answer_seconds = time.monotonic() - start


def _answer_complete(data):
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return False
    for line in bytes(data[:end]).split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(data) - end - 4 >= int(value)
    return True


class HeldBodies(_OpenSockets):
    """POST requests to a target, each with a Content-Length and all of its body but the
    last byte, and then nothing more."""

    def __init__(self, port, target, count, body_bytes):
        super().__init__()
        self.port = port
        self.target = target
        self.count = count
        self.body_bytes = body_bytes

    def send(self, patience):
        """Opens the connections one after the other and sends each its head and all of its
        body but the last byte; the kernel's buffers take what the server has not read yet."""
        head = (f"POST {self.target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Content-Type: application/octet-stream\r\n"
                f"Content-Length: {self.body_bytes}\r\n\r\n").encode()
        chunk = b"x" * (1 << 20)
        deadline = time.monotonic() + patience
        for _ in range(self.count):
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=patience)
            self.sockets.append(sock)
            sock.sendall(head)
            left = self.body_bytes - 1
            while left > 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("the server did not take the bodies in time")
                part = chunk[:min(left, len(chunk))]
                sock.sendall(part)
                left -= len(part)
