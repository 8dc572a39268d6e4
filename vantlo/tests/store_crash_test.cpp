// A writer killed at random moments never leaves a store file that does not parse.

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/global_preferences_store.h"
#include "vantlo/state/look_template_store.h"
#include "vantlo/state/store_file.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

constexpr const char* childFolderVariable = "QUORVANE_STORE_CRASH_FOLDER";

// Runs only as the child of the crash test: rewrites both files until it is killed,
// reporting each round on standard output.
TEST(StoreCrashChild, DISABLED_RewriteUntilKilled) {
    const QString support = qEnvironmentVariable(childFolderVariable);
    ASSERT_FALSE(support.isEmpty());
    GlobalPreferencesStore preferences(support + "/global_preferences.json");
    LookTemplateStore templates(support);
    const std::vector<LookTemplate> builtins = builtinLookTemplates();
    for (int round = 0;; ++round) {
        runTask(preferences.save(GlobalPreferences(round % 3 == 0 ? std::nullopt
                                                                  : std::optional<std::string>(
                                                                        "/videos/" + std::string(round % 50, 'x')),
                                                   round % 2 == 0, round % 5 == 0)));
        std::vector<LookTemplate> library;
        for (int i = 0; i < round % 7; ++i) {
            library.push_back(LookTemplate(std::string(16, static_cast<char>('a' + i)), "t" + std::to_string(round),
                                           false, builtins[static_cast<std::size_t>(i % 3)].look(),
                                           quorvane::nowTimestamp()));
        }
        runTask(templates.saveAll(library, builtinCleanId));
        std::printf("round %d\n", round);
        std::fflush(stdout);
    }
}

TEST(StoreCrash, EveryFileLeftByAKilledWriterParses) {
    QTemporaryDir dir;
    QRandomGenerator random(20261216);
    // Five writers at a time, each in a folder of its own that the next writer there takes
    // over, so every file a killed writer left is read again and rewritten.
    constexpr int parallel = 5;
    constexpr int batches = 10;
    QStringList folders;
    for (int i = 0; i < parallel; ++i) {
        folders.push_back(dir.filePath(QStringLiteral("writer%1").arg(i)));
    }
    int kills = 0;
    for (int batch = 0; batch < batches; ++batch) {
        std::vector<std::unique_ptr<QProcess>> children;
        for (const QString& folder : folders) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(childFolderVariable, folder);
            child->setProcessEnvironment(env);
            child->start(QCoreApplication::applicationFilePath(),
                         {"--gtest_also_run_disabled_tests",
                          "--gtest_filter=StoreCrashChild.DISABLED_RewriteUntilKilled"});
            children.push_back(std::move(child));
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            QProcess& child = *children[i];
            ASSERT_TRUE(child.waitForStarted(30000));
            // Killed after a random number of rounds: the writer is then somewhere inside
            // the next round, which it runs without pause.
            const int rounds = random.bounded(1, 4);
            int seen = 0;
            while (seen < rounds) {
                ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
                while (child.canReadLine()) {
                    if (child.readLine().startsWith("round ")) {
                        ++seen;
                    }
                }
            }
            child.kill();  // SIGKILL
            ASSERT_TRUE(child.waitForFinished(30000));
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
            ++kills;
            for (const QString& file :
                 {folders[static_cast<qsizetype>(i)] + "/global_preferences.json",
                  folders[static_cast<qsizetype>(i)] + "/quorvane/look_templates.json"}) {
                const store_file::JsonRead read = store_file::readJsonObject(file);
                ASSERT_EQ(read.kind, store_file::JsonRead::Kind::object)
                    << file.toStdString() << " after kill " << kills << ": " << read.error.toStdString();
            }
        }
    }
    EXPECT_EQ(kills, parallel * batches);

    // The stores read what the last complete round left, and move nothing aside.
    for (const QString& folder : folders) {
        LogCapture log;
        runTask(GlobalPreferencesStore(folder + "/global_preferences.json").load());
        LookTemplateStore templates(folder);
        const LookTemplateData data = runTask(templates.load());
        EXPECT_LE(data.templates.size(), 6u);
        EXPECT_TRUE(log.warnings(quorvane::LogZone::platform).empty());
        EXPECT_TRUE(log.warnings(quorvane::LogZone::ui).empty());
        EXPECT_TRUE(filesStartingWith(folder, "global_preferences.json.corrupt-").isEmpty());
        EXPECT_TRUE(filesStartingWith(folder + "/quorvane", "look_templates.json.corrupt-").isEmpty());
    }
}

}  // namespace
