#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the update-check tests.

Usage: https_test_server.py NAME=CERT:KEY [NAME=CERT:KEY ...]

It listens on two free loopback ports, one with TLS and one with plain HTTP
that answers the same way, and prints "PORTS <tls> <plain>" once ready. Each line
on standard input is a JSON object that sets how the following connections are
answered; the server acknowledges it with "OK". Keys:

  certificate  name of the certificate to present (default: the first)
  status       status code (default 200)
  body         body text (default empty)
  body_hex     body bytes as hexadecimal digits, in place of body (for
               bytes that are not UTF-8)
  length       send Content-Length (default true; otherwise the body ends
               when the connection closes)
  hang         read the request, then never answer
  echo         answer with the request line and header lines as the body
  redirect_to  a path: requests for any other path get "302 Found" with a
               Location on the same host and that path; that path itself
               gets the answer above

It ends when standard input closes.
"""

import json
import socket
import socketserver
import ssl
import sys
import threading

settings_lock = threading.Lock()
settings = {}
contexts = {}
first_certificate = None


def current_settings():
    with settings_lock:
        return dict(settings)


def pick_certificate(ssl_socket, server_name, initial_context):
    name = current_settings().get("certificate", first_certificate)
    ssl_socket.context = contexts[name]


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        self.request.settimeout(30)
        if self.server.tls:
            # The handshake runs here, on this connection's own thread, so a
            # client that gives up half-way never stalls the server.
            self.request = contexts[first_certificate].wrap_socket(self.request, server_side=True)
        super().setup()

    def handle(self):
        answer = current_settings()
        request_line = self.rfile.readline(65537)
        header_lines = []
        while True:
            line = self.rfile.readline(65537)
            if line in (b"\r\n", b"\n", b""):
                break
            header_lines.append(line)
        if answer.get("hang"):
            # Wait until the client gives up and closes.
            while self.rfile.read(1):
                pass
            return
        if answer.get("echo"):
            body = request_line + b"".join(header_lines)
        elif "body_hex" in answer:
            body = bytes.fromhex(answer["body_hex"])
        else:
            body = answer.get("body", "").encode("utf-8")
        status = int(answer.get("status", 200))
        head = ["HTTP/1.1 %d Test" % status, "Connection: close"]
        redirect_to = answer.get("redirect_to")
        parts = request_line.split()
        path = parts[1].decode("latin-1") if len(parts) > 1 else ""
        if redirect_to and path != redirect_to:
            head = ["HTTP/1.1 302 Found", "Connection: close",
                    "Location: https://orvandel.example" + redirect_to]
        if answer.get("length", True):
            head.append("Content-Length: %d" % len(body))
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
        self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Failed handshakes are what several tests are about; stay quiet.
        pass


def main():
    global first_certificate
    for argument in sys.argv[1:]:
        name, files = argument.split("=", 1)
        certificate, key = files.split(":", 1)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        context.sni_callback = pick_certificate
        contexts[name] = context
        if first_certificate is None:
            first_certificate = name

    servers = []
    for tls in (True, False):
        server = Server(("127.0.0.1", 0), Handler)
        server.tls = tls
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    print("PORTS %d %d" % (servers[0].server_address[1], servers[1].server_address[1]), flush=True)

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        with settings_lock:
            settings.clear()
            settings.update(json.loads(line))
        print("OK", flush=True)
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
