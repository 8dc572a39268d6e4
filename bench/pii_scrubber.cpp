// Cost of scrubbing log messages one by one against a single global match of the
// structural-path pattern over the same ~10 MB of lines. The goal is a ratio of at most
// 3 (one pass per path pattern); main() prints it after the two benchmarks.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <random>

#include "vantlo/diagnostics/pii_scrubber.h"

#include "bench_fixtures.h"

namespace {

// The generator has a fixed seed, so repeated runs of the same build scrub identical text and
// their timings can be compared.
QStringList makeLines() {
    std::mt19937 rng(7);
    const QStringList fragments{
        QStringLiteral("opened /home/me/Movies/demo take 1.mov for export"),
        QStringLiteral("cannot read '/tmp/render cache/frame 12.png'"),
        QStringLiteral("GET https://example.com/api/v1/items?id=42 returned 503"),
        QStringLiteral("#7      Foo.bar (package:quorvane/src/x.cc:12:7)"),
        QStringLiteral("the export finished after a long and uneventful wait, nothing to see"),
        QStringLiteral("ffmpeg: /usr/lib/x86_64-linux-gnu/libavcodec.so.59 loaded"),
        QStringLiteral("writing \"/home/me/Documents/Quorvane Projects/a.qvproj\" now"),
        QStringLiteral("plain prose with commas, colons: and a/b/c relative bits"),
    };
    std::uniform_int_distribution<int> length(40, 2000);
    std::uniform_int_distribution<int> pick(0, int(fragments.size()) - 1);
    QStringList lines;
    qint64 total = 0;
    // The total counts QString characters, not bytes. The last line is added whole, so the sum can
    // pass the target by up to 1999.
    while (total < 10 * 1024 * 1024) {
        const int target = length(rng);
        QString line;
        while (line.size() < target) {
            line += fragments[pick(rng)] + QLatin1Char(' ');
        }
        // The cut ignores fragment borders: with a target of 40, a line starting with the first
        // fragment ends in "1.mov f".
        line.truncate(target);
        total += line.size();
        lines << line;
    }
    return lines;
}

// Built on the first call and then kept, so both measurements walk the same lines.
const QStringList& lines() {
    static const QStringList all = makeLines();
    return all;
}

// Summing the result sizes makes the return value depend on every scrubbed line, which gives
// callers something to hand to DoNotOptimize.
qint64 scrubAll(const vantlo::PiiScrubber& scrubber) {
    qint64 sum = 0;
    for (const QString& line : lines()) {
        sum += scrubber.scrub(line).size();
    }
    return sum;
}

qint64 structuralOnce() {
    qint64 matches = 0;
    for (const QString& line : lines()) {
        auto it = vantlo::PiiScrubber::structuralPath().globalMatch(line);
        // The iterator has to be advanced to the end for the whole line to be searched; creating
        // it alone would not cover every match.
        while (it.hasNext()) {
            it.next();
            ++matches;
        }
    }
    return matches;
}

void BM_ScrubMessages(benchmark::State& state) {
    const vantlo::PiiScrubber scrubber(QStringLiteral("/home/me"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrubAll(scrubber));
    }
}
BENCHMARK(BM_ScrubMessages)->Unit(benchmark::kMillisecond);

void BM_StructuralGlobalMatch(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(structuralOnce());
    }
}
BENCHMARK(BM_StructuralGlobalMatch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is timed separately from the registered benchmarks, so it is printed even when a
    // command-line filter skips them.
    const vantlo::PiiScrubber scrubber(QStringLiteral("/home/me"));
    const double scrub = bestNanosOf(3, [&] { return scrubAll(scrubber); });
    const double reference = bestNanosOf(3, structuralOnce);
    // Dividing nanoseconds by 1e6 gives milliseconds: 90e6 against 30e6 prints 90.0 ms, 30.0 ms
    // and ratio 3.00. The goal is only printed; the exit code stays 0 whatever the ratio.
    std::printf("lines %lld; scrub %.1f ms; one structural pass %.1f ms; ratio %.2f (goal <= 3)\n",
                static_cast<long long>(lines().size()), scrub / 1e6, reference / 1e6, scrub / reference);
    return 0;
}
