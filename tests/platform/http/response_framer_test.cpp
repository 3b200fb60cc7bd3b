// Tests of the response framer on its own: the exact bytes of an answer for each way a handler can
// write one, without a socket in between.
#include "platform/http/response_framer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace platform::http {
namespace {

// Runs small handlers against a framer whose output is recorded as text, and compares whole
// answers byte for byte. Frame joins a Recorder to a new framer, calls the handler, then Finish,
// and returns what was sent and whether the connection may go on. Head builds the expected status
// line and fields around the fixed date, so that no answer depends on the clock. The table covers
// bodies given in memory, and the last test covers stretches of a file.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// Recorder keeps the framer's output as text, a file stretch shown as "<file OFFSET+LENGTH>".
class Recorder final : public FrameSink {
 public:
  // The string belongs to the caller and is emptied once it is recorded, so bytes already sent do
  // not go out again when the caller adds to it.
  Status SendBytes(std::string& bytes) override {
    out += bytes;
    bytes.clear();
    return {};
  }
  // The markers show that the body came through this call as one piece, apart from the bytes in
  // front of it, and was not merged into them.
  Status SendBody(std::string& bytes, std::string body) override {
    out += bytes + "<body>" + body + "</body>";
    bytes.clear();
    return {};
  }
  // The file itself is not read, so an expected answer needs only the offset and the length.
  Status SendFile(std::shared_ptr<const File>, std::uint64_t offset, std::uint64_t length) override {
    out += "<file " + std::to_string(offset) + "+" + std::to_string(length) + ">";
    return {};
  }
  // Takes the last bytes along with the verdict on the connection. Nothing is sent after it, so
  // the string is not cleared.
  void End(std::string& bytes, bool keep) override {
    out += bytes;
    ended = true;
    keep_alive = keep;
  }
  std::string out;
  bool ended = false;
  bool keep_alive = false;
};

struct Framed {
  std::string out;
  bool keep_alive;
};

// Finish has to follow the handler: a short body is still held back at that point, and its length
// is known only once no more can come. The check on `ended` shows that the framer did reach End.
Framed Frame(ExchangeFacts facts, const std::function<void(ResponseWriter&)>& handler) {
  Recorder sink;
  ResponseFramer framer(sink, facts, kDate);
  handler(framer);
  framer.Finish();
  EXPECT_TRUE(sink.ended);
  return {sink.out, sink.keep_alive};
}

// Date stands after the fields of each case, and the empty line closes the head. `fields` must
// bring its own line ends, which lets it be empty, as for the 204.
std::string Head(std::string_view status_line, std::string_view fields) {
  return std::string(status_line) + "\r\n" + std::string(fields) + "Date: " + std::string(kDate) + "\r\n\r\n";
}

TEST(ResponseFramerTest, FramesEachKindOfAnswer) {
  // One byte over what is held back, so a plain Write of it can no longer be counted first. That
  // makes 4097 bytes, which appears as 1001 in the hexadecimal chunk sizes below.
  const std::string big(ResponseFramer::kHoldBack + 1, 'x');
  struct Case {
    std::string name;
    ExchangeFacts facts;
    std::function<void(ResponseWriter&)> handler;
    std::string want;
    bool keep_alive;
  };
  const Case kCases[] = {
      {"short body: length counted, type sniffed",
       {},
       [](ResponseWriter& w) { (void)w.Write("<p>hi"); },
       Head("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\nContent-Length: 5\r\n") + "<p>hi",
       true},
      {"long body to HTTP/1.1: chunked",
       {},
       [&](ResponseWriter& w) {
         w.headers().Set("Content-Type", "text/plain");
         (void)w.Write(big);
         (void)w.Write("yz");
       },
       Head("HTTP/1.1 200 OK", "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n") + "1001\r\n" + big +
           "\r\n2\r\nyz\r\n0\r\n\r\n",
       true},
      {"long body to HTTP/1.0: ended by the close",
       {.version = 10},
       [&](ResponseWriter& w) {
         w.headers().Set("Content-Type", "text/plain");
         (void)w.Write(big);
       },
       Head("HTTP/1.1 200 OK", "Content-Type: text/plain\r\nConnection: close\r\n") + big,
       false},
      {"HTTP/1.0 keep-alive is answered in kind",
       {.version = 10},
       [](ResponseWriter& w) { (void)w.Write("a"); },
       Head("HTTP/1.1 200 OK",
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 1\r\nConnection: keep-alive\r\n") +
           "a",
       true},
      {"HEAD: the length of the body it would have had, no body",
       {.head = true},
       [](ResponseWriter& w) { (void)w.Write("hello"); },
       Head("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"),
       true},
      {"HEAD with a declared length keeps it",
       {.head = true},
       [](ResponseWriter& w) {
         w.headers().Set("Content-Type", "application/pdf");
         // Nothing is written against this length, but a HEAD answer has no body to fall short of
         // it, so the connection stays usable.
         w.headers().Set("Content-Length", "1000");
       },
       Head("HTTP/1.1 200 OK", "Content-Type: application/pdf\r\nContent-Length: 1000\r\n"),
       true},
      {"304: no length, no body",
       {},
       [](ResponseWriter& w) {
         // The framer drops this length although the handler set it, while Last-Modified goes
         // through.
         w.headers().Set("Content-Length", "10");
         w.headers().Set("Last-Modified", kDate);
         w.WriteHeader(304);
         EXPECT_FALSE(w.Write("body").has_value());
       },
       Head("HTTP/1.1 304 Not Modified", "Last-Modified: " + std::string(kDate) + "\r\n"),
       true},
      {"204: no length, no body",
       {},
       [](ResponseWriter& w) { w.WriteHeader(204); },
       Head("HTTP/1.1 204 No Content", ""),
       true},
      {"declared length not reached: the connection cannot go on",
       {},
       [](ResponseWriter& w) {
         w.headers().Set("Content-Type", "text/plain");
         w.headers().Set("Content-Length", "10");
         (void)w.Write("abc");
         // Three bytes are out and eight more would make 11 of 10, so this write is refused whole
         // and none of it is sent. The answer then ends seven bytes short. A client would take the
         // start of a next answer for the missing bytes, which is why keep_alive has to be false.
         EXPECT_FALSE(w.Write(std::string(8, 'd')).has_value());  // beyond the declared length
       },
       Head("HTTP/1.1 200 OK", "Content-Type: text/plain\r\nContent-Length: 10\r\n") + "abc",
       false},
      {"the handler's own Connection: close and framing fields",
       {},
       [](ResponseWriter& w) {
         w.headers().Set("Connection", "close");
         // Framing is decided by the framer alone: this value is left out and the four bytes go
         // out with a counted length.
         w.headers().Set("Transfer-Encoding", "gzip");
         // The carriage return and the line feed each become a space, so the rest of the value
         // cannot begin a field of its own.
         w.headers().Set("X-Split", "a\r\nInjected: yes");
         // A field name cannot hold a space, so this field is left out altogether.
         w.headers().Set("Bad Name", "v");
         w.WriteHeader(404);
         (void)w.Write("gone");
       },
       Head("HTTP/1.1 404 Not Found",
            "X-Split: a  Injected: yes\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\nConnection: "
            "close\r\n") +
           "gone",
       false},
      {"a long body handed over whole: its length counted, sent after the head uncopied",
       {},
       [&](ResponseWriter& w) {
         // The body is complete in one call, so it needs no chunks although it is longer than what
         // is held back: 3 + 4097 = 4100 bytes.
         EXPECT_TRUE(w.WriteBody("<p>" + big).has_value());
         EXPECT_FALSE(w.Write("more").has_value());  // the body is complete
       },
       Head("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\nContent-Length: 4100\r\n") + "<body><p>" +
           big + "</body>",
       true},
      {"a body handed over whole joins what was held back",
       {},
       [&](ResponseWriter& w) {
         (void)w.Write("<p>");
         (void)w.WriteBody(big);
       },
       Head("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\nContent-Length: 4100\r\n") + "<body><p>" +
           big + "</body>",
       true},
      {"a body handed over whole after chunks went out is one more chunk",
       {},
       [&](ResponseWriter& w) {
         // The first write is too long to hold back, so the head has already promised chunks when
         // WriteBody is called, and a length can no longer be stated.
         w.headers().Set("Content-Type", "text/plain");
         (void)w.Write(big);
         (void)w.WriteBody(big);
       },
       Head("HTTP/1.1 200 OK", "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n") + "1001\r\n" + big +
           "\r\n1001\r\n<body>" + big + "</body>\r\n0\r\n\r\n",
       true},
      {"HEAD with a body handed over whole: its length, no body",
       {.head = true},
       [&](ResponseWriter& w) { (void)w.WriteBody(big); },
       Head("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 4097\r\n"),
       true},
      {"a status without a standard phrase has an empty one",
       {},
       [](ResponseWriter& w) { w.WriteHeader(799); },
       Head("HTTP/1.1 799 ", "Content-Length: 0\r\n"),
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Framed got = Frame(c.facts, c.handler);
    EXPECT_EQ(got.out, c.want);
    EXPECT_EQ(got.keep_alive, c.keep_alive);
  }
}

TEST(ResponseFramerTest, FilesAreCopiedWhenShortAndSentAsPiecesWhenLong) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumo_framer_" + std::to_string(::getpid()));
  // Long enough for the longest stretch served below, which ends at 3 + kFlushAt + 1, six bytes
  // before the end of the file.
  std::ofstream(path, std::ios::binary) << std::string(ResponseFramer::kFlushAt + 10, 'f');
  auto file = File::Open(path.string());
  ASSERT_TRUE(file.has_value());
  // `chunked` merely leaves the length undeclared. The one call that sets it serves five bytes,
  // which the framer can still count, so no chunks appear.
  const auto serve = [&](std::uint64_t length, bool chunked) {
    return Frame({},
                 [&](ResponseWriter& w) {
                   w.headers().Set("Content-Type", "application/octet-stream");
                   if (!chunked) w.headers().Set("Content-Length", std::to_string(length));
                   (void)w.WriteFile(*file, 3, length);
                 })
        .out;
  };
  const std::string type = "Content-Type: application/octet-stream\r\n";
  // Five bytes are read from the file and go out together with the head, with no file piece.
  EXPECT_EQ(serve(5, false), Head("HTTP/1.1 200 OK", type + "Content-Length: 5\r\n") + "fffff");
  // The expected 16385 is kFlushAt + 1. A stretch this long reaches the sink as a piece of the
  // file that starts at offset 3.
  EXPECT_EQ(serve(ResponseFramer::kFlushAt + 1, false),
            Head("HTTP/1.1 200 OK", type + "Content-Length: 16385\r\n") + "<file 3+16385>");
  // Without a declared length a short file is held back like any body and counted.
  EXPECT_EQ(serve(5, true), Head("HTTP/1.1 200 OK", type + "Content-Length: 5\r\n") + "fffff");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform::http
