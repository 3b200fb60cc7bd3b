// ByteSink: somewhere bytes go as they are produced (an HTTP response, a mail body buffer, a file).
//
// Producers such as the template engine write through a ByteSink so that output streams to its
// destination instead of being assembled in memory first.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Write hands on `bytes`; an error means the destination took no more (the client went away, say).
  virtual Status Write(std::string_view bytes) = 0;
  // Buffer gives the string this sink collects everything into, when it does, so that a producer may
  // append to it in place instead of handing over copies; nullptr when the bytes go elsewhere.
  virtual std::string* Buffer() { return nullptr; }
};

// StringSink collects everything written into a string.
class StringSink final : public ByteSink {
 public:
  Status Write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }
  std::string* Buffer() override { return &out_; }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace platform
