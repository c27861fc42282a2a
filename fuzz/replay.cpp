// Runs a fuzz target over the files of a directory, without libFuzzer.

#include "fuzz/fuzz.h"

int main(int argc, char** argv) {
  FUZZ_REQUIRE(argc == 2);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::printf("%s\n", entry.path().filename().string().c_str());
    std::fflush(stdout);
    const std::string content = file_content(entry.path());
    const std::vector<uint8_t> input(content.begin(), content.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++count;
  }
  FUZZ_REQUIRE(count > 0);
}
