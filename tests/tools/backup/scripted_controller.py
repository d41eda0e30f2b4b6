"""A controller of a few lines of Python for the cases qorsim does not play:
it speaks the terminal dialogue over loopback (login, echo, the prompt "> ")
and answers each command as its script says, so that the backup meets a
peer that behaves as a faulty or unusual controller would.

A script maps the first word of a command (upper case) to a function
(controller, line) that writes the answer; what it does not name is
answered with the controller's "Unknown command" error. save_lines() plays
the SAVE side of the file-request dialogue with the lines given.
"""
import socket
import threading
import time

ENQ, STX, ETB, SUB = b"\x05", b"\x02", b"\x17", b"\x1a"


class ScriptedController:
    def __init__(self, script, error_number=0):
        self.script = script
        self.error_number = error_number
        self.commands = []
        self.lines_sent = 0  # by save_lines, in all sessions
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.descriptor = f"TCP 127.0.0.1 {self.port} 3000 1"
        self.closing = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def stop(self):
        self.closing = True
        try:
            self.server.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.server.close()
        self.thread.join(timeout=10)

    def _serve(self):
        while not self.closing:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, conn):
        peer = Peer(self, conn)
        try:
            peer.run()
        except OSError:
            pass
        finally:
            conn.close()


class Peer:
    """One connection to the controller; what a script is given."""

    def __init__(self, owner, conn):
        self.owner = owner
        self.conn = conn
        self.pending = b""
        self.at_line_start = True

    def run(self):
        while True:  # the telnet-like opening lines, then the login name
            name = self.read_line()
            if name is None:
                return
            if not name.startswith(b"\xff"):
                break
        self.send(name + b"\r\n> ")
        while True:
            line = self.read_line()
            if line is None:
                return
            self.owner.commands.append(line)
            self.send(line + b"\r\n")
            word = line.split(b" ")[0].split(b"/")[0].upper().decode("latin-1")
            answer = self.owner.script.get(word, _answer_for(word)) if line else ignore
            if answer(self, line) is False:
                return
            self.send(b"\r\n> " if not self.at_line_start else b"> ")

    def send(self, data):
        if data:
            self.conn.sendall(data)
            self.at_line_start = data.endswith(b"\n")

    def read_line(self):
        while b"\n" not in self.pending:
            chunk = self.conn.recv(4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.rstrip(b"\r")

    def read_reply(self, code):
        """The host's reply frame to request code: its status."""
        while True:
            start = self.pending.find(STX + code)
            end = self.pending.find(ETB, start) if start >= 0 else -1
            if end >= 0:
                frame = self.pending[start + 2:end]
                self.pending = self.pending[end + 1:]
                return int(frame[:5])
            chunk = self.conn.recv(4096)
            if not chunk:
                raise OSError("closed")
            self.pending += chunk

    def request(self, code, data=b""):
        self.send(ENQ + STX + code + data + ETB)


def _answer_for(word):
    def type_error(c, line):
        if b"ERROR" not in line.upper():
            c.send(b"\r\n")
        elif b"$ERROR" in line.upper():
            c.send(b"Unknown command\r\n" if c.owner.error_number else b"No error\r\n")
        else:
            c.send(b"%d\r\n" % c.owner.error_number)

    def unknown(c, line):
        c.owner.error_number = 102
        c.send(b"(E0102) Unknown command\r\n")

    return type_error if word == "TYPE" else unknown


def save_lines(lines, delay_s=0.0, drop_after=None, summary=b"Save completed", slow_from=0):
    """A SAVE that sends lines (bytes, no line end) one 'D' request each,
    delay_s apart from line slow_from on; with drop_after, the connection
    closes after that many."""
    def answer(c, line):
        c.send(b"Saving...(using.rcc)\r\n")
        c.request(b"B")
        if c.read_reply(b"B") != 0:
            return None
        for i, text in enumerate(lines):
            if drop_after is not None and i == drop_after:
                return False
            c.request(b"D", text)
            c.owner.lines_sent += 1
            if delay_s and i >= slow_from:
                time.sleep(delay_s)
        c.request(b"D", SUB)
        c.request(b"E")
        c.read_reply(b"E")
        if summary:
            c.send(summary + b"\r\n")
        return None
    return answer


def ignore(c, line):
    """A command the controller takes and says nothing about."""
    return None


def answer_lines(*texts):
    def answer(c, line):
        for t in texts:
            c.send(t + b"\r\n")
        return None
    return answer
