// The main() of a benchmark program that needs a QApplication (widgets, the
// clipboard): the offscreen platform unless one is chosen, Google
// Benchmark's own arguments, and a last step while the application still
// exists, for what must go before it.

#pragma once

#include "MemoryReuse.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <utility>

template <class F> int RunQtBenchmarks(int argc, char** argv, F&& beforeQuit) {
    KeepWorkingMemoryForReuse(); // as the program does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::forward<F>(beforeQuit)();
    return 0;
}

inline int RunQtBenchmarks(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv, [] {});
}
