// Fuzz target: raw request bytes through header parsing, target splitting, path clean-up, the route
// table and the file trees, checking that clean-up is sound and no answer leaks a file outside its tree.
//
// The working directory is a scratch tree holding "static/", "webroot/pdf/" and, next to them, a file
// whose content must never appear in an answer.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "lumo/server/routes.h"
#include "platform/http/path.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace {

namespace bhttp = boost::beast::http;
using platform::http::Headers;
using platform::http::Request;

constexpr std::string_view kSecret = "never-served-secret";

class RecordingWriter final : public platform::http::ResponseWriter {
 public:
  Headers& headers() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  platform::Status Write(std::string_view bytes) override {
    WriteHeader(200);
    body_.append(bytes);
    return {};
  }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
};

const platform::http::Handler& Router() {
  static const platform::http::Handler router = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumo_http_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "static/css");
    std::filesystem::create_directories(dir / "webroot/pdf");
    std::ofstream(dir / "static/app.js") << "app";
    std::ofstream(dir / "webroot/pdf/a.pdf") << "%PDF-1.4";
    std::ofstream(dir / "secret.txt") << kSecret;
    std::ofstream(dir / "webroot/secret.txt") << kSecret;
    std::filesystem::current_path(dir);
    return lumo::server::BuildRouter([](platform::http::ResponseWriter& w, const Request&) { (void)w.Write("q"); });
  }();
  return router;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckCleanPath(std::string_view path) {
  const std::string clean = platform::http::CleanPath(path);
  Check(clean.starts_with('/'));
  Check(clean.find("//") == std::string::npos);
  Check(clean.find("/../") == std::string::npos && !clean.ends_with("/.."));
  Check(clean.find("/./") == std::string::npos && !clean.ends_with("/."));
  Check(platform::http::CleanPath(clean) == clean);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckCleanPath(input);

  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& msg = parser.get();
  Headers headers;
  for (const auto& field : msg) headers.Add(field.name_string(), field.value());
  platform::Result<Request> req = Request::Make(std::string(msg.method_string()), std::string(msg.target()),
                                                std::move(headers), platform::Context::Background());
  if (!req) return 0;
  (void)req->BasicAuth();
  CheckCleanPath(req->path());

  RecordingWriter w;
  Router()(w, *req);
  Check(w.status() >= 200 && w.status() <= 599);
  Check(w.body().find(kSecret) == std::string::npos);
  return 0;
}
