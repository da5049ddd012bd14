// Runs a fuzz target once over each file of its seed corpus, then over the seeds generated
// for its corpus FUZZ_CORPUS. The native tier builds every target with this driver and runs
// its seeds, so that no target stops compiling and every seed keeps passing between
// fuzzing runs (tools/fuzz.sh links libFuzzer instead).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "line_limit_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& name, const std::string& bytes) {
    std::printf("%s (%zu bytes)\n", name.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 1;
        }
        run(input.string(), {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    }
    const auto generated = lineLimitSeeds(FUZZ_CORPUS);
    for (const auto& seed : generated) run(std::string("generated ") + seed.name, seed.bytes);
    std::printf("%zu inputs\n", inputs.size() + generated.size());
    return inputs.empty() ? 1 : 0;
}
