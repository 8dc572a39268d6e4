// The pipe ends with read-ahead and queued writing: every chunk arrives once and in order,
// the prepare step runs on each, at most the asked number of chunks is held, and a reader
// that goes away turns the next write false.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "quorvane_engine/export/pipe_chunk_reader.h"
#include "quorvane_engine/export/pipe_chunk_writer.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

QByteArray chunk(int i, int bytes) { return QByteArray(bytes, char('a' + i % 26)); }

QCoro::Task<int> writeAll(PipeChunkWriter& writer, int count, int bytes) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        if (!co_await writer.write(chunk(i, bytes))) break;
        ++written;
    }
    co_await writer.close();
    co_return written;
}

QCoro::Task<std::vector<QByteArray>> readAll(PipeChunkReader& reader) {
    std::vector<QByteArray> chunks;
    while (std::optional<QByteArray> c = co_await reader.next()) chunks.push_back(*c);
    co_return chunks;
}

}  // namespace

TEST(PipeHandOff, QueuedPreparedWritesArriveInOrder) {
    constexpr int kBytes = 64 * 1024;
    constexpr int kCount = 40;
    MediaPipe pipe = MediaPipe::create(0);
    std::atomic<int> prepared{0};
    PipeChunkWriter writer(std::move(pipe.writeEnd),
                           {.queueDepth = 3, .prepare = [&prepared](const QByteArray& in) {
                                ++prepared;
                                return in.left(in.size() / 2);  // half the bytes, as 4:2:0 from bgra is less
                            }});
    // A plain thread reads what comes out.
    QByteArray received;
    std::thread drain([&] {
        char buffer[8192];
        for (ssize_t n; (n = ::read(pipe.readEnd.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    });
    EXPECT_EQ(runTask(writeAll(writer, kCount, kBytes)), kCount);
    drain.join();
    EXPECT_EQ(prepared.load(), kCount);
    ASSERT_EQ(received.size(), kCount * kBytes / 2);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(received.at(i * kBytes / 2), char('a' + i % 26)) << i;
    EXPECT_LE(writer.peakPendingBytes(), 3 * kBytes);
    EXPECT_EQ(writer.pendingBytes(), 0);
}

TEST(PipeHandOff, WriteTurnsFalseWhenTheReaderLeaves) {
    MediaPipe pipe = MediaPipe::create(0);
    PipeChunkWriter writer(std::move(pipe.writeEnd), {.queueDepth = 2});
    pipe.readEnd.reset();
    EXPECT_LT(runTask(writeAll(writer, 10, 256 * 1024)), 10);
    EXPECT_NE(writer.brokenError(), 0);
}

TEST(PipeHandOff, AWriteWaitingWhenTheWriterIsAbandonedAnswersFalse) {
    // Nobody reads, so the chunk waits in the pipe; abandoning the writer drops it, and the
    // waiting write must not pass it for written, however its wake-up falls against the
    // writer thread's ending.
    for (int round = 0; round < 20; ++round) {
        MediaPipe pipe = MediaPipe::create(0);
        PipeChunkWriter writer(std::move(pipe.writeEnd));
        QCoro::Task<bool> waiting = writer.write(chunk(round, 1024 * 1024));
        ASSERT_FALSE(waiting.isReady());
        writer.abort();
        EXPECT_FALSE(runTask(std::move(waiting))) << round;
    }
}

TEST(PipeHandOff, ReaderReadsAheadAndHandsOverEveryChunk) {
    constexpr int kBytes = 32 * 1024;
    MediaPipe pipe = MediaPipe::create(0);
    PipeChunkReader reader(std::move(pipe.readEnd), kBytes);
    reader.setReadAhead(2);
    reader.start();
    std::thread feed([&] {
        for (int i = 0; i < 20; ++i) {
            const QByteArray c = chunk(i, kBytes);
            for (qsizetype off = 0; off < c.size();) off += ::write(pipe.writeEnd.get(), c.constData() + off, c.size() - off);
        }
        pipe.writeEnd.reset();
    });
    const std::vector<QByteArray> chunks = runTask(readAll(reader));
    feed.join();
    ASSERT_EQ(chunks.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(chunks[i], chunk(i, kBytes)) << i;
    EXPECT_LE(reader.peakHeldBytes(), 3 * kBytes);  // two waiting, one being read
    EXPECT_EQ(reader.heldBytes(), 0);
}
