"""A one-purpose HTTP peer for the client tests, on a loopback port.

  not-http  answers every request with a first line that has no "HTTP/"
  slow      answers a valid reply after SECONDS

usage: python3 reply_server.py PORT MODE [SECONDS]
"""
import socket
import sys
import threading
import time


def serve(conn, mode, delay):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        if mode == "not-http":
            conn.sendall(b"FTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
        else:
            time.sleep(delay)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate")


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    delay = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode, delay), daemon=True).start()


if __name__ == "__main__":
    main()
