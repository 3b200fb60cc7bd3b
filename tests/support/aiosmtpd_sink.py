"""An aiosmtpd server that keeps every message it accepts, for tests and benchmarks.

Usage: aiosmtpd_sink.py OUTDIR [--cert FILE --key FILE] [--user NAME --password SECRET]

It listens on an ephemeral port of 127.0.0.1 and prints that port on the first line of standard output.
Message N is stored as OUTDIR/N.from, N.options, N.rcpt, N.login (texts, one item per line) and N.data
(the bytes as received); N.done appears last. With a certificate it offers STARTTLS and requires it;
with a user it requires AUTH (PLAIN) for exactly that user and password.
"""
import argparse
import asyncio
import os
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        base = os.path.join(self.outdir, str(self.count))
        self.count += 1
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
        texts = {
            "from": envelope.mail_from,
            "options": "\n".join(envelope.mail_options),
            "rcpt": "\n".join(envelope.rcpt_tos),
            "login": login,
        }
        for suffix, text in texts.items():
            with open(f"{base}.{suffix}", "w", encoding="utf-8") as f:
                f.write(text)
        with open(f"{base}.data", "wb") as f:
            f.write(envelope.original_content)
        open(f"{base}.done", "w").close()
        return "250 OK"


def password_check(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        return AuthResult(success=ok, auth_data=auth_data if ok else None)
    return check


async def main():
    # aiosmtpd warns about its own deprecated session field; the noise is of no use in test logs.
    warnings.simplefilter("ignore", DeprecationWarning)
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    options = {"hostname": "sink.test", "enable_SMTPUTF8": True, "decode_data": False}
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        options.update(tls_context=context, require_starttls=True)
    if args.user is not None:
        options.update(authenticator=password_check(args.user, args.password), auth_required=True,
                       auth_require_tls=bool(args.cert))
    handler = Sink(args.outdir)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, **options), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
