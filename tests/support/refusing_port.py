"""An address on 127.0.0.1 where every connection is refused, for tests that need an origin
nothing answers.

The port is bound and never listened on: a connection to it is refused at once, and as long
as the socket is held no other process can take the port (a port closed after binding, or a
well-known one like 9, may be answering by the time the test connects). Hold it for as long
as the test uses the address:

    with RefusingPort() as nowhere:
        url = nowhere.origin + "/page"          # http://127.0.0.1:<port>
"""

import socket


class RefusingPort:
    def __init__(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._sock.bind(("127.0.0.1", 0))
        except OSError:
            self._sock.close()
            raise
        self.port = self._sock.getsockname()[1]
        self.origin = f"http://127.0.0.1:{self.port}"

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
