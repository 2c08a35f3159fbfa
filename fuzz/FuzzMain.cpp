// Runs a fuzz target over saved inputs, for builds without libFuzzer: each
// argument is a file whose bytes are one input. The tests replay the seed
// corpus this way in both builds; a clang build with KQ_BUILD_FUZZERS=ON
// links libFuzzer instead and explores from the same seeds.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> data;
    int c;
    while ((c = std::fgetc(file)) != EOF)
      data.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("%d inputs replayed\n", argc - 1);
  return 0;
}
