// line_limit_seeds OUT CORPUS...: writes the generated seeds of each corpus to OUT/CORPUS/.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "line_limit_seeds.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "usage: line_limit_seeds OUT CORPUS...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const fs::path folder = fs::path(argv[1]) / argv[i];
        fs::create_directories(folder);
        for (const auto& seed : lineLimitSeeds(argv[i])) {
            std::ofstream file(folder / seed.name, std::ios::binary | std::ios::trunc);
            file.write(seed.bytes.data(), std::streamsize(seed.bytes.size()));
            if (!file.flush()) {
                std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
