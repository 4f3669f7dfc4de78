"""Request bodies that a server holds incomplete: connections that each send a POST with a
Content-Length, all of its body but the last byte, and then nothing more; they stay open
until the block that holds them ends."""

import socket
import time


class HeldBodies:
    def __init__(self, port, target, count, body_bytes):
        self.port = port
        self.target = target
        self.count = count
        self.body_bytes = body_bytes
        self.sockets = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for sock in self.sockets:
            sock.close()
        self.sockets = []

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
