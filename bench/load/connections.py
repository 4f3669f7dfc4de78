"""Connections that stay open until the block that holds them ends: many keep-alive ones
opened as fast as one client can, each then asked one request and answered; a few that
each leave a request body incomplete, for the server to hold; and as many such as fill the
server's connection table."""

import errno
import select
import selectors
import socket
import struct
import time

import process_stats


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


def _post_head(target, body_bytes):
    return (f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: application/octet-stream\r\n"
            f"Content-Length: {body_bytes}\r\n\r\n").encode()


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
        head = _post_head(self.target, self.body_bytes)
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


class FullTable(_OpenSockets):
    """Connections that take every place of a server's connection table: each sends the head
    of a POST to a target with a Content-Length and only the first part of its body, and then
    nothing more, so that each is in the middle of a request and none may make room for a
    newcomer. As many are opened as the server keeps: it closes the ones beyond its limit."""

    # Opened at a time before the row looks at what the server kept.
    BATCH = 256

    def __init__(self, port, target, body_bytes, sent_bytes):
        super().__init__()
        self.port = port
        self.target = target
        self.body_bytes = body_bytes
        self.sent_bytes = sent_bytes

    def __exit__(self, *exc):
        # Reset, not closed in turn: thousands of connections would each leave a TIME_WAIT
        # behind in the kernel for a minute.
        for sock in self.sockets:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        super().__exit__(*exc)

    def fill(self, patience):
        """Opens connections a batch at a time, each with its head and first part, until the
        server closes some (newcomers beyond its limit, or ones whose head it had not read
        yet, which a newcomer replaced); once it has read all that came, the rest hold every
        place."""
        opening = _post_head(self.target, self.body_bytes) + b"x" * self.sent_bytes
        deadline = time.monotonic() + patience
        while not self.closed():
            if time.monotonic() > deadline:
                raise RuntimeError(f"the server kept more than {len(self.sockets)} connections")
            for _ in range(self.BATCH):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=patience)
                self.sockets.append(sock)
                try:
                    sock.sendall(opening)
                except OSError:
                    pass  # closed at once
            time.sleep(0.05)
        # The server decides on what has come since, and closes more of them.
        while process_stats.waiting_at(self.port) > 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not read what the connections sent")
            time.sleep(0.05)
        time.sleep(0.1)  # for its last closes to reach the peers
        for sock in self.closed():
            sock.close()
        self.sockets = [sock for sock in self.sockets if sock.fileno() >= 0]

    def closed(self):
        """The connections that the server has closed (it sends them nothing else)."""
        poll = select.poll()
        by_fd = {}
        for sock in self.sockets:
            poll.register(sock, select.POLLIN | select.POLLRDHUP)
            by_fd[sock.fileno()] = sock
        return [by_fd[fd] for fd, _ in poll.poll(0)]

    def let_one_go(self, pid, patience):
        """Closes one connection and waits until the server holds its descriptor no more: a
        place of the table is free then, for one newcomer."""
        held = process_stats.descriptors(pid)
        self.sockets.pop().close()
        deadline = time.monotonic() + patience
        while process_stats.descriptors(pid) >= held:
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not let a closed connection go")
            time.sleep(0.01)
