/*
 * Tests how the speech model gets onto disk: a file with a matching marker is used as it is, an
 * unmarked one is hashed, and a missing one is downloaded to a partial file, checked and given its
 * marker. The downloads are real HTTP requests to a scripted server on the loopback address,
 * running in the test's own event loop. The fixture ties the two together with one body whose
 * digest the store expects, so a test provokes a failure by changing what the server sends or
 * which limits apply. The request count shows whether the network was used at all.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/captions/model_download.h"
#include "quorvane_engine/captions/whisper_model_store.h"
#include "quorvane_engine/export/coroutine_waiters.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::failureMessageOf;
using quorvane::testing::runTask;

namespace {

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A fake model host on 127.0.0.1:0 that answers every GET as scripted.
class FakeModelHost : public QObject {
public:
    enum class Mode {
        ok,           // 200 with Content-Length
        noLength,     // 200 without Content-Length, the body ends with the connection
        notFound,     // 404
        stall,        // headers and half the body, then silence
        redirectAway  // 302 to an http address elsewhere
    };

    FakeModelHost() {
        // Port 0 lets the system choose a free port, so parallel test runs don't collide; url()
        // reads the chosen one back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the loop
            // takes them until none is left.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/ggml-small.bin").arg(server_.serverPort()); }
    void setBody(QByteArray body) { body_ = std::move(body); }
    void setMode(Mode mode) { mode_ = mode; }
    int requests() const { return requests_; }
    // Completes once a request has come in.
    QCoro::Task<void> untilRequested() {
        while (requests_ == 0) {
            co_await requested_.wait();
        }
    }

private:
    // Collects input per socket, since a request may arrive in several pieces, and answers once
    // the blank line that ends the headers is there. A GET has no body to wait for.
    void onRead(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            return;
        }
        // A kept-alive connection may carry another request, which must start with an empty
        // buffer.
        buffer.clear();
        ++requests_;
        // Queued, so that waiting coroutines resume from the event loop after the reply below has
        // been written. A direct call would run the test's next step, such as a cancel, in the
        // middle of this handler.
        QMetaObject::invokeMethod(this, [this] { requested_.wakeAll(); }, Qt::QueuedConnection);
        switch (mode_) {
        case Mode::ok:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
            break;
        case Mode::noLength:
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_);
            // Closes only after the pending bytes are sent. The close is what marks the end of a
            // body without a length.
            socket->disconnectFromHost();
            break;
        case Mode::notFound:
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
            break;
        case Mode::stall:
            // Promises the full length but sends half, 150,000 of the fixture's 300,000 bytes, and
            // keeps the connection open. The client can then end only by time-out or cancel.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n" +
                          body_.left(body_.size() / 2));
            break;
        case Mode::redirectAway:
            // The name ends in .invalid, a reserved ending that never resolves, so nothing outside
            // is reached even if the redirect were followed.
            socket->write("HTTP/1.1 302 Found\r\nLocation: http://quorvane.invalid/ggml-small.bin\r\nContent-Length: 0\r\n\r\n");
            break;
        }
        socket->flush();
    }

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QByteArray body_;
    Mode mode_ = Mode::ok;
    int requests_ = 0;
    CoroutineWaiters requested_;
};

class WhisperModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 300,000 bytes is more than the limits some tests set (1000 bytes free, 100,000 at most),
        // and the varied pattern makes lost or shifted data show up in a comparison.
        body_ = QByteArray(300'000, '\0');
        for (qsizetype i = 0; i < body_.size(); ++i) {
            body_[i] = char((i * 7919) >> 3);
        }
        host_.setBody(body_);
        // Only the path is built here, the folder isn't created. A download test that writes
        // nothing first thus also needs the store to create it.
        folder_ = QDir(dir_.path()).filePath("support/whisper");
    }

    // Builds a new store on the same folder, so separate calls share only what is on disk; tests
    // of overlapping jobs must keep one store. A null url means the fake host, while an empty one
    // ("") is passed on as no address. The expected digest is that of body_, whatever the host has
    // been told to send.
    std::shared_ptr<WhisperModelStore> store(QString url = {}, ModelDownloadOptions options = {}) {
        if (url.isNull()) {
            url = host_.url();
        }
        return std::make_shared<WhisperModelStore>(
            folder_, sha256(body_), url,
            [options](QString address, QString file, WhisperModelStore::Progress progress, std::optional<CancelToken> token) {
                return httpDownload(std::move(address), std::move(file), std::move(progress), std::move(token), options);
            });
    }
    QString model() const { return folder_ + "/ggml-small.bin"; }
    QString marker() const { return model() + ".verified"; }
    QString partial() const { return model() + ".part"; }
    void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    QByteArray read(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QTemporaryDir dir_;
    QString folder_;
    QByteArray body_;
    FakeModelHost host_;
};

}  // namespace

TEST_F(WhisperModelStoreTest, AVerifiedModelIsUsedWithoutHashingOrNetwork) {
    // The marker is trusted: the file is not read (its bytes would not match).
    write(model(), "not the model");
    write(marker(), sha256(body_).toUtf8() + "\n");
    EXPECT_EQ(runTask(store()->ensureModel({})), model());
    EXPECT_EQ(host_.requests(), 0);

    // Without a marker, a model with the right digest gets one and is used.
    write(model(), body_);
    QFile::remove(marker());
    EXPECT_EQ(runTask(store()->ensureModel({})), model());
    EXPECT_EQ(read(marker()), sha256(body_).toUtf8());

    // A marker of another digest is ignored: the model is hashed again.
    write(marker(), QByteArray(64, 'a'));
    EXPECT_EQ(runTask(store()->ensureModel({})), model());
    EXPECT_EQ(read(marker()), sha256(body_).toUtf8());
    EXPECT_EQ(host_.requests(), 0);
}

TEST_F(WhisperModelStoreTest, DownloadsAMissingModelWithProgressAndChecksIt) {
    std::vector<double> progress;
    EXPECT_EQ(runTask(store()->ensureModel([&](double p) { progress.push_back(p); })), model());
    EXPECT_EQ(read(model()), body_);
    EXPECT_EQ(read(marker()), sha256(body_).toUtf8());
    EXPECT_FALSE(QFileInfo::exists(partial()));
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but never go back, and it must end at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_EQ(host_.requests(), 1);

    // A server that announces no length: no progress, same result.
    QDir(folder_).removeRecursively();
    host_.setMode(FakeModelHost::Mode::noLength);
    progress.clear();
    EXPECT_EQ(runTask(store()->ensureModel([&](double p) { progress.push_back(p); })), model());
    EXPECT_EQ(read(model()), body_);
    EXPECT_TRUE(progress.empty());
}

TEST_F(WhisperModelStoreTest, FailedDownloadsLeaveNoPartialOrUnverifiableModel) {
    // A corrupt download; an older wrong model and its stale marker go too.
    write(model(), "older wrong model");
    write(marker(), QByteArray(64, 'b'));
    // Same length, last byte replaced: the transfer itself succeeds and only the digest can reveal
    // the damage.
    host_.setBody(body_.left(body_.size() - 1) + "!");
    EXPECT_EQ(failureMessageOf(store()->ensureModel({})), "Exception: whisper model checksum mismatch (corrupt download)");
    EXPECT_FALSE(QFileInfo::exists(partial()));
    EXPECT_FALSE(QFileInfo::exists(model()));
    EXPECT_FALSE(QFileInfo::exists(marker()));

    host_.setMode(FakeModelHost::Mode::notFound);
    EXPECT_EQ(failureMessageOf(store()->ensureModel({})), "Exception: model download HTTP 404");
    EXPECT_FALSE(QFileInfo::exists(partial()));

    // A stalled transfer ends after its time-out (shortened here).
    host_.setBody(body_);
    host_.setMode(FakeModelHost::Mode::stall);
    EXPECT_EQ(failureMessageOf(store({}, {.transferTimeout = std::chrono::milliseconds(300)})->ensureModel({})),
              "Exception: model download stalled: no data for 0.3 s");
    EXPECT_FALSE(QFileInfo::exists(partial()));

    // Redirects go only where a download may go.
    host_.setMode(FakeModelHost::Mode::redirectAway);
    EXPECT_EQ(failureMessageOf(store()->ensureModel({})),
              "Exception: model download refused: redirected to an address without https");
    EXPECT_FALSE(QFileInfo::exists(partial()));

    // Too large for the disk, or past the size limit.
    host_.setMode(FakeModelHost::Mode::ok);
    // The host announces 300,000 bytes, shown as 0.3 MB, and the 1000 free bytes round to 0.0 MB.
    const auto cramped = store({}, {.freeBytes = [](const QString&) { return std::int64_t(1000); }});
    EXPECT_EQ(failureMessageOf(cramped->ensureModel({})),
              "Exception: Not enough free space for the speech model: it needs 0.3 MB, 0.0 MB are free.");
    // Without a Content-Length the size isn't known beforehand, so the limit has to be applied
    // while the data arrives.
    host_.setMode(FakeModelHost::Mode::noLength);
    EXPECT_EQ(failureMessageOf(store({}, {.maxBytes = 100'000})->ensureModel({})),
              "Exception: model download aborted: larger than 0.1 MB");
    EXPECT_FALSE(QFileInfo::exists(partial()));
    EXPECT_FALSE(QFileInfo::exists(model()));
    // Every case reached the host; Qt's HTTP client may send one of them again on its own
    // when a kept-alive connection turns out closed, so this is a floor.
    EXPECT_GE(host_.requests(), 6);
}

TEST_F(WhisperModelStoreTest, NoModelAndNoAddressMakesNoRequest) {
    // An empty but non-null address, so store() does not put the fake host's in its place.
    EXPECT_EQ(failureMessageOf(store("")->ensureModel({})),
              "Exception: No speech model. Put ggml-small.bin in " + folder_.toStdString() +
                  " or set the speech model address.");
    EXPECT_EQ(host_.requests(), 0);
    // Only https leaves the computer.
    for (const char* refused : {"http://example.com/ggml-small.bin", "ftp://127.0.0.1/m", "file:///tmp/m", "nonsense"}) {
        EXPECT_EQ(failureMessageOf(store(refused)->ensureModel({})),
                  "Exception: model download refused: the speech model address must use https")
            << refused;
    }
    EXPECT_TRUE(isAllowedModelUrl(QUrl("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin")));
    // Plain http is allowed for this computer itself, in IPv4, IPv6 or by name. The fake host
    // depends on that.
    EXPECT_TRUE(isAllowedModelUrl(QUrl("http://localhost:8080/m")));
    EXPECT_TRUE(isAllowedModelUrl(QUrl("http://[::1]:8080/m")));
}

TEST_F(WhisperModelStoreTest, CancelAbortsTheDownloadAndASecondCallerAwaitsTheFirst) {
    host_.setMode(FakeModelHost::Mode::stall);
    CancelToken token;
    // One store for both halves: after a cancelled job it must be able to start a new download.
    const auto shared = store();
    std::string message;
    // The coroutine reaches its captures through the lambda object, so the lambda is a named
    // variable that lives until runTask() returns. A temporary one would be gone at the first
    // suspension.
    const auto cancelWhenRequested = [&]() -> QCoro::Task<void> {
        // A QCoro task starts running when it is called, so the download is already under way
        // while the next line waits for its request.
        QCoro::Task<QString> job = shared->ensureModel({}, token);
        co_await host_.untilRequested();
        token.cancel();
        try {
            co_await std::move(job);
        } catch (const std::exception& e) {
            message = e.what();
        }
    };
    runTask(cancelWhenRequested());
    EXPECT_EQ(message, "CaptionCancelledException");
    EXPECT_FALSE(QFileInfo::exists(partial()));
    EXPECT_FALSE(QFileInfo::exists(model()));

    // Two jobs at once: one download, both get the model.
    host_.setMode(FakeModelHost::Mode::ok);
    const auto both = [&]() -> QCoro::Task<std::pair<QString, QString>> {
        // Both jobs are started before either is awaited; awaiting the first at once would let it
        // finish before the second began.
        QCoro::Task<QString> first = shared->ensureModel({});
        QCoro::Task<QString> second = shared->ensureModel({});
        const QString a = co_await std::move(first);
        const QString b = co_await std::move(second);
        co_return std::pair{a, b};
    };
    EXPECT_EQ(runTask(both()), std::pair(model(), model()));
    // One request from the cancelled job and one shared by the two later jobs. A third would mean
    // that the second caller had downloaded for itself.
    EXPECT_EQ(host_.requests(), 2);
}

TEST(SpeechModelSettings, DefaultsToThePublicSmallModelAndKeepsAnEmptyAddress) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    SpeechModelSettings read = SpeechModelSettings::fromSettings(settings);
    EXPECT_EQ(read.url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin");
    EXPECT_EQ(read.sha256, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b");
    settings.setValue("speech/modelUrl", "");
    settings.setValue("speech/modelSha256", " ABCDEF ");
    read = SpeechModelSettings::fromSettings(settings);
    // An address stored as empty stays empty and does not fall back to the default, so a user can
    // turn downloading off. Only a missing key gives the default.
    EXPECT_EQ(read.url, "");
    // Trimmed and lower-cased, the form in which toHex() writes a digest.
    EXPECT_EQ(read.sha256, "abcdef");
}

TEST_F(WhisperModelStoreTest, AJobWaitingForAnothersDownloadHearsItsOwnCancel) {
    // The stalled download can't finish by itself, so the second job can end early only through
    // its own token.
    host_.setMode(FakeModelHost::Mode::stall);
    const auto shared = store();
    CancelToken downloading, waiting;
    std::string waiterMessage, downloaderMessage;
    const auto run = [&]() -> QCoro::Task<void> {
        QCoro::Task<QString> first = shared->ensureModel({}, downloading);
        QCoro::Task<QString> second = shared->ensureModel({}, waiting);
        co_await host_.untilRequested();
        waiting.cancel();
        try {
            // Awaited while the first job is still pending. If a waiting job merely awaited the
            // running download, this would hang until the transfer timed out.
            co_await std::move(second);
        } catch (const std::exception& e) {
            waiterMessage = e.what();
        }
        // The first download still runs; its own cancel ends it.
        downloading.cancel();
        try {
            co_await std::move(first);
        } catch (const std::exception& e) {
            downloaderMessage = e.what();
        }
    };
    runTask(run());
    EXPECT_EQ(waiterMessage, "CaptionCancelledException");
    EXPECT_EQ(downloaderMessage, "CaptionCancelledException");
    // The second job joined the first and made no request of its own.
    EXPECT_EQ(host_.requests(), 1);
    EXPECT_FALSE(QFileInfo::exists(partial()));
}
