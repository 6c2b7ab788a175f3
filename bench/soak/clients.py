#!/usr/bin/env python3
"""The soak's background clients, for a given number of seconds:

  * slow clients: each sends a request head a few bytes at a time, reads the
    reply and starts again; a server that gives up on a slow head and closes
    is fine, a refused connection is an error;
  * a login every second through the login form (the real helper and PAM),
    each of which must set the login cookie.

Prints one line of JSON with the counts.

  clients.py <port> <seconds> <slow-clients> <user> <password> <path>
"""
import asyncio
import json
import sys
import time

port, seconds, slow = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
user, password, path = sys.argv[4], sys.argv[5], sys.argv[6]
end = time.monotonic() + seconds
counts = {"slow_replies": 0, "slow_closed_by_server": 0, "slow_errors": 0,
          "logins": 0, "login_errors": 0}


async def read_all(reader, limit):
    data = b""
    try:
        while len(data) < limit:
            chunk = await asyncio.wait_for(reader.read(65536), timeout=max(1, end - time.monotonic() + 30))
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, asyncio.TimeoutError):
        pass
    return data


async def slow_client(number):
    head = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: soak-slow-{number}\r\n"
            "Connection: close\r\n\r\n").encode()
    while time.monotonic() < end:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            counts["slow_errors"] += 1
            await asyncio.sleep(1)
            continue
        try:
            for at in range(0, len(head), 4):
                writer.write(head[at:at + 4])
                await writer.drain()
                await asyncio.sleep(0.5)
                if time.monotonic() >= end:
                    break
            else:
                reply = await read_all(reader, 1 << 20)
                if reply.startswith(b"HTTP/1."):
                    counts["slow_replies"] += 1
                else:
                    counts["slow_closed_by_server"] += 1
        except (ConnectionResetError, BrokenPipeError):
            counts["slow_closed_by_server"] += 1
        finally:
            writer.close()
            try:
                await writer.wait_closed()
            except OSError:
                pass


async def login_once():
    body = f"usr={user}&pwd={password}&Login=Login".encode()
    request = (b"POST /_LOGIN_SERVER2_ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request)
        await writer.drain()
        reply = await read_all(reader, 1 << 20)
        writer.close()
        head = reply.split(b"\r\n\r\n", 1)[0].lower()
        ok = b"set-cookie: lanternwmllogin=" in head
    except OSError:
        ok = False
    counts["logins" if ok else "login_errors"] += 1


async def logins():
    tasks = []
    while time.monotonic() < end:
        tasks.append(asyncio.create_task(login_once()))
        await asyncio.sleep(1)
    await asyncio.gather(*tasks)


async def main():
    await asyncio.gather(logins(), *(slow_client(i) for i in range(slow)))


asyncio.run(main())
print(json.dumps(counts))
