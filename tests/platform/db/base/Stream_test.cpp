/*
 * Checks the memory stream's reading, writing and seeking, and the helpers of the stream base
 * class that demand complete transfers. Plain Read may return less than asked, while ReadBuffer,
 * WriteBuffer and CopyFrom throw when they fall short.
 */
#include "platform/db/base/Stream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/db/base/DbErrors.h"

namespace {

using namespace platform::db;

TEST(Stream, MemoryStreamReadsWritesAndSeeks)
{
    TMemoryStream s;
    EXPECT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Seek(-2, soCurrent), 3);
    char buf[8] = {};
    // Eight bytes are asked for, but only two remain after position 3.
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "lo");
    // Beyond the end: allowed, reads give nothing, a write fills the gap with zeros.
    EXPECT_EQ(s.Seek(3, soEnd), 8);
    EXPECT_EQ(s.Read(buf, 1), 0);
    // Writing at position 8 after five bytes leaves bytes 5 to 7 as zeros and makes the size 9.
    s.WriteBuffer("!", 1);
    EXPECT_EQ(s.Size(), 9);
    EXPECT_EQ(s.Bytes()[6], 0);
    // Shrinking pulls the position back from 9 to the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
}

TEST(Stream, PositionNeverBelowZero)
{
    TMemoryStream s;
    s.Write("abc", 3);
    EXPECT_THROW(s.Seek(-4, soCurrent), EStreamError);
    EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
    EXPECT_THROW(s.Seek(-4, soEnd), EStreamError);
    EXPECT_THROW(s.SetPosition(-1), EStreamError);
    EXPECT_EQ(s.Position(), 3);  // a refused seek leaves the position
    EXPECT_THROW(s.SetSize(-1), EStreamError);
}

TEST(Stream, BufferCallsAndCopy)
{
    TMemoryStream source;
    source.WriteBuffer("0123456789", 10);
    source.SetPosition(0);
    char buf[16];
    source.ReadBuffer(buf, 4);
    // Six bytes are left, so a demand for seven fails.
    EXPECT_THROW(source.ReadBuffer(buf, 7), EStreamError);
    TMemoryStream target;
    // A count of 0 copies the whole source, wherever its position stands.
    EXPECT_EQ(target.CopyFrom(source, 0), 10);
    EXPECT_EQ(std::string(target.Bytes().begin(), target.Bytes().end()), "0123456789");
    source.SetPosition(8);
    EXPECT_THROW(target.CopyFrom(source, 5), EStreamError);

    // Overrides only the three basic calls, so SetSize is the base version, which refuses. Its
    // Write accepts no bytes, which WriteBuffer must report.
    struct TFixed : TStream {
        std::int64_t Read(void*, std::int64_t) override { return 0; }
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
        std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return pos = SeekTarget(offset, origin, pos, 0); }
        std::int64_t pos = 0;
    } fixed;
    EXPECT_THROW(fixed.SetSize(1), EStreamError);
    EXPECT_THROW(fixed.WriteBuffer("a", 1), EStreamError);
}

}  // namespace
