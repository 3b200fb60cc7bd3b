// Fuzz target: raw request bytes through header parsing, the server's own request checks, target
// splitting, path clean-up, the route table and the file trees, checking that clean-up is sound and that
// no request touches anything outside the two trees.
//
// The working directory is a scratch tree holding "static/", "webroot/pdf/" and, next to them, files
// whose content must never appear in an answer. The kernel reports every opening of a file or directory
// in the scratch root and in webroot/ (inotify): the only ones a request may cause are of the trees
// themselves, so any other is a finding even when nothing of it reaches the answer.
#include <sys/inotify.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lumo/server/routes.h"
#include "platform/http/path.h"
#include "platform/http/request.h"
#include "platform/http/request_builder.h"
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

void Check(bool condition) {
  if (!condition) std::abort();
}

// ScratchTree is the working directory the router serves from, watched for openings outside the trees.
class ScratchTree {
 public:
  ScratchTree() : dir_(std::filesystem::temp_directory_path() / ("lumo_http_fuzz_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_ / "static/css");
    std::filesystem::create_directories(dir_ / "webroot/pdf");
    std::ofstream(dir_ / "static/app.js") << "app";
    std::ofstream(dir_ / "webroot/pdf/a.pdf") << "%PDF-1.4";
    std::ofstream(dir_ / "secret.txt") << kSecret;
    std::ofstream(dir_ / "webroot/secret.txt") << kSecret;
    std::filesystem::current_path(dir_);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    root_watch_ = ::inotify_add_watch(inotify_, dir_.c_str(), IN_OPEN);
    webroot_watch_ = ::inotify_add_watch(inotify_, (dir_ / "webroot").c_str(), IN_OPEN);
    Check(inotify_ >= 0 && root_watch_ >= 0 && webroot_watch_ >= 0);
  }
  ~ScratchTree() { std::filesystem::remove_all(dir_); }

  // CheckOpenings aborts when anything but "static" in the root or "pdf" in webroot/ was opened since the
  // last call.
  void CheckOpenings() const {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
        const std::string_view allowed = event->wd == root_watch_ ? "static" : "pdf";
        if (name != allowed) {
          std::fprintf(stderr, "http_fuzz: a request opened %s in %s\n", std::string(name).c_str(),
                       event->wd == root_watch_ ? "the scratch root" : "webroot/");
          std::abort();
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  std::filesystem::path dir_;
  int inotify_ = -1;
  int root_watch_ = -1;
  int webroot_watch_ = -1;
};

const ScratchTree& Tree() {
  static const ScratchTree tree;
  return tree;
}

const platform::http::Handler& Router() {
  static const platform::http::Handler router = [] {
    (void)Tree();
    static lumo::server::HttpMetrics metrics;
    return lumo::server::BuildRouter([](platform::http::ResponseWriter& w, const Request&) { (void)w.Write("q"); },
                                     metrics)
        .handler;
  }();
  return router;
}

void CheckCleanPath(std::string_view path) {
  const std::string clean = platform::http::CleanPath(path);
  Check(clean.starts_with('/'));
  Check(clean.find("//") == std::string::npos);
  Check(clean.find("/../") == std::string::npos && !clean.ends_with("/.."));
  Check(clean.find("/./") == std::string::npos && !clean.ends_with("/."));
  Check(platform::http::CleanPath(clean) == clean);
  Check(platform::http::IsCleanPath(clean));
  Check(platform::http::IsCleanPath(path) == (clean == path));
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
  platform::Result<Request> req = platform::http::BuildRequest(parser.get(), platform::Context::Background());
  if (!req) return 0;
  (void)req->BasicAuth();
  CheckCleanPath(req->path());

  RecordingWriter w;
  Router()(w, *req);
  Check(w.status() >= 200 && w.status() <= 599);
  Check(w.body().find(kSecret) == std::string::npos);
  Tree().CheckOpenings();
  return 0;
}
