// Writes programs of the test suite's random program generator as files,
// for timing ixoc on them: DIR/p1.ixo, DIR/p2.ixo, ... of the large size,
// from seed 1 on, until they hold SIZE bytes in all; prints their number.
//
//   gen_programs DIR SIZE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/program_generator.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strtoull(argv[2], nullptr, 10) < 1) {
    std::fprintf(stderr, "usage: gen_programs DIR SIZE\n");
    return 1;
  }
  size_t size = size_t(std::strtoull(argv[2], nullptr, 10));
  size_t written = 0;
  int count = 0;
  while (written < size) {
    count++;
    std::string path = std::string(argv[1]) + "/p" + std::to_string(count) + ".ixo";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    std::string text = generateProgram(uint32_t(count), ProgramSize::Large);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
      std::perror(path.c_str());
      return 1;
    }
    written += text.size();
  }
  std::printf("%d\n", count);
  return 0;
}
