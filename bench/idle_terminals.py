#!/usr/bin/env python3
"""Many idle controller terminals in one thread: the login and TYPE of the
simulator's terminal over TCP, for scripts/run-session-scale past the
sessions that a simulator's thread per connection allows on one machine.

Prints "idle_terminals: listening on 127.0.0.1:PORT" and serves until ended.
A connection gets a banner line; a line that starts with 0xFF is dropped, the
next is the login name, echoed with CR LF, then the prompt "> ". Each command
line is echoed; TYPE prints its items ("" prints nothing, numbers as given),
anything else prints nothing; then the prompt again.
"""
import asyncio
import resource


def type_output(items):
    parts = []
    for item in items.split():
        parts.append("" if item == '""' else item.strip('"'))
    return " ".join(parts)


async def terminal(reader, writer):
    try:
        writer.write(b"Controller terminal\r\n")
        name = b"\xff"
        while name.startswith(b"\xff"):
            name = await reader.readline()
            if not name:
                return
        writer.write(name.rstrip(b"\r\n") + b"\r\n> ")
        while True:
            line = await reader.readline()
            if not line:
                return
            text = line.rstrip(b"\n").rstrip(b"\r").decode("latin-1")
            out = text + "\r\n"
            if text[:5].lower() == "type ":
                out += type_output(text[5:]) + "\r\n"
            writer.write((out + "> ").encode("latin-1"))
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    server = await asyncio.start_server(terminal, "127.0.0.1", 0, backlog=4096)
    port = server.sockets[0].getsockname()[1]
    print(f"idle_terminals: listening on 127.0.0.1:{port}", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
