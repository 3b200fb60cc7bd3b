#!/usr/bin/env python3
"""Sends a fixed list of raw requests to two static_server binaries and diffs their raw answers.

  bench/static_vs_nginx/same_answers.py OLD_BINARY NEW_BINARY

Both serve the same generated trees (static/, webroot/pdf/) with fixed modification times. Every case is
sent on a fresh connection whose sending half is then closed, and the answer is read to the close. The Date
field and the random boundary of a multipart answer are masked; everything else must match byte for byte.
Exits 1 and shows the first lines that differ when any answer does.
"""
import difflib
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

MODIFIED = 1_700_000_000  # Tue, 14 Nov 2023 22:13:20 GMT
AT = "Tue, 14 Nov 2023 22:13:20 GMT"
BEFORE = "Tue, 14 Nov 2023 22:13:19 GMT"
AFTER = "Tue, 14 Nov 2023 22:13:21 GMT"


def make_tree(root):
    files = {
        "static/1k.bin": bytes(i * 7 % 256 for i in range(1024)),
        "static/1m.bin": bytes(i * 13 % 251 for i in range(1 << 20)),
        "static/css/app.css": b"body{color:red}\n",
        "static/img/logo.png": b"\x89PNG\r\n\x1a\n" + b"rest of it",
        "static/noext": b"<html><body>guess</body></html>",
        "static/plain": b"just words, nothing else\n",
        "static/empty.txt": b"",
        "static/digits.txt": b"0123456789",
        "static/a b.txt": b"spaced",
        "static/c:d": b"colon",
        "static/<b&i>.txt": b"markup",
        "static/site/index.html": b"<p>index</p>",
        "static/list/one.txt": b"1",
        "static/list/two.txt": b"2",
        "static/epoch.txt": b"from 1970",
        "webroot/pdf/letter.pdf": b"%PDF-1.4\n" + b"x" * 3000,
    }
    for name, content in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (MODIFIED, 0 if name == "static/epoch.txt" else MODIFIED))
    os.makedirs(os.path.join(root, "static/list/sub"), exist_ok=True)
    for d in ["static/list/sub", "static/list", "static/site", "static/css", "static/img", "static"]:
        os.utime(os.path.join(root, d), (MODIFIED, MODIFIED))


def get(target, *fields, method="GET", version="1.1"):
    head = f"{method} {target} HTTP/{version}\r\nHost: x\r\n"
    for field in fields:
        head += field + "\r\n"
    return (head + "\r\n").encode()


def cases():
    out = []
    for f in ["1k.bin", "1m.bin", "css/app.css", "img/logo.png", "noext", "plain", "empty.txt", "digits.txt",
              "a%20b.txt", "c:d", "%3Cb&i%3E.txt", "epoch.txt"]:
        out.append(get("/go/static/" + f))
        out.append(get("/go/static/" + f, method="HEAD"))
    out.append(get("/go/pdf/letter.pdf"))
    for m in ["POST", "PUT", "DELETE", "OPTIONS", "BREW"]:
        out.append(get("/go/static/digits.txt", method=m))
    for r in ["bytes=0-0", "bytes=2-4", "bytes=-3", "bytes=7-", "bytes=0-", "bytes=-20", "bytes=9-100",
              "bytes=0-1,8-", "bytes=0-5,3-8", "bytes=0-1,-1", "bytes=0-0,2-2,4-4,6-6,8-8", "bytes=10-20",
              "bytes=10-", "bytes=5-2", "bytes=a-b", "items=0-1", "bytes=", "bytes=-0", "bytes= 1 - 2 ",
              "bytes=0-1,,3-4", "bytes=1-2,10-20"]:
        out.append(get("/go/static/digits.txt", "Range: " + r))
    out.append(get("/go/static/digits.txt", "Range: bytes=1-2", method="HEAD"))
    out.append(get("/go/static/digits.txt", "Range: bytes=1-2,4-5", method="HEAD"))
    out.append(get("/go/static/digits.txt", "Range: bytes=1-2", method="POST"))
    out.append(get("/go/static/1m.bin", "Range: bytes=1000-500000"))
    out.append(get("/go/static/1m.bin", "Range: bytes=0-10,500000-600000,-5"))
    out.append(get("/go/static/empty.txt", "Range: bytes=0-1"))
    for v in [AT, BEFORE, AFTER, '"etag"', "garbage"]:
        out.append(get("/go/static/digits.txt", "Range: bytes=7-", "If-Range: " + v))
    out.append(get("/go/static/epoch.txt", "Range: bytes=1-", "If-Range: Thu, 01 Jan 1970 00:00:00 GMT"))
    for field, values in [("If-Modified-Since", [AT, BEFORE, AFTER, "not a date", "Tuesday, 14-Nov-23 22:13:20 GMT"]),
                          ("If-Unmodified-Since", [AT, BEFORE, AFTER, "junk"]),
                          ("If-None-Match", ["*", '"abc"', '"a", *', " * ", "W/\"x\""]),
                          ("If-Match", ["*", '"abc"', '"a",*'])]:
        for v in values:
            for m in ["GET", "HEAD", "POST"]:
                out.append(get("/go/static/digits.txt", f"{field}: {v}", method=m))
    out.append(get("/go/static/digits.txt", 'If-None-Match: "x"', "If-Modified-Since: " + AT))
    out.append(get("/go/static/digits.txt", "If-None-Match: a", "If-None-Match: *"))
    out.append(get("/go/static/digits.txt", "If-Match: *", "If-Unmodified-Since: " + BEFORE))
    out.append(get("/go/static/epoch.txt", "If-Modified-Since: " + AT))
    out.append(get("/go/static/digits.txt", "If-Modified-Since: " + AT, "Range: bytes=0-1"))
    out.append(get("/go/static/list/", "If-Modified-Since: " + AT))
    for t in ["/go/static/", "/go/static", "/go/static/list", "/go/static/list/", "/go/static/list/?q=1",
              "/go/static/list?q=1", "/go/static/site/", "/go/static/site", "/go/static/site/index.html",
              "/go/static/site/index.html?x=y", "/go/static/index.html", "/go/static/digits.txt/",
              "/go/static/digits.txt/?a", "/go/static/../static/digits.txt", "/go/static/./digits.txt",
              "/go/static//digits.txt", "/go/static/list/../digits.txt", "/go/static/%2e%2e/static/digits.txt",
              "/go/static/%2E%2E%2Fsecret", "/go/static/..%2f..%2fetc%2fpasswd", "/go/static/digits%2etxt",
              "/go/%73tatic/digits.txt", "/go/static/missing", "/go/static/missing/", "/go/static/css/missing.css",
              "/go/static/digits.txt%00.png", "/go/static/%zz", "/go/static/a b.txt", "/go/static/a+b.txt",
              "/go/static/c%3Ad", "/go/static/list/sub", "/go/pdf/", "/go/pdf/missing.pdf", "/go/pdf",
              "http://other.example/go/static/digits.txt", "http://other.example/go/static/list?z",
              "/go/static/digits.txt?x=1&y=2", "/go/static/digits.txt#frag", "*", "/go/nothing", "/"]:
        out.append(get(t))
    out.append(get("/go/static/digits.txt", version="1.0"))
    out.append(get("/go/static/digits.txt", "Connection: keep-alive", version="1.0"))
    out.append(get("/go/static/list/", version="1.0"))
    out.append(get("/go/static/digits.txt", "Connection: close"))
    out.append(get("/go/static/digits.txt", "Connection: keep-alive, close"))
    out.append(b"".join([get("/go/static/digits.txt"), get("/go/static/1k.bin", method="HEAD"),
                         get("/go/static/list/"), get("/go/static/digits.txt", "Range: bytes=0-1,3-4"),
                         get("/go/static/missing"), get("/go/static/1m.bin"), get("/go/static/digits.txt")]))
    out.append(get("/go/static/digits.txt", "Range: bytes=1-1", "Connection: keep-alive", version="1.0") +
               get("/go/static/digits.txt", version="1.0"))
    out.append(b"POST /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" +
               get("/go/static/digits.txt"))
    out.append(b"POST /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"5\r\nhello\r\n0\r\n\r\n" + get("/go/static/digits.txt"))
    out.append(b"POST /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc")
    out.append(b"POST /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nBad Field: y\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\n Folded: y\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\nHost: x\n\n")
    out.append(b"GET /go/static/digits.txt HTTP/2.0\r\nHost: x\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\n\r\n")
    out.append(b"GET  /go/static/digits.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    out.append(b"G@T /go/static/digits.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    out.append(b"GET /go/static/digits.txt\r\n\r\n")
    out.append(b"\r\n\r\nGET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nhOsT: x\r\nrAnGe: bytes=0-2\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nRange:bytes=0-2\r\nIf-Range:\t" +
               AT.encode() + b"\t\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-2\r\nRange: bytes=4-5\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: " + AT.encode() +
               b"\r\nIf-Modified-Since: junk\r\n\r\n")
    out.append(b"GET /go/static/digits.txt HTTP/1.1\r\nHost: x\r\nX: \xff\xfe\r\n\r\n")
    return out


def start(binary, root, port):
    proc = subprocess.Popen([binary, str(port), "2", "2"], cwd=root, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return proc
        except OSError:
            time.sleep(0.1)
    proc.kill()
    sys.exit(f"{binary} did not start")


def exchange(port, request):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(5)
    got = b""
    try:
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass  # the server refused the request before taking all of it; its answer is still there to read
    try:
        while chunk := s.recv(1 << 16):
            got += chunk
    except (socket.timeout, ConnectionResetError) as e:
        got += f"\n[{type(e).__name__}]".encode()
    s.close()
    return got


def masked(answer):
    answer = re.sub(rb"\r\nDate: [^\r]*\r\n", b"\r\nDate: *\r\n", answer)
    for boundary in set(re.findall(rb"boundary=([0-9a-f]{32})", answer)):
        answer = answer.replace(boundary, b"BOUNDARY")
    return answer


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        servers = []
        try:
            servers.append(start(old, root, 18191))
            servers.append(start(new, root, 18192))
            requests = cases()
            differ = 0
            for request in requests:
                a, b = masked(exchange(18191, request)), masked(exchange(18192, request))
                if a == b:
                    continue
                differ += 1
                print(f"--- differs: {request[:120]!r}")
                lines = difflib.unified_diff(a.decode("latin-1").splitlines(), b.decode("latin-1").splitlines(),
                                             "old", "new", lineterm="", n=1)
                print("\n".join(list(lines)[:30]))
            print(f"{len(requests)} cases, {differ} differ")
            return 1 if differ else 0
        finally:
            for s in servers:
                s.kill()


if __name__ == "__main__":
    sys.exit(main())
