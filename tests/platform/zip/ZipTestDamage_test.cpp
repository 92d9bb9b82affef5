// TestZip against damaged archives: each damaged entry raises its skip reason, and the
// result sums them up (0, 40, 200, 210, 110).

#include "platform/zip/ZipKit.h"

#include <gtest/gtest.h>

#include "tests/platform/zip/ZipTestSupport.h"

namespace {

using namespace platform::zip;
using namespace ziptest;
using Lines = std::vector<std::string>;

// Builds a table of archives, sound and damaged, and runs each through a fresh kit's TestZip,
// comparing the result code and the exact order of events. Most archives come from BuildZip as
// bytes in memory; the encrypted one is made on disk by the zip program and read back. Each round
// writes its bytes to the same path, tests them, then checks that the file is unchanged.
TEST(ZipTestDamage, EachDamageGivesItsReasonAndTheResult)
{
    TempFolder folder;
    const std::string plainA = SampleText(1, 3000);
    const std::string plainB = SampleText(2, 3000);
    TRawEntry flipped = Raw("flipped.txt", SampleText(3, 3000), 0);
    // BuildZip takes the CRC from data and the stored bytes from compressed, so flipping one bit
    // in the copy leaves sizes right and only the CRC wrong.
    flipped.compressed = flipped.data;
    (*flipped.compressed)[1000] ^= 0x01;
    TRawEntry truncated = Raw("truncated.txt", SampleText(4, 30000));
    const std::string deflated = Deflate(truncated.data);
    // The headers record the halved packed size but the full 30000 bytes unpacked, so the next
    // entry is still found while this stream ends early.
    truncated.compressed = deflated.substr(0, deflated.size() / 2);
    // BuildZip deflates only method 8, so these bytes are stored as they are under method number
    // 6.
    TRawEntry imploded = Raw("imploded.txt", "whatever", 6);
    const std::string brokenHeader = [&] {
        std::vector<std::size_t> offsets;
        std::string bytes = BuildZip({Raw("a.txt", plainA), Raw("b.txt", plainB)}, &offsets);
        // Overwrites the first signature byte of b.txt's local header; the central directory stays
        // intact. The expected events are empty, so even a.txt must not be announced.
        bytes[offsets[1]] = 'X';
        return bytes;
    }();

    // One entry encrypted by zip among plain ones.
    const std::string src = folder.File("src");
    std::filesystem::create_directory(src);
    WriteBytes(src + "/a.txt", plainA);
    WriteBytes(src + "/secret.txt", "secret");
    const std::string encrypted = folder.File("encrypted.zip");
    // Two runs, because -P encrypts only what its own run adds; a.txt stays plain.
    ASSERT_EQ(Shell("cd '" + src + "' && zip -q '" + encrypted + "' a.txt && zip -q -P pw '" + encrypted + "' secret.txt"), 0);

    const struct {
        const char* damage;
        std::string bytes;
        int code;
        Lines events;
    } cases[] = {
        {"sound", BuildZip({Raw("a.txt", plainA), Raw("b.txt", plainB, 0)}), ZIP_OK, {"testing a.txt", "testing b.txt"}},
        {"flipped data byte", BuildZip({Raw("a.txt", plainA), flipped}), ZIP_TEST_FAILED,
         {"testing a.txt", "testing flipped.txt", "skip flipped.txt 2"}},
        {"truncated data", BuildZip({truncated, Raw("a.txt", plainA)}), ZIP_TEST_FAILED,
         {"testing truncated.txt", "skip truncated.txt 6", "testing a.txt"}},
        {"method 6", BuildZip({Raw("a.txt", plainA), imploded}), ZIP_SKIPPED,
         {"testing a.txt", "testing imploded.txt", "skip imploded.txt 1"}},
        {"encrypted by zip -P", ReadBytes(encrypted), ZIP_SKIPPED,
         {"testing a.txt", "testing secret.txt", "skip secret.txt 5"}},
        {"only an unknown method", BuildZip({imploded}), ZIP_NOTHING_TESTED, {"testing imploded.txt", "skip imploded.txt 1"}},
        {"empty archive", BuildZip({}), ZIP_NOTHING_TESTED, {}},
        {"folders only", BuildZip({Raw("dir/", "", 0)}), ZIP_NOTHING_TESTED, {}},
        {"local header signature broken", brokenHeader, ZIP_BAD_ARCHIVE, {}},
        {"no archive at all", SampleText(5, 1000), ZIP_BAD_ARCHIVE, {}},
        {"empty file", "", ZIP_BAD_ARCHIVE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const std::string path = folder.File("test.zip");
        WriteBytes(path, c.bytes);
        TZipKit kit;
        kit.ZipFileName = path;
        // The log must be attached before TestZip runs; percentages are left out by default.
        TEventLog log(kit);
        EXPECT_EQ(kit.TestZip(), c.code);
        EXPECT_EQ(log.lines, c.events);
        EXPECT_TRUE(ReadBytes(path) == c.bytes);
        // The reference agrees on which archives are sound.
        if (c.code == ZIP_OK) {
            EXPECT_TRUE(UnzipTestPasses(path));
        } else if (c.code == ZIP_TEST_FAILED || c.code == ZIP_BAD_ARCHIVE) {
            // ZIP_SKIPPED and ZIP_NOTHING_TESTED reach neither branch, so unzip's verdict is not
            // compared for them.
            EXPECT_FALSE(UnzipTestPasses(path));
        }
    }
}

}  // namespace
