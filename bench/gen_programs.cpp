// Writes programs of the test suite's random program generator as files,
// for timing ixoc on them: DIR/p1.ixo, DIR/p2.ixo, ... of the large size.
//
//   gen_programs DIR COUNT [FIRST_SEED]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/program_generator.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "usage: gen_programs DIR COUNT [FIRST_SEED]\n");
    return 1;
  }
  int count = std::atoi(argv[2]);
  uint32_t first = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1;
  for (int i = 0; i < count; i++) {
    std::string path = std::string(argv[1]) + "/p" + std::to_string(i + 1) + ".ixo";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    std::string text = generateProgram(first + uint32_t(i), ProgramSize::Large);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
