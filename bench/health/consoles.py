"""Many consoles in one process, for the health engine benchmark: the same
port on COUNT loopback addresses 127.1.x.y, each answering the traffic light
the way a console without Nagios does ("2"), keep-alive. With SILENT > 0,
that many addresses, spread over the range, take the connection and never
answer. Prints the addresses, one a line, with "silent" after the silent
ones, then "ready".

usage: python3 consoles.py PORT COUNT [SILENT]
"""
import asyncio
import resource
import sys

REPLY = (b"HTTP/1.1 200 OK\r\nContent-type: application/octet-stream\r\n"
         b"Content-Length: 1\r\n\r\n2")


def address(i):
    return "127.1.%d.%d" % (i // 250, i % 250 + 1)


async def answer(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            if not head:
                break
            writer.write(REPLY)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def hold(reader, writer):
    # Reads whatever comes and never answers, until the peer gives up.
    try:
        while await reader.read(4096):
            pass
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    silent = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    step = count // silent if silent else 0
    quiet = {step // 2 + k * step for k in range(silent)} if silent else set()
    servers = []
    for i in range(count):
        handler = hold if i in quiet else answer
        servers.append(await asyncio.start_server(handler, address(i), port, backlog=128))
        print(address(i) + (" silent" if i in quiet else ""))
    print("ready", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
