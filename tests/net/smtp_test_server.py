#!/usr/bin/env python3
"""SMTP server over implicit TLS on 127.0.0.1 for the e-mail tests (aiosmtpd).

Arguments: --cert FILE --key FILE --user NAME --password TEXT. It accepts AUTH LOGIN
for that one account (others get 535), prints {"port": P} once it listens, and then
answers commands from standard input, one JSON object per line:

  {"op": "messages"} -> {"messages": [{"sender", "recipients", "data", "session"}]}
  {"op": "commands"} -> {"commands": ["EHLO name", "MAIL FROM:<a>", ...]}
  {"op": "sessions"} -> {"sessions": n}
  {"op": "quit"}
"""

import argparse
import json
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

LOCK = threading.Lock()
MESSAGES = []
COMMANDS = []
SESSIONS = [0]


def record(line):
    with LOCK:
        COMMANDS.append(line)


class CountingSMTP(SMTP):
    def connection_made(self, transport):
        super().connection_made(transport)
        with LOCK:
            SESSIONS[0] += 1
            self.session.number = SESSIONS[0]

    async def smtp_AUTH(self, arg):
        record("AUTH " + arg)
        return await super().smtp_AUTH(arg)

    async def smtp_QUIT(self, arg):
        record("QUIT")
        return await super().smtp_QUIT(arg)


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        record("EHLO " + hostname)
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        record("MAIL FROM:<%s>" % address)
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        record("RCPT TO:<%s>" % address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        record("DATA")
        with LOCK:
            MESSAGES.append({
                "sender": envelope.mail_from,
                "recipients": list(envelope.rcpt_tos),
                "data": envelope.original_content.decode("utf-8", "replace"),
                "session": getattr(session, "number", 0),
            })
        return "250 Message accepted for delivery"


class TlsController(Controller):
    def __init__(self, user, password, **kwargs):
        self.user = user.encode()
        self.password = password.encode()
        super().__init__(Handler(), **kwargs)

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == self.user and auth_data.password == self.password)
        # Not handled: aiosmtpd answers a refusal with 535 itself.
        return AuthResult(success=ok, handled=False)

    def _trigger_server(self):
        # Bound to port 0: the start-up probe must use the port the system chose.
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()

    def factory(self):
        # Implicit TLS: the whole session is encrypted, so AUTH needs no STARTTLS.
        return CountingSMTP(self.handler, authenticator=self.authenticate, auth_require_tls=False,
                            hostname="smtp.test.invalid")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    options = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    controller = TlsController(options.user, options.password, hostname="127.0.0.1", port=0, ssl_context=context)
    controller.start()
    port = controller.port
    with LOCK:
        # The start-up probe was a session of its own.
        SESSIONS[0] = 0
        COMMANDS.clear()
    print(json.dumps({"port": port}), flush=True)

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        op = json.loads(line).get("op")
        with LOCK:
            if op == "messages":
                answer = {"messages": list(MESSAGES)}
            elif op == "commands":
                answer = {"commands": list(COMMANDS)}
            elif op == "sessions":
                answer = {"sessions": SESSIONS[0]}
            elif op == "quit":
                break
            else:
                answer = {"error": "unknown op"}
        print(json.dumps(answer), flush=True)
    controller.stop()


if __name__ == "__main__":
    main()
