#pragma once

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

// The fastest of `runs` calls of `fn`, in nanoseconds: a comparison within one run that a busy
// machine disturbs less than a mean.
template <typename Fn>
double bestNanosOf(int runs, Fn fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(fn());
        best = std::min(best, double(timer.nsecsElapsed()));
    }
    return best;
}

// The build folder (the benchmark programs live in build/bench).
inline QString benchBuildDir() { return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath(); }

// A scripted recording made once by the recording generator under build/bench-fixtures/<name>
// and kept for later runs; returns its movie. Without `withProject` the generator's project
// file is removed, so the recording opens with the default look.
inline QString generatedRecording(const QString& name, const QStringList& generatorArgs, bool withProject = true) {
    const QString folder = benchBuildDir() + "/bench-fixtures/" + name;
    const QString video = folder + "/rec.mp4";
    const QString project = video + ".editor.json";
    const bool ready = withProject ? QFileInfo::exists(project)
                                   : QFileInfo::exists(video) && !QFileInfo::exists(project);
    if (ready) return video;
    std::cerr << "making fixture " << folder.toStdString() << "\n";
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    generator.start(benchBuildDir() + "/tools/recording_generator/recording_generator",
                    QStringList{folder} + generatorArgs);
    if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
        std::cerr << "fixture generation failed\n";
        std::exit(1);
    }
    if (!withProject) QFile::remove(project);
    return video;
}
