"""Reads message files with Python's own e-mail parser and prints one line per file:
name|From|To|Subject|content type|charset|defects|whether the Date parses|the Message-ID's domain|the body's
greeting line."""
import re
import sys
from email import policy
from email.parser import BytesParser

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    body = msg.get_content()
    greeting = next((line.strip() for line in body.splitlines() if "Dear" in line), "")
    dated = "dated" if msg["Date"] is not None and msg["Date"].datetime is not None else "undated"
    message_id = re.fullmatch(r"<[0-9a-f]{32}@([^>]+)>", msg["Message-ID"] or "")
    print("|".join([path.rsplit("/", 1)[-1], msg["From"], msg["To"], msg["Subject"], msg.get_content_type(),
                    msg.get_content_charset() or "", str(len(msg.defects)), dated,
                    message_id.group(1) if message_id else "no Message-ID", greeting]))
