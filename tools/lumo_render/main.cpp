// lumo-render: previews templates with sample data, the way the service would render them.
//
//   lumo-render [-n NAME] [-d DATA.json] FILE.html...
//
// The files are parsed in order into one set named after the first file, with the page function map
// installed; the template NAME (default: the first file's base name) is executed with the JSON data of
// DATA.json (default, or "-": standard input) and written to standard output. Errors go to standard
// error with exit status 1; a wrong command line gives status 2.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lumo/templates/functions.h"
#include "platform/base/byte_sink.h"
#include "platform/html_template/template.h"
#include "tools/lumo_render/json_value.h"

namespace {

constexpr char kUsage[] =
    "usage: lumo-render [-n NAME] [-d DATA.json] FILE.html...\n"
    "  -n, --name NAME   template to execute (default: the first file's base name)\n"
    "  -d, --data FILE   JSON data for the template (default or \"-\": standard input)\n";

// StdoutSink streams the output as it is produced, as the service streams into a response.
class StdoutSink final : public platform::ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      return platform::Fail("write standard output: short write");
    }
    return {};
  }
};

platform::Result<std::string> ReadData(const std::string& path) {
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return platform::Fail("open " + path + ": " + reason);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Report(const platform::Error& err) {
  std::cerr << "lumo-render: " << err.message() << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::string data_path = "-";
  static const option kOptions[] = {
      {"name", required_argument, nullptr, 'n'},
      {"data", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "n:d:h", kOptions, nullptr)) != -1;) {
    switch (opt) {
      case 'n':
        name = optarg;
        break;
      case 'd':
        data_path = optarg;
        break;
      case 'h':
        std::cout << kUsage;
        return 0;
      default:
        std::cerr << kUsage;
        return 2;
    }
  }
  const std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  platform::html_template::Set set(BaseName(files.front()));
  set.AddFuncs(lumo::templates::PageFunctions(platform::SystemClock::Instance()));
  for (const std::string& file : files) {
    if (auto parsed = set.ParseFile(file); !parsed) return Report(parsed.error());
  }
  auto text = ReadData(data_path);
  if (!text) return Report(text.error());
  auto data = lumo::render::JsonToValue(*text);
  if (!data) return Report(data.error());

  StdoutSink out;
  auto done = set.Execute(out, name.empty() ? set.name() : name, *data);
  std::fflush(stdout);
  if (!done) return Report(done.error());
  return 0;
}
