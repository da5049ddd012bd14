// Figures of the reader's portable core; bench/reader-core.sh runs it.
//   reader_core_bench sha256-memory MiB          in-memory SHA-256 throughput per engine
//   reader_core_bench sha256-files FOLDER LIST   hashes each file named in LIST (one path a line)
//   reader_core_bench verify FOLDER DIGEST       verifies FOLDER as a reader bundle (staging)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "reader_bundle.h"
#include "reader_bundle_posix.h"
#include "sha256.h"

namespace {

using benchClock = std::chrono::steady_clock;

double secondsSince(benchClock::time_point start) {
    return std::chrono::duration<double>(benchClock::now() - start).count();
}

int sha256Memory(int mebibytes) {
    std::string data(std::size_t(mebibytes) << 20, '\0');
    // Fills the buffer with varied bytes that are the same in each run, so engines and runs hash
    // identical data. Byte 1, for example, is 2654435761 >> 13 = 324027, whose low eight bits are
    // 0xBB.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 2654435761u >> 13);
    for (auto [engine, name] : {std::pair{sha256Engine::portable, "portable"},
                                std::pair{sha256Engine::shaExtensions, "SHA extensions"}}) {
        if (!sha256EngineAvailable(engine)) {
            std::printf("sha256 in memory, %-15s: not on this processor\n", name);
            continue;
        }
        // Starts above any real round, so the first round replaces it. Keeping the fastest of
        // three drops rounds slowed by other work on the machine.
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = benchClock::now();
            sha256Hasher h(engine);
            h.update(data);
            // The volatile read uses the digest, so the optimizer cannot drop the hashing being
            // timed.
            volatile auto digest = h.finish()[0];
            (void)digest;
            best = std::min(best, secondsSince(start));
        }
        // MB here means 10^6 bytes although the size was given in MiB: 1 MiB hashed in 0.001 s
        // prints 1048.6.
        std::printf("sha256 in memory, %-15s: %8.1f MB/s\n", name, double(data.size()) / best / 1e6);
    }
    return 0;
}

int sha256Files(const std::string& folder, const std::string& listFile) {
    std::vector<std::string> paths;
    std::ifstream list(listFile);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    auto bundle = posixReaderBundleFolder(folder);
    // The clock starts after the list is read, so the time covers reading and hashing of the
    // files, one after another.
    const auto start = benchClock::now();
    std::uint64_t bytes = 0;
    for (const auto& path : paths) {
        sha256Hasher h;
        auto read = bundle->read(path, [&](std::string_view piece) {
            h.update(piece);
            bytes += piece.size();
            return true;
        });
        // One unreadable file ends the run without a figure, as a total over part of the list
        // could not be compared.
        if (!read) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        (void)h.finish();
    }
    const double took = secondsSince(start);
    std::printf("%zu %llu %.6f\n", paths.size(), static_cast<unsigned long long>(bytes), took);
    return 0;
}

int verify(const std::string& folder, const std::string& digest) {
    auto bundle = posixReaderBundleFolder(folder);
    const auto start = benchClock::now();
    auto verdict = verifyReaderBundle(*bundle, "staging", digest);
    const double took = secondsSince(start);
    // A refused bundle is timed as well; its error text takes the place of "ok" and the exit code
    // becomes 1.
    std::printf("%s %.6f\n", verdict ? "ok" : verdict.error().text.c_str(), took);
    return verdict ? 0 : 1;
}

}  // namespace

// A known mode with the wrong number of arguments falls through to the usage text and exit code 2,
// distinct from the 1 of a failed run.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sha256-memory" && argc == 3) return sha256Memory(std::stoi(argv[2]));
    if (mode == "sha256-files" && argc == 4) return sha256Files(argv[2], argv[3]);
    if (mode == "verify" && argc == 4) return verify(argv[2], argv[3]);
    std::fprintf(stderr, "usage: reader_core_bench sha256-memory MiB | sha256-files FOLDER LIST | verify FOLDER DIGEST\n");
    return 2;
}
