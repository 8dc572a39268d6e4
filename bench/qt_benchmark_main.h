#pragma once

#include <QGuiApplication>

#include <benchmark/benchmark.h>

// main() for benchmarks that paint: fonts and image formats need a Qt application, here on
// the offscreen platform so that no display is needed.
#define QUORVANE_QT_BENCHMARK_MAIN()                      \
    int main(int argc, char** argv) {                     \
        qputenv("QT_QPA_PLATFORM", "offscreen");          \
        QGuiApplication app(argc, argv);                  \
        benchmark::Initialize(&argc, argv);               \
        benchmark::RunSpecifiedBenchmarks();              \
        benchmark::Shutdown();                            \
        return 0;                                         \
    }
