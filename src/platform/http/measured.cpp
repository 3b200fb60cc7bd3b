#include "platform/http/measured.h"

#include <chrono>

namespace platform::http {
namespace {

// MeasuringWriter passes every call on to the server's writer, noting the status and the body's size.
class MeasuringWriter final : public ResponseWriter {
 public:
  explicit MeasuringWriter(ResponseWriter& inner) : inner_(inner) {}

  Headers& headers() override { return inner_.headers(); }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    inner_.WriteHeader(status);
  }
  Status Write(std::string_view bytes) override {
    Body(bytes.size());
    return inner_.Write(bytes);
  }
  Status WriteBody(std::string body) override {
    Body(body.size());
    return inner_.WriteBody(std::move(body));
  }
  Status WriteFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) override {
    Body(length);
    return inner_.WriteFile(std::move(file), offset, length);
  }

  // status is what the answer's status line says: 200 when the handler set none.
  int status() const { return status_ == 0 ? 200 : status_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void Body(std::uint64_t n) {
    if (status_ == 0) status_ = 200;
    bytes_ += n;
  }

  ResponseWriter& inner_;
  int status_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace

Handler Measured(RouteMetrics& route, Handler handler) {
  return [&route, handler = std::move(handler)](ResponseWriter& w, const Request& r) {
    const auto start = std::chrono::steady_clock::now();
    MeasuringWriter measuring(w);
    handler(measuring, r);
    route.seconds.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    route.ByStatus(measuring.status()).Add();
    route.body_bytes.Add(measuring.bytes());
  };
}

}  // namespace platform::http
