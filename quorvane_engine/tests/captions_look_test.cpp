// A 12-second recording taken through the whole caption path, leaving pictures and notes
// under build/test-output/captions/ for a reader: the waveform of its audio and a frame with
// the caption that a job wrote.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>

#include "quorvane_engine/audio/waveform_extractor.h"
#include "quorvane_engine/captions/caption_generation_controller.h"
#include "quorvane_engine/captions/caption_transcriber.h"
#include "quorvane_engine/captions/whisper_resolver.h"
#include "quorvane_engine/rendering/caption_renderer.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/tests/caption_test_support.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

using namespace quorvane;
using quorvane::testing::installedFfmpeg;
using quorvane::testing::outputDir;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;
using quorvane::testing::ScopedTempFolder;
using quorvane::testing::StandInWhisper;

namespace {

// Makes the folder itself, since neither QImage::save nor QFile::open creates missing directories;
// mkpath also succeeds when it exists.
QString captionsOutput() {
    const QString dir = outputDir() + "/captions";
    QDir().mkpath(dir);
    return dir;
}

// testsrc2 with a mono "microphone" (two spoken-like bursts: a tone with a syllable
// tremolo) and quiet stereo system audio.
QString makeTwelveSecondRecording(const QString& folder) {
    const QString path = QDir(folder).filePath("recording.mp4");
    // The volume expression is 1 inside 1.5 to 4 s and 6.5 to 9.5 s and 0 elsewhere; eval=frame is
    // needed because the filter otherwise works it out once at the start. The maps put the
    // microphone first among the audio streams.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=12", "-f", "lavfi", "-i",
               "sine=frequency=180:duration=12,volume='between(t,1.5,4)+between(t,6.5,9.5)':eval=frame,"
               "tremolo=f=4:d=0.9",
               "-f", "lavfi", "-i", "sine=frequency=660:duration=12,volume=0.05,pan=stereo|c0=c0|c1=c0", "-map", "0:v",
               "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
               "aac", "-b:a", "64k", path});
    return path;
}

// Each pixel column shows the loudest peak that falls in it, as a bar centred on the middle line.
QImage drawWaveform(const WaveformPeaks& peaks) {
    const int width = 1200, height = 200;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(24, 26, 32));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& values = peaks.peaks();
    const double perPixel = double(values.size()) / width;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 190, 255));
    for (int x = 0; x < width; ++x) {
        double top = 0;
        // With 2400 peaks a column spans two values. With slightly fewer than 1200 some columns
        // get no index at all and keep top at 0.
        for (int i = int(x * perPixel); i < int((x + 1) * perPixel) && i < int(values.size()); ++i) {
            top = std::max(top, values[std::size_t(i)]);
        }
        // A peak of 1.0 gives a bar of 180 of the 200 pixels; silence still gives a line one pixel
        // high.
        const double h = std::max(1.0, top * (height - 20));
        p.drawRect(QRectF(x, (height - h) / 2, 1, h));
    }
    p.setPen(QColor(255, 255, 255, 120));
    for (int s = 0; s <= 12; ++s) {
        // One tick per second, at 100 peaks a second: with 1200 peaks, second 3 is index 300 and
        // lands at x = 300. The max keeps an empty list from dividing by zero.
        const double x = s * 100.0 * width / std::max<double>(1.0, double(values.size()));
        p.drawLine(QPointF(x, height - 8), QPointF(x, height));
    }
    return image;
}

// A whisper model without tensors, which whisper-cli loads as an empty model: the ggml
// header with tiny.en's sizes, 80 x 201 mel filters of zeros and a vocabulary of one word
// (whisper-cli makes up the other tokens).
QByteArray syntheticEmptyModel() {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(0x67676d6c);
    for (const qint32 v : {51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1}) {
        out << v;
    }
    out << qint32(80) << qint32(201);
    for (int i = 0; i < 80 * 201; ++i) {
        // Written as an integer because QDataStream by default sends a float out as eight bytes,
        // which would double the table; a zero quint32 has the same four bytes as 0.0f.
        out << quint32(0);  // 0.0f
    }
    // whisper-cli suppresses the blank token by looking it up, so the one word is " ".
    out << qint32(1) << quint32(1);
    // Raw, because the word's length has just been written by hand; streaming the string with <<
    // would add a second length and a terminating zero.
    out.writeRawData(" ", 1);
    return bytes;
}

// Wraps a value already at hand as a task that finishes without waiting. Taking it by value gives
// the coroutine its own copy.
QCoro::Task<QString> ready(QString value) { co_return value; }

void writeNote(const QString& name, const QString& text) {
    QFile file(captionsOutput() + "/" + name);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

}  // namespace

TEST(CaptionsLook, WaveformAndACaptionedFrameOfATwelveSecondRecording) {
    QTemporaryDir dir;
    const QString movie = makeTwelveSecondRecording(dir.path());

    const auto peaks = runTask(WaveformExtractor().extract(movie));
    ASSERT_TRUE(peaks.has_value());
    EXPECT_NEAR(double(peaks->peaks().size()), 1200.0, 10.0);
    // Loud where the microphone speaks, near silent between.
    EXPECT_GT(*std::max_element(peaks->peaks().begin() + 200, peaks->peaks().begin() + 350), 0.8);
    // Indices 480 to 600 are 4.8 to 6.0 s, inside the pause between the bursts, where the system
    // tone still plays at volume 0.05.
    EXPECT_LT(*std::max_element(peaks->peaks().begin() + 480, peaks->peaks().begin() + 600), 0.2);
    ASSERT_TRUE(drawWaveform(*peaks).save(captionsOutput() + "/waveform.png"));

    StandInWhisper whisper;
    QTemporaryDir models;
    const QString model = models.filePath("ggml-small.bin");
    QFile(model).open(QIODevice::WriteOnly);
    const ScopedTempFolder temp;
    CaptionGenerationController::Steps steps = CaptionGenerationController::defaultSteps(nullptr);
    // Only the model step is replaced: it answers with the local path at once and ignores progress
    // and cancellation.
    steps.ensureModel = [model](std::function<void(double)>, CancelToken) { return ready(model); };
    const auto project = std::make_shared<EditorProjectController>();
    CaptionGenerationController controller(project, steps);
    QStringList states;
    controller.addListener([&states](const auto& s) { states << QString::number(int(s->index())); });
    runTask(controller.generate(CaptionAudioSource::mic, movie));
    ASSERT_TRUE(std::holds_alternative<CaptionDone>(controller.state()));
    const auto captions = project->state().captions();
    ASSERT_EQ(captions.size(), 2u);
    writeNote("stand-in-job.txt", QStringLiteral("states (variant indices): %1\nsegments: %2\nsecond: %3 us .. %4 us \"%5\"\n")
                                      .arg(states.join(" "))
                                      .arg(captions.size())
                                      .arg(captions[1].startMicros())
                                      .arg(captions[1].endMicros())
                                      .arg(QString::fromStdString(captions[1].text())));

    // The frame at the second caption's middle, with that caption painted on it.
    const std::int64_t t = (captions[1].startMicros() + captions[1].endMicros()) / 2;
    const QString framePath = dir.filePath("frame.png");
    // -ss stands before -i, so ffmpeg seeks in the input and the first frame it puts out is the
    // one wanted. The time goes over in plain seconds: 7,250,000 us becomes "7.250".
    runFfmpeg({"-ss", QString::number(double(t) / 1e6, 'f', 3), "-i", movie, "-frames:v", "1", framePath});
    QImage frame = QImage(framePath).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(frame.isNull());
    const QImage before = frame.copy();
    {
        // The painter has its own scope because it must let go of the frame before that is
        // compared and saved.
        QPainter p(&frame);
        CaptionRenderer::paint(p, frame.size(), t, captions, project->state().captionStyle());
    }
    EXPECT_NE(frame, before);
    ASSERT_TRUE(frame.save(captionsOutput() + "/caption-frame.png"));
    EXPECT_TRUE(temp.workFolders().isEmpty());
}

// Runs only where `scripts/setup --with-whisper` built the real program.
TEST(CaptionsLook, RealWhisperOnASyntheticEmptyModel) {
    const QString real = QDir(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/..")).absoluteFilePath("host/helpers/whisper-cli");
    if (!QFileInfo(real).isExecutable()) {
        GTEST_SKIP() << "no whisper-cli at " << real.toStdString() << " (scripts/setup --with-whisper builds it)";
    }
    QTemporaryDir dir;
    const QByteArray modelBytes = syntheticEmptyModel();
    // 4 bytes for the first word, 44 for the eleven sizes, 8 for the filter shape, 64,320 for 80 x
    // 201 values of four bytes, then 4 + 4 + 1 for the vocabulary. A field of the wrong width
    // shows up here first.
    ASSERT_EQ(modelBytes.size(), 64'385);
    const QString model = dir.filePath("empty-model.bin");
    {
        QFile file(model);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(modelBytes);
    }
    const QString wav = dir.filePath("caption_audio.wav");
    runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", wav});

    QProcess process;
    // The output name has no suffix; the program adds .json, and the transcript is opened under
    // that name below.
    process.start(real, buildWhisperArgs(model, wav, dir.filePath("caption_transcript")));
    ASSERT_TRUE(process.waitForFinished(120'000));
    const QString errorText = QString::fromUtf8(process.readAllStandardError());
    // Written before the checks on the exit, so that the program's messages are on disk even when
    // those fail.
    writeNote("real-whisper.txt", QStringLiteral("exit %1 (%2)\nstderr:\n%3\n")
                                      .arg(process.exitCode())
                                      .arg(process.exitStatus() == QProcess::NormalExit ? "normal" : "crashed")
                                      .arg(errorText));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << errorText.toStdString();
    QFile transcript(dir.filePath("caption_transcript.json"));
    ASSERT_TRUE(transcript.open(QIODevice::ReadOnly));
    const QByteArray json = transcript.readAll();
    const auto segments = readWhisperTranscript(json);
    // No value means the JSON couldn't be read; an empty model must still give a readable
    // transcript, with no segments in it.
    ASSERT_TRUE(segments.has_value()) << json.toStdString();
    EXPECT_TRUE(segments->empty()) << json.toStdString();

    // And as a caption job runs it, on a recording.
    struct Restore {
        // The resolver outlives this test, so the old one is taken before setResolver below and
        // put back by the destructor, also when a failed ASSERT returns early.
        std::shared_ptr<WhisperResolver> previous = Whisper::resolver();
        ~Restore() { Whisper::setResolver(previous); }
    } restore;
    Whisper::setResolver(std::make_shared<WhisperResolver>(real, QString()));
    const QString movie = quorvane::testing::makeRecording(dir.path(), "short.mp4", 1, {"sine=frequency=300:duration=1"});
    CaptionGenerationController::Steps steps = CaptionGenerationController::defaultSteps(nullptr);
    steps.ensureModel = [model](std::function<void(double)>, CancelToken) { return ready(model); };
    const auto project = std::make_shared<EditorProjectController>();
    // A caption from before the job shows that an empty result replaces the old list: the final
    // checks want a count of 0 and no "Old" left.
    project->replaceCaptionSegments({{"old", 0, 10, "Old"}});
    CaptionGenerationController controller(project, steps);
    runTask(controller.generate(CaptionAudioSource::mic, movie));
    ASSERT_TRUE(std::holds_alternative<CaptionDone>(controller.state()));
    EXPECT_EQ(std::get<CaptionDone>(controller.state()).count, 0);
    EXPECT_TRUE(project->state().captions().empty());
}
