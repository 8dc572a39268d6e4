// A stand-in for libFuzzer's driver, linked into each fuzz program of the ordinary (gcc) build,
// so that the programs keep compiling and every test run feeds each reader a few thousand
// inputs without the clang build. It takes libFuzzer's `-runs=N` and `-seed=S`, runs the
// files and folders named on the command line first, then N inputs made by mutating a few
// small seeds (JSON-shaped, since most readers take JSON) with a fixed random sequence, so a
// failure repeats. A reader that crashes or aborts fails the run, as under libFuzzer.
// Long runs and coverage-guided search stay with the clang build (scripts/fuzz).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void runOne(const Bytes& input) {
    // A copy of exactly the input's size, so a read past its end is a read past an allocation.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
    if (!input.empty()) {
        std::memcpy(copy, input.data(), input.size());
    }
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
}

bool runPath(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file(error)) {
                runPath(entry.path());
            }
        }
        return !error;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "fuzz smoke: cannot read %s\n", path.c_str());
        return false;
    }
    runOne(Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    return true;
}

// One to four small changes of the kinds a byte-level fuzzer makes, plus JSON tokens.
Bytes mutate(Bytes input, std::mt19937_64& random) {
    static constexpr std::string_view tokens[] = {
        "{", "}", "[", "]", "\"", ":", ",", "null", "true", "false", "-1", "0", "1e308",
        "0.5", "\"a\"", "\"\\u0000\"", "{\"\":[]}", "[[[[[[[[", "\xff", "\xc3\xa9"};
    const auto below = [&random](std::size_t n) { return n == 0 ? 0 : random() % n; };
    const int changes = 1 + static_cast<int>(below(4));
    for (int change = 0; change < changes; ++change) {
        switch (below(6)) {
        case 0:
            if (!input.empty()) {
                input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            }
            break;
        case 1:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                         static_cast<std::uint8_t>(random()));
            break;
        case 2:
            if (!input.empty()) {
                const std::size_t at = below(input.size());
                const std::size_t count = 1 + below(std::min<std::size_t>(16, input.size() - at));
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        case 3:
            if (!input.empty() && input.size() < 65536) {
                const std::size_t at = below(input.size());
                const std::size_t count = 1 + below(std::min<std::size_t>(64, input.size() - at));
                const Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                                  input.begin() + static_cast<std::ptrdiff_t>(at + count));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                             piece.begin(), piece.end());
            }
            break;
        default: {
            const std::string_view token = tokens[below(std::size(tokens))];
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                         token.begin(), token.end());
            break;
        }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    long runs = 1000;
    std::uint64_t seed = 1;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::strtol(argv[i] + 6, nullptr, 10);
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(argv[i] + 6, nullptr, 10);
        } else if (!arg.empty() && arg.front() == '-') {
            // Other libFuzzer flags (-max_len and the like) mean nothing here.
        } else {
            paths.emplace_back(arg);
        }
    }
    for (const auto& path : paths) {
        if (!runPath(path)) {
            return 1;
        }
    }
    std::vector<Bytes> pool = {
        {},
        bytesOf("{}"),
        bytesOf("[]"),
        bytesOf("{\"version\":1,\"items\":[{\"id\":\"a\",\"start\":0,\"end\":1.5}]}"),
        bytesOf("{\"a\":[1,2.5,\"x\",null,true,{\"b\":{}}]}"),
    };
    const long seeds = static_cast<long>(pool.size());
    std::mt19937_64 random(seed);
    for (const auto& input : pool) {
        runOne(input);
    }
    for (long run = 0; run < runs; ++run) {
        Bytes input = mutate(pool[random() % pool.size()], random);
        runOne(input);
        // Keep some mutants as seeds, so changes build on each other as they would in a corpus.
        if (random() % 8 == 0 && input.size() < 4096) {
            if (pool.size() < 64) {
                pool.push_back(std::move(input));
            } else {
                pool[random() % pool.size()] = std::move(input);
            }
        }
    }
    std::printf("fuzz smoke: %ld inputs\n", seeds + runs);
    return 0;
}
