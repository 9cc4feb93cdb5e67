"""A real SMTP server on loopback for the e-mail tests (aiosmtpd).

Prints the port it listens on (an ephemeral one), then serves until stdin
closes or it is killed. Every login attempt is a line of --dir/logins.txt.
Every message is stored in --dir as N.eml (as it
arrived), N.json (envelope, login and decoded headers) and N.parts/ (the text
body as body.txt and each attachment under its file name). Files are renamed
into place before the server answers 250, so they are there when the client's
send returns.
"""
import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

logging.disable(logging.CRITICAL)

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--implicit", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--drop-at-data", action="store_true")
parser.add_argument("--raw-only", action="store_true", help="store the message, parse nothing")
parser.add_argument("--silent", action="store_true", help="accept connections, never answer")
parser.add_argument("--refuse-data", metavar="REPLY", help="answer the end of DATA with REPLY, store nothing")
parser.add_argument("--refuse-rcpt", nargs=2, metavar=("ADDRESS", "REPLY"), help="answer RCPT of ADDRESS with REPLY")
args = parser.parse_args()


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if args.refuse_rcpt and address.lower() == args.refuse_rcpt[0].lower():
            return args.refuse_rcpt[1]
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if args.refuse_data:
            return args.refuse_data
        n = self.count
        self.count += 1
        raw = envelope.content
        if args.raw_only:
            write_atomic(os.path.join(args.dir, "%d.eml" % n), raw)
            info = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}
            write_atomic(os.path.join(args.dir, "%d.json" % n), json.dumps(info).encode())
            return "250 OK"
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        parts = os.path.join(args.dir, "%d.parts" % n)
        os.makedirs(parts, exist_ok=True)
        attachments = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            if name:
                attachments.append(name)
                write_atomic(os.path.join(parts, os.path.basename(name)), part.get_payload(decode=True))
            elif part.get_content_type() == "text/plain":
                write_atomic(os.path.join(parts, "body.txt"), part.get_content().encode("utf-8"))
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            "tls": session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None,
            "from": str(msg["From"]),
            "to": str(msg["To"]),
            "subject": str(msg["Subject"]),
            "date": str(msg["Date"]),
            "message_id": str(msg["Message-ID"]),
            "header_names": list(msg.keys()),
            "attachments": attachments,
        }
        write_atomic(os.path.join(args.dir, "%d.eml" % n), raw)
        write_atomic(os.path.join(args.dir, "%d.json" % n), json.dumps(info).encode())
        return "250 OK"


class DroppingSMTP(SMTP):
    async def smtp_DATA(self, arg):
        self.transport.abort()


class Silent(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport


def authenticator(server, session, envelope, mechanism, auth_data):
    # Every login that reached the server, whether it was right or not.
    with open(os.path.join(args.dir, "logins.txt"), "a") as f:
        tls = session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None
        f.write("%s tls=%s\n" % (mechanism, tls))
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    # handled=False: the server answers 535 itself.
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


def context(pair):
    if not pair:
        return None
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(pair[0], pair[1])
    return ctx


async def main():
    handler = Handler()
    starttls = context(args.starttls)
    implicit = context(args.implicit)
    cls = DroppingSMTP if args.drop_at_data else SMTP

    def factory():
        return cls(handler,
                   hostname="localhost",
                   data_size_limit=256 * 1024 * 1024,
                   tls_context=starttls,
                   require_starttls=starttls is not None,
                   authenticator=authenticator if args.user else None,
                   auth_required=bool(args.user),
                   auth_require_tls=False)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(Silent if args.silent else factory, host="127.0.0.1", port=0, ssl=implicit)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
