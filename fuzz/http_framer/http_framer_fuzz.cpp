// Fuzz target: the response framer driven by arbitrary handler behaviour (status, declared length,
// fields, writes of bytes and of file stretches, bodies handed over whole, HEAD, HTTP/1.0), its output read back by an
// independent HTTP parser. Checks that every answer parses, carries exactly the body the handler managed to write, and
// that the connection is only kept alive when the client can tell where the answer ends.
//
// Input: byte 0 holds flags, byte 1 picks the status, byte 2 the declared length; then one operation per
// byte pair (kind, size). Operations stop once the sizes they name pass kMaxBody: well past the hold-back
// and flush sizes, that is all the framer's states, and it keeps each input's work small.
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/http/response_framer.h"

namespace {

namespace bhttp = boost::beast::http;
using platform::Status;
using platform::http::File;

using platform::http::ResponseFramer;

constexpr std::size_t kFileSize = 40000;
// A size byte counts single bytes, or steps of kStep, the largest of which passes the flush size.
constexpr std::size_t kStep = 67;
static_assert(255 * kStep > ResponseFramer::kFlushAt);
constexpr std::size_t kMaxBody = 2 * ResponseFramer::kFlushAt;

// FileContent is what the test file holds, kept in memory so the checks need not read it back.
const std::string& FileContent() {
  static const std::string content = [] {
    std::string s(kFileSize, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
  return content;
}

std::shared_ptr<const File> TestFile() {
  static const std::shared_ptr<const File> file = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lumo_framer_fuzz_" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << FileContent();
    auto opened = File::Open(path.string());
    std::filesystem::remove(path);
    return opened ? *opened : nullptr;
  }();
  return file;
}

// Wire collects what would go on the wire, file stretches as the file holds them.
class Wire final : public platform::http::FrameSink {
 public:
  Status SendBytes(std::string& bytes) override {
    out.append(bytes);
    bytes.clear();
    return {};
  }
  Status SendBody(std::string& bytes, std::string body) override {
    out.append(bytes).append(body);
    bytes.clear();
    return {};
  }
  Status SendFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) override {
    if (file != TestFile()) std::abort();
    out.append(FileContent(), offset, length);
    return {};
  }
  void End(std::string& bytes, bool keep) override {
    out.append(bytes);
    ++ends;
    keep_alive = keep;
  }
  std::string out;
  int ends = 0;
  bool keep_alive = false;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !TestFile()) return 0;
  const std::uint8_t flags = data[0];
  constexpr int kStatuses[] = {200, 204, 206, 304, 404, 500, 101, 0};
  const int status = kStatuses[data[1] % 8];
  const platform::http::ExchangeFacts facts{
      .head = (flags & 1) != 0, .version = (flags & 2) != 0 ? 10 : 11, .keep_alive = (flags & 4) != 0};

  Wire wire;
  ResponseFramer framer(wire, facts, "Sun, 06 Nov 1994 08:49:37 GMT");
  if (flags & 8) framer.headers().Set("Content-Type", "text/plain");
  if (flags & 16) framer.headers().Set("Content-Length", std::to_string(data[2] * 97));
  if (flags & 32) framer.headers().Set("Connection", "close");
  if (flags & 64) framer.headers().Set("X-Odd", "a\r\nb");
  if (status != 0) framer.WriteHeader(status);

  std::string body;           // what the handler wrote successfully
  int fixed_status = status;  // the first WriteHeader or write fixes the status
  std::size_t asked = 0;      // the sizes the operations named so far
  for (std::size_t i = 3; i + 1 < size && asked <= kMaxBody; i += 2) {
    const std::size_t n = static_cast<std::size_t>(data[i + 1]) * (data[i] & 0x80 ? kStep : 1);
    asked += n;
    const int kind = data[i] % 3;
    if (fixed_status == 0) fixed_status = kind == 2 ? 404 : 200;
    switch (kind) {
      case 0: {
        // With flag 128 the bytes are handed over whole, and every later write must fail.
        const std::string bytes(n, static_cast<char>('A' + i % 26));
        if (flags & 128 ? framer.WriteBody(bytes) : framer.Write(bytes)) body += bytes;
        break;
      }
      case 1: {
        const std::uint64_t offset = data[i] % 7;
        const std::uint64_t length = std::min<std::uint64_t>(n, kFileSize - offset);
        if (framer.WriteFile(TestFile(), offset, length)) {
          body.append(FileContent(), offset, length);
        }
        break;
      }
      default:
        framer.WriteHeader(404);  // the status unless an earlier call fixed it
    }
  }
  framer.Finish();
  Check(wire.ends == 1);

  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 << 20);
  parser.eager(true);
  int sent_status = fixed_status;
  if (fixed_status == 0) sent_status = 200;    // fixed by Finish
  if (fixed_status == 101) sent_status = 500;  // not an answer a handler may give
  const bool bodyless = facts.head || sent_status == 204 || sent_status == 304;
  parser.skip(bodyless);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (used < wire.out.size() && !ec && !parser.is_done()) {
    used += parser.put(boost::asio::buffer(wire.out.data() + used, wire.out.size() - used), ec);
    if (ec == bhttp::error::need_more) ec = {};
  }
  if (!parser.is_done() && !ec) parser.put_eof(ec);
  Check(wire.keep_alive ? facts.keep_alive && !(flags & 32) : true);
  // A cut-short answer (the declared length not reached) is only allowed when the connection ends.
  if (!wire.keep_alive && (ec || !parser.is_done())) return 0;
  Check(!ec && parser.is_done());
  Check(used == wire.out.size());  // nothing after the answer
  const auto& msg = parser.get();
  Check(msg.result_int() == static_cast<unsigned>(sent_status));
  Check(msg.find("X-Odd") == msg.end() || msg["X-Odd"] == "a  b");
  if (!bodyless) Check(msg.body() == body);
  // The head tells the client what the connection does next.
  Check(msg.keep_alive() == wire.keep_alive);
  return 0;
}
