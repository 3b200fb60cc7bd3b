#!/usr/bin/python3
"""A local mail sink for `make run`: an SMTP server on loopback that keeps every letter as a file.

Usage: mail_sink.py DIRECTORY PORT

Each message is written to DIRECTORY as <time>-<n>.eml, exactly as received, with the envelope (sender and
recipients) in X-Envelope-* lines at the top, so a newcomer can open the letters the reminder run sent.
"""
import itertools
import pathlib
import sys
import time

from aiosmtpd.controller import Controller


class KeepAsFile:
    def __init__(self, directory: pathlib.Path):
        self.directory = directory
        self.counter = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        name = f"{time.strftime('%Y%m%d-%H%M%S')}-{next(self.counter):04d}.eml"
        head = f"X-Envelope-From: {envelope.mail_from}\r\n" + "".join(
            f"X-Envelope-To: {rcpt}\r\n" for rcpt in envelope.rcpt_tos)
        (self.directory / name).write_bytes(head.encode() + envelope.original_content)
        print(f"mail_sink: kept {name} for {', '.join(envelope.rcpt_tos)}", flush=True)
        return "250 Message accepted for delivery"


def main():
    directory = pathlib.Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    controller = Controller(KeepAsFile(directory), hostname="127.0.0.1", port=int(sys.argv[2]))
    controller.start()
    print(f"mail_sink: listening on 127.0.0.1:{sys.argv[2]}, keeping letters in {directory}", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
