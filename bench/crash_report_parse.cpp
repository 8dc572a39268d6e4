// parseCrashReport of a 4 MiB two-line report against nlohmann::json::parse of its body
// alone, in the same run. Goal: a ratio of at most 1.5; main() prints it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "vantlo/diagnostics/native_crash_parser.h"

#include "bench_fixtures.h"

namespace {

// Many threads of many frames, and many images, until the text reaches 4 MiB.
const std::string& report() {
    // Built on the first call and kept until the program ends, so the views taken of it stay valid
    // and later calls cost nothing.
    static const std::string text = [] {
        std::string body = R"({"procName":"ffmpeg","procPath":"/opt/quorvane/helpers/ffmpeg",)"
                           R"("exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"usedImages":[)";
        for (int i = 0; i < 400; ++i) {
            body += (i ? "," : "") + std::string(R"({"name":"libmodule)") + std::to_string(i) +
                    R"(.so","base":140737353912320,"size":1048576})";
        }
        body += R"(],"threads":[)";
        int thread = 0;
        // The 200 bytes held back leave room for the header line and its newline, which are put in
        // front at the end.
        const size_t limit = 4 * 1024 * 1024 - 200;
        while (true) {
            std::string one = std::string(thread ? "," : "") + R"({"triggered":)" + (thread == 3 ? "true" : "false") +
                              R"(,"name":"worker thread","frames":[)";
            for (int f = 0; f < 64; ++f) {
                // The modulo keeps the index within the 400 images listed above: frame 20 of
                // thread 390 refers to image 10.
                one += (f ? "," : "") + std::string(R"({"imageIndex":)") + std::to_string((thread + f) % 400) +
                       R"(,"imageOffset":)" + std::to_string(1000 + f * 37) + R"(,"symbol":"function_name_)" +
                       std::to_string(f) + R"("})";
            }
            one += "]}";
            // Tested before appending, with 2 bytes counted for the closing brackets, so the text
            // ends after a whole thread and remains valid JSON.
            if (body.size() + one.size() + 2 > limit) break;
            body += one;
            ++thread;
        }
        body += "]}";
        return std::string(R"({"app_version":"1.0+1","timestamp":"2024-05-01 10:15:00.00 +0000"})") + "\n" + body;
    }();
    return text;
}

std::string_view bodyOnly() {
    const std::string& text = report();
    return std::string_view(text).substr(text.find('\n') + 1);
}

// A report that is refused gives 0, which main can tell from a good parse.
size_t parseReport(const vantlo::PiiScrubber& scrubber) {
    const auto parsed = vantlo::parseCrashReport(std::string_view(report()), scrubber);
    return parsed ? parsed->frames.size() : 0;
}

// The parsed tree is a temporary, so the time includes freeing it as well as building it.
size_t parseBody() { return nlohmann::json::parse(bodyOnly()).size(); }

void BM_ParseCrashReport(benchmark::State& state) {
    const vantlo::PiiScrubber scrubber(QStringLiteral("/home/me"));
    for (auto _ : state) benchmark::DoNotOptimize(parseReport(scrubber));
}
BENCHMARK(BM_ParseCrashReport)->Unit(benchmark::kMillisecond);

void BM_JsonParseBody(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parseBody());
}
BENCHMARK(BM_JsonParseBody)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const vantlo::PiiScrubber scrubber(QStringLiteral("/home/me"));
    // Thread 3 is the triggered one and has 64 frames, of which 15 are expected back. A failed
    // parse, or another number of frames, ends the program with 1 before a ratio is printed. The
    // call also ensures that the text exists before the timings below.
    if (parseReport(scrubber) != 15) {
        std::printf("the report did not parse as expected\n");
        return 1;
    }
    const double ours = bestNanosOf(5, [&] { return parseReport(scrubber); });
    const double reference = bestNanosOf(5, parseBody);
    // Times are nanoseconds divided down to milliseconds. For example, 9 ms against 6 ms prints a
    // ratio of 1.50. A ratio above the goal is only printed; the exit code is still 0.
    std::printf("report %.2f MiB; parseCrashReport %.1f ms; json parse of the body %.1f ms; ratio %.2f (goal <= 1.5)\n",
                report().size() / 1048576.0, ours / 1e6, reference / 1e6, ours / reference);
    return 0;
}
