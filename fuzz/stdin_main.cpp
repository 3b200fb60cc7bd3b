// The entry point of the fuzz binary: runs LLVMFuzzerTestOneInput once on standard input, or on each file
// named on the command line. AFL++ forks a fresh process per input from its fork server, so the target
// needs no loop of its own; the same binary replays a saved crashing input.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Run(std::istream& in) {
  const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Run(std::cin);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    Run(file);
  }
  return 0;
}
