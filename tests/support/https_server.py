#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the update tests.

Usage: https_server.py ROOT CERT KEY. Prints the port it listens on, then serves the routes of
ROOT/routes.json, read again for every request:
  {"/path": {"status": 200, "file": "name in ROOT" | "body": "text", "headers": {...},
             "length": announced Content-Length, "chunk": bytes per write, "delay_ms": pause
             between writes}}
Every request's path is appended to ROOT/requests.log. The server ends by itself when the
process that started it is gone or after two idle minutes.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

root, cert, key = sys.argv[1:4]
parent = os.getppid()
last_request = [time.monotonic()]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        last_request[0] = time.monotonic()
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        if "file" in route:
            with open(os.path.join(root, route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8", "surrogateescape")
            if "body_hex" in route:
                body = bytes.fromhex(route["body_hex"])
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = route.get("chunk", 65536)
        delay = route.get("delay_ms", 0) / 1000.0
        try:
            for i in range(0, len(body), chunk):
                self.wfile.write(body[i:i + chunk])
                self.wfile.flush()
                if delay:
                    time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True


def watchdog(server):
    while True:
        time.sleep(0.5)
        if os.getppid() != parent or time.monotonic() - last_request[0] > 120:
            server.shutdown()
            return


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=watchdog, args=(server,), daemon=True).start()
server.serve_forever()
