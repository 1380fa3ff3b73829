#!/usr/bin/env python3
"""Scripted HTTP and HTTPS server for the networking tests, on 127.0.0.1 only.

It listens on one plain port and, given a certificate, on one TLS port, and prints
{"plain": P, "tls": T} as its first line on standard output. It then reads commands
from standard input, one JSON object per line, and answers each with one JSON line:

  {"op": "reply", "reply": {...}, "path": "/a", "method": "GET", "repeat": false}
      queues a reply for the next request that matches (path without its query, and
      method, when given); with "repeat" it serves every matching request
  {"op": "requests"}   -> {"requests": [record, ...]} in the order they arrived
  {"op": "stats"}      -> {"connections": n, "tls_connections": n, "requests": n}
  {"op": "clear"}      forgets the records, the queued replies and the counts
  {"op": "quit"}

A reply is built from "status", "reason", "version" ("HTTP/1.1"), "headers" (a list of
[name, value]) and a body: "body" (text), "body_b64", or "pattern" (that many bytes,
byte i being i % 251). "Content-Length" is added unless "content_length" is false or
"chunked" (a chunk size) sends the body chunked, with "chunk_ext" after each size and
"trailers" ([name, value] pairs) after the last chunk. "raw" / "raw_b64" are sent as
they stand instead. "interim" is a list of raw interim heads sent first. After the
reply, "close": "clean" ends the connection normally and "abort" resets it; with
"abort_after" only that many bytes of the reply are sent before the reset. "hold_ms"
waits before answering.

A request that no queued reply matches goes to the handler module given with
--handler (a Python file defining handle(record) returning a reply or None), else it
gets 404. Records hold method, target, version, headers, body_length, body_sha256,
body_b64 (the first MiB), connection (a number per connection) and tls.
"""

import argparse
import base64
import hashlib
import http.server
import importlib.util
import json
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

PATTERN_BLOCK = bytes(i % 251 for i in range(251 * 4096))
KEEP_BODY = 1 << 20


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.replies = []
        self.records = []
        self.connections = 0
        self.tls_connections = 0
        self.connection_ids = 0  # never reset, so numbers stay unique
        self.handler = None

    def take_reply(self, method, path):
        with self.lock:
            for index, entry in enumerate(self.replies):
                if entry.get("method") not in (None, method):
                    continue
                if entry.get("path") not in (None, path):
                    continue
                if not entry.get("repeat"):
                    del self.replies[index]
                return entry["reply"]
        return None


STATE = State()


def pattern_pieces(count, piece=1 << 20):
    offset = 0
    while offset < count:
        n = min(piece, count - offset)
        start = offset % 251
        while n > 0:
            take = min(n, len(PATTERN_BLOCK) - start)
            yield memoryview(PATTERN_BLOCK)[start:start + take]
            offset += take
            n -= take
            start = 0


def reply_body(reply):
    if "pattern" in reply:
        return None, int(reply["pattern"])
    if "body_b64" in reply:
        data = base64.b64decode(reply["body_b64"])
    else:
        data = reply.get("body", "").encode("utf-8")
    return data, len(data)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LumenaryTestServer"

    def setup(self):
        self.request.settimeout(60)
        self.aborted = False
        if self.server.tls_context is not None:
            self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
        with STATE.lock:
            STATE.connections += 1
            STATE.connection_ids += 1
            self.connection_id = STATE.connection_ids
            if self.server.tls_context is not None:
                STATE.tls_connections += 1
        super().setup()

    def log_message(self, format, *args):
        pass

    def handle_one_request(self):
        if self.aborted:
            self.close_connection = True
            return
        super().handle_one_request()

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def read_body(self):
        digest = hashlib.sha256()
        kept = bytearray()
        total = 0

        def take(data):
            nonlocal total
            digest.update(data)
            if len(kept) < KEEP_BODY:
                kept.extend(data[:KEEP_BODY - len(kept)])
            total += len(data)

        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                remaining = size
                while remaining:
                    data = self.rfile.read(min(remaining, 1 << 20))
                    if not data:
                        raise ConnectionError("body cut short")
                    take(data)
                    remaining -= len(data)
                self.rfile.readline(3)
        else:
            remaining = int(self.headers.get("Content-Length", "0") or 0)
            while remaining:
                data = self.rfile.read(min(remaining, 1 << 20))
                if not data:
                    raise ConnectionError("body cut short")
                take(data)
                remaining -= len(data)
        return total, digest.hexdigest(), bytes(kept)

    def serve(self):
        length, sha, kept = self.read_body()
        record = {
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_length": length,
            "body_sha256": sha,
            "body_b64": base64.b64encode(kept).decode("ascii"),
            "connection": self.connection_id,
            "tls": self.server.tls_context is not None,
        }
        with STATE.lock:
            STATE.records.append(record)
        path = self.path.split("?", 1)[0]
        if "://" in path:
            path = "/" + path.split("://", 1)[1].partition("/")[2]
        reply = STATE.take_reply(self.command, path)
        if reply is None and STATE.handler is not None:
            reply = STATE.handler(record)
        if reply is None:
            reply = {"status": 404, "reason": "Not Found"}
        self.send_reply(reply)

    def send_reply(self, reply):
        if reply.get("hold_ms"):
            time.sleep(reply["hold_ms"] / 1000.0)
        for head in reply.get("interim", []):
            self.wfile.write(head.encode("latin-1"))
        if "raw" in reply or "raw_b64" in reply:
            data = base64.b64decode(reply["raw_b64"]) if "raw_b64" in reply else reply["raw"].encode("latin-1")
            self.send_bytes([memoryview(data)], reply)
        else:
            self.send_built(reply)
        close = reply.get("close")
        if close == "abort":
            self.abort()
        elif close == "clean":
            self.close_connection = True

    def send_built(self, reply):
        status = int(reply.get("status", 200))
        reason = reply.get("reason", "OK")
        head = "%s %d %s\r\n" % (reply.get("version", "HTTP/1.1"), status, reason)
        headers = list(reply.get("headers", []))
        data, count = reply_body(reply)
        chunk = reply.get("chunked")
        names = {name.lower() for name, _ in headers}
        if chunk:
            headers.append(["Transfer-Encoding", "chunked"])
        elif reply.get("content_length", True) and "content-length" not in names:
            headers.append(["Content-Length", str(count)])
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
        head += "\r\n"
        pieces = [memoryview(head.encode("latin-1"))]
        if self.command == "HEAD" and not reply.get("body_on_head"):
            self.send_bytes(pieces, reply)
            return
        body = pattern_pieces(count) if data is None else [memoryview(data)]
        if chunk:
            body = self.chunked(body, int(chunk), reply)
        self.send_bytes(pieces, reply)
        self.send_bytes(body, reply)

    def chunked(self, pieces, size, reply):
        ext = reply.get("chunk_ext", "").encode("latin-1")
        pending = bytearray()
        for piece in pieces:
            pending.extend(piece)
            while len(pending) >= size:
                yield memoryview(b"%x%s\r\n" % (size, ext) + bytes(pending[:size]) + b"\r\n")
                del pending[:size]
        if pending:
            yield memoryview(b"%x%s\r\n" % (len(pending), ext) + bytes(pending) + b"\r\n")
        tail = b"0%s\r\n" % ext
        for name, value in reply.get("trailers", []):
            tail += ("%s: %s\r\n" % (name, value)).encode("latin-1")
        yield memoryview(tail + b"\r\n")

    def send_bytes(self, pieces, reply):
        limit = reply.get("abort_after")
        for piece in pieces:
            if self.aborted:
                return
            if limit is not None:
                if self.sent_so_far() + len(piece) >= limit:
                    self.wfile.write(piece[:max(0, limit - self.sent_so_far())])
                    self.abort()
                    return
                self.bytes_sent = self.sent_so_far() + len(piece)
            self.wfile.write(piece)

    def sent_so_far(self):
        return getattr(self, "bytes_sent", 0)

    def abort(self):
        # A reset instead of the normal end of the stream (and no TLS close alert).
        if self.aborted:
            return
        self.aborted = True
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raw = socket.socket(fileno=self.connection.detach()) if isinstance(self.connection, ssl.SSLSocket) \
                else self.connection
            raw.close()
        except OSError:
            pass

    def finish(self):
        if self.aborted:
            return
        try:
            super().finish()
            # A TLS connection ends with its close alert, so the peer can tell the end
            # of the stream from a cut.
            if isinstance(self.connection, ssl.SSLSocket):
                self.connection.unwrap()
        except (OSError, ValueError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls_context):
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        sys.stderr.write("connection error: %r\n" % (sys.exc_info()[1],))

    def shutdown_request(self, request):
        try:
            request.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.close_request(request)


def load_handler(path):
    spec = importlib.util.spec_from_file_location("http_test_handler", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--handler")
    options = parser.parse_args()
    if options.handler:
        STATE.handler = load_handler(options.handler)

    servers = [Server(None)]
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        servers.append(Server(context))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {"plain": servers[0].server_address[1], "tls": servers[1].server_address[1] if options.cert else 0}
    print(json.dumps(ports), flush=True)

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        op = command.get("op")
        answer = {"ok": True}
        with STATE.lock:
            if op == "reply":
                STATE.replies.append(command)
            elif op == "requests":
                answer = {"requests": list(STATE.records)}
            elif op == "stats":
                answer = {"connections": STATE.connections, "tls_connections": STATE.tls_connections,
                          "requests": len(STATE.records)}
            elif op == "clear":
                STATE.records.clear()
                STATE.replies.clear()
                STATE.connections = STATE.tls_connections = 0
            elif op == "quit":
                print(json.dumps(answer), flush=True)
                break
            else:
                answer = {"ok": False, "error": "unknown op"}
        print(json.dumps(answer), flush=True)
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
