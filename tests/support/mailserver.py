# A real mail server for the mail test (Debian's python3-aiosmtpd): plain
# SMTP on port 25, STARTTLS required on 587, TLS from the first byte on 465,
# all on the address given, with the certificate given. It logs in "zentar"
# with the password "secret" only, and on 587 and 465 takes no mail without it. Every message is parsed with Python's own
# MIME reader and kept in the folder given: NNN.eml as received, NNN.subject,
# NNN.body, NNN.login (the user logged in as), and NNN.attachment.<name> for each attachment, decoded.
# More ports misbehave, for the time-outs: 2525 takes the message and never
# answers it, 2526 never says a word, 2527 greets with continuation lines for
# ever, 2528 greets at once and then takes the mail, waiting 3.3 s before each
# reply (under a time-out of 4 s; the four of them beyond three time-outs).
# Usage: mailserver.py ADDRESS CERT KEY FOLDER; prints "ready" when listening.
import asyncio
import email
import email.policy
import os
import socket
import socketserver
import ssl
import sys
import logging
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

address, cert, key, folder = sys.argv[1:5]
# Its notes on its own settings and deprecations are no finding of the test.
logging.getLogger("mail.log").setLevel(logging.ERROR)
warnings.filterwarnings("ignore")


class Keeper:
    async def handle_DATA(self, server, session, envelope):
        n = len([f for f in os.listdir(folder) if f.endswith(".eml")])
        stem = os.path.join(folder, "%03d" % n)
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        with open(stem + ".subject", "w", encoding="utf-8") as f:
            f.write(str(message["subject"]))
        body = message.get_body(preferencelist=("plain",))
        with open(stem + ".body", "w", encoding="utf-8") as f:
            f.write(body.get_content() if body is not None else "")
        for part in message.iter_attachments():
            with open(stem + ".attachment." + part.get_filename(), "wb") as f:
                f.write(part.get_payload(decode=True))
        with open(stem + ".login", "wb") as f:
            data = session.auth_data
            f.write(data.login if isinstance(data, LoginPassword) else b"")
        # Written last: the test takes the .eml as the sign that all is there.
        with open(stem + ".tmp", "wb") as f:
            f.write(envelope.content)
        os.rename(stem + ".tmp", stem + ".eml")
        return "250 Message accepted"


class Mute:
    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(3600)
        return "250 Too late"


class Chatter(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            while True:
                self.request.sendall(b"220-still getting ready\r\n")
                time.sleep(0.5)
        except OSError:
            pass


class Sluggard(socketserver.StreamRequestHandler):
    def say(self, text):
        time.sleep(3.3)
        self.wfile.write(text)

    def handle(self):
        try:
            self.wfile.write(b"220 slow but sure\r\n")
            for line in self.rfile:
                command = line[:4].upper()
                if command in (b"EHLO", b"HELO"):
                    self.wfile.write(b"250 slow\r\n")
                elif command == b"DATA":
                    self.say(b"354 go on\r\n")
                    for text in self.rfile:
                        if text == b".\r\n":
                            break
                    self.say(b"250 taken at last\r\n")
                elif command == b"QUIT":
                    self.say(b"221 bye\r\n")
                    return
                else:
                    self.say(b"250 fine\r\n")
        except OSError:
            pass


def authenticate(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b"zentar" and data.password == b"secret"
    return AuthResult(success=ok, handled=False, auth_data=data)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
common = dict(hostname=address, authenticator=authenticate)
servers = [
    Controller(Keeper(), port=25, auth_require_tls=False, **common),
    Controller(Keeper(), port=587, tls_context=context, require_starttls=True, auth_required=True, **common),
    # aiosmtpd does not count TLS from the first byte as TLS for AUTH.
    Controller(Keeper(), port=465, ssl_context=context, auth_require_tls=False, auth_required=True, **common),
    Controller(Mute(), port=2525, auth_require_tls=False, **common),
]
for s in servers:
    s.start()
# Listening, never accepting: the connection is made, the greeting never comes.
silent = socket.create_server((address, 2526))
socketserver.ThreadingTCPServer.daemon_threads = True
chatter = socketserver.ThreadingTCPServer((address, 2527), Chatter)
threading.Thread(target=chatter.serve_forever, daemon=True).start()
sluggard = socketserver.ThreadingTCPServer((address, 2528), Sluggard)
threading.Thread(target=sluggard.serve_forever, daemon=True).start()
print("ready", flush=True)
try:
    sys.stdin.read()  # until the test closes it
finally:
    for s in servers:
        s.stop()
