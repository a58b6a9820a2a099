// Tests of the streams: memory and file streams, whole-buffer reads, copying between streams.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "support/TempFolder.h"

using namespace platform;

namespace {

using testsupport::TempFolder;

// Reads from the current position to the end, so a caller that has just written must rewind first.
// With size 7 and position 3 it returns the last 4 bytes.
std::string ReadAll(TStream& s) {
    std::string out(static_cast<std::size_t>(s.Size() - s.Position()), '\0');
    s.ReadBuffer(out.data(), out.size());
    return out;
}

}  // namespace

TEST(MemoryStream, ReadsWritesAndSeeks) {
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 5);
    // Offsets from the end are negative: 5 - 3 = 2, which leaves "llo" to read.
    EXPECT_EQ(s.Seek(-3, soEnd), 2);
    // Zero-filled so that the 3 bytes read below form a terminated string for EXPECT_STREQ.
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 3u);  // a short read is not an error for Read
    EXPECT_STREQ(buf, "llo");
    EXPECT_EQ(s.Read(buf, 1), 0u);
    EXPECT_EQ(std::memcmp(s.Memory(), "hello", 5), 0);
    EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
    TMemoryStream s;
    s.WriteBuffer("ab", 2);
    // Moving past the end is allowed. The write then lands at offset 5, giving size 6 with offsets
    // 2 to 4 zeroed.
    s.SetPosition(5);
    s.WriteBuffer("c", 1);
    ASSERT_EQ(s.Size(), 6);
    // Both strings get an explicit length, since the embedded zeros would otherwise end them after
    // "ab".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 6), std::string("ab\0\0\0c", 6));
}

TEST(MemoryStream, SetSizeTruncatesAndClampsThePosition) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    s.SetSize(2);
    EXPECT_EQ(s.Size(), 2);
    // The position was 6 after the write and is pulled back to the new end.
    EXPECT_EQ(s.Position(), 2);
    s.SetPosition(0);
    EXPECT_EQ(ReadAll(s), "ab");
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, ReadBufferRaisesOnShortRead) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    s.SetPosition(1);
    char buf[4];
    // Only 2 bytes remain after position 1. Read would return 2 here, while ReadBuffer treats
    // anything less than the full count as an error.
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(Stream, CopyFromCopiesFromThePositionOrTheWholeSourceForZero) {
    TMemoryStream source;
    source.WriteBuffer("0123456789", 10);

    source.SetPosition(6);
    TMemoryStream part;
    // Copying 3 bytes from position 6 takes offsets 6 to 8 and leaves the target positioned after
    // them, hence the rewind before reading.
    EXPECT_EQ(part.CopyFrom(source, 3), 3);
    part.SetPosition(0);
    EXPECT_EQ(ReadAll(part), "678");

    // Zero means everything, from the start, wherever the source stood.
    TMemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(source, 0), 10);
    whole.SetPosition(0);
    EXPECT_EQ(ReadAll(whole), "0123456789");

    source.SetPosition(8);
    TMemoryStream tooMuch;
    // Two bytes are left from position 8, so a nonzero count must be met in full or the copy
    // raises.
    EXPECT_THROW(tooMuch.CopyFrom(source, 5), EReadError);
}

TEST(FileStream, WritesAndReadsBackAFileWithAJapaneseName) {
    TempFolder folder;
    const std::wstring name = folder.File(L"画像データ.bin");
    {
        // The inner scope closes the writer first; the open below denies write sharing and would
        // fail while a write handle existed.
        TFileStream out(name, fmCreate);
        out.WriteBuffer("quorvel", 7);
    }
    TFileStream in(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(in.Size(), 7);
    in.SetPosition(3);
    EXPECT_EQ(ReadAll(in), "rvel");

    TMemoryStream memory;
    // Loads while the first stream still holds the file open, which its sharing mode permits for
    // readers. The position ends at 0, so no rewind is needed.
    memory.LoadFromFile(name);
    EXPECT_EQ(memory.Position(), 0);
    EXPECT_EQ(ReadAll(memory), "quorvel");
}

TEST(FileStream, MissingFileRaisesEFOpenErrorNamingTheFileAndTheReason) {
    TempFolder folder;
    const std::wstring name = folder.File(L"ない.bmp");
    try {
        TFileStream in(name, fmOpenRead | fmShareDenyWrite);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        // Only the fixed first line is compared exactly. The reason after it comes from the system
        // and varies with its language, so the test checks just that something follows.
        const std::wstring head = L"ファイル " + name + L" を開けません。\n";
        EXPECT_EQ(e.Message().substr(0, head.size()), head);
        EXPECT_GT(e.Message().size(), head.size()) << "the system's reason is missing";
    }
}

TEST(FileStream, DenyWriteKeepsWritersOutButLetsReadersIn) {
    TempFolder folder;
    const std::wstring name = folder.File(L"shared.bin");
    { TFileStream create(name, fmCreate); }
    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    // Both attempts share everything themselves, so the different outcomes come from the first
    // reader's deny-write mode. The temporary stream closes at the end of the statement and does
    // not affect the next attempt.
    EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone));
    EXPECT_THROW(TFileStream(name, fmOpenWrite | fmShareDenyNone), EFOpenError);
}
