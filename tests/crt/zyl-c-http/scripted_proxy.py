"""A scripted HTTP proxy for the proxy connection tests (standard library only).

Usage: scripted_proxy.py PORT_FILE LOG_FILE [--tls CERT_FILE KEY_FILE] ANSWER...

Each CONNECT request takes the next ANSWER: "407" or "407:<Proxy-Authenticate value>" answers
407 and keeps the connection open; "200" opens the tunnel to the requested host and port. Every
request head is logged as one JSON line: connection number, request line, header pairs in order.
"""

import json
import os
import socket
import ssl
import sys
import threading

port_file, log_file, answers = sys.argv[1], sys.argv[2], list(sys.argv[3:])
tls_context = None
if answers[:1] == ["--tls"]:
    tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls_context.load_cert_chain(answers[1], answers[2])
    answers = answers[3:]
lock = threading.Lock()
counter = [0]


def log(entry):
    with lock:
        with open(log_file, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")


def read_head(conn, buffer):
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            return None, buffer
        buffer += data
    head, rest = buffer.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(conn, number):
    if tls_context is not None:
        try:
            conn = tls_context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
    buffer = b""
    while True:
        head, buffer = read_head(conn, buffer)
        if head is None:
            conn.close()
            return
        lines = head.split("\r\n")
        headers = [line.split(":", 1) for line in lines[1:]]
        headers = [[name, value.strip()] for name, value in headers]
        log({"connection": number, "line": lines[0], "headers": headers})
        method, target = lines[0].split(" ")[:2]
        with lock:
            answer = answers.pop(0) if answers else "403"
        if method != "CONNECT" or answer.startswith("403"):
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            continue
        if answer.startswith("407"):
            extra = ""
            if ":" in answer:
                extra = "Proxy-Authenticate: " + answer.split(":", 1)[1] + "\r\n"
            conn.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\n" + extra +
                          "Content-Length: 0\r\n\r\n").encode("latin-1"))
            continue
        host, port = target.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if buffer:
            upstream.sendall(buffer)
        threading.Thread(target=pump, args=(upstream, conn), daemon=True).start()
        pump(conn, upstream)
        return


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        counter[0] += 1
        threading.Thread(target=serve, args=(conn, counter[0]), daemon=True).start()


main()
