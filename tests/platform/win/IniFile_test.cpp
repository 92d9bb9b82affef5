/*
 * Exercises TIniFile on real files: a test puts raw bytes in its own folder, goes through
 * ReadString and WriteString, and compares the value or the whole file byte for byte. Reading must
 * accept what Windows programs leave behind, and writing must change only the line it is asked to
 * change. The fixture text serves both a read test and a rewrite test, so an edit to it has to be
 * matched in both. One test makes single file calls fail through FileFaults to prove that a write
 * happens entirely or not at all.
 */
#include "platform/win/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/Exceptions.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/platform/win/FileTestFolder.h"
#include "tests/support/EnvironmentScope.h"

using namespace platform::win;
using filetest::ReadBytes;
using filetest::WriteBytes;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Declared before path, whose initializer uses it; members are initialized in declaration
    // order.
    filetest::TempFolder folder;
    std::string path = folder / "qms.ini";
};

// As a Windows program leaves it: CRLF lines, blanks around "=", a comment, a blank line
// between sections, keys in other cases, a quoted value and no line end at the very end.
const std::string kWindowsFixture =
    "; Quillmark settings\r\n"
    "[Directories]\r\n"
    "Data=C:\\QData\r\n"
    "Schedule = C:\\Program Files\\QMS\\schdata \r\n"
    "\r\n"
    "[Zip]\r\n"
    "COMPRESSION=6\r\n"
    "Tempfile=\"C:\\Temp Files\\\"\r\n"
    "Multidisk=0";

}  // namespace

TEST_F(IniFileTest, ReadsAFileWrittenOnWindows)
{
    WriteBytes(path, kWindowsFixture);
    TIniFile ini(path);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Directories", "Data", "C:\\QData"},
        {"directories", "DATA", "C:\\QData"},
        {"DIRECTORIES", "schedule", "C:\\Program Files\\QMS\\schdata"},
        {"Zip", "Compression", "6"},
        {"zip", "TempFile", "C:\\Temp Files\\"},
        {"Zip", "Multidisk", "0"},
        {"Zip", "Data", "<default>"},
        {"Other", "Data", "<default>"},
        {"Directories", "; Quillmark settings", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniFileTest, LfAndCrlfFilesReadAlike)
{
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string e(eol);
        // The value holds a "=" of its own, so only the first one on a line may split it. Schedule
        // is present but empty and must read as "", not as the default "x".
        WriteBytes(path, "[Directories]" + e + "Data=/srv/a=b c" + e + "Schedule=" + e + "[Zip]" + e + "Data=zip" + e);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("Directories", "Data", "x"), "/srv/a=b c");
        EXPECT_EQ(ini.ReadString("Directories", "Schedule", "x"), "");
        EXPECT_EQ(ini.ReadString("Zip", "Data", "x"), "zip");
    }
}

TEST_F(IniFileTest, MissingFileOrSectionGivesTheDefault)
{
    // The same object serves both reads: first the file does not exist, then it exists without the
    // section.
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Directories", "Data", "/opt/qms/data"), "/opt/qms/data");
    WriteBytes(path, "[Zip]\r\nCompression=6\r\n");
    EXPECT_EQ(ini.ReadString("Directories", "Data", "/opt/qms/data"), "/opt/qms/data");
}

TEST_F(IniFileTest, WriteCreatesTheFileAndSectionWithCrlf)
{
    // The folder "new" does not exist either, so the first write has to make it as well as the
    // file.
    TIniFile ini(folder / "new/qms.ini");
    ini.WriteString("Directories", "Data", "c:\\qdata");
    ini.WriteString("Directories", "Schedule", "c:\\qdata\\sch data");
    EXPECT_EQ(ReadBytes(folder / "new/qms.ini"), "[Directories]\r\nData=c:\\qdata\r\nSchedule=c:\\qdata\\sch data\r\n");
}

TEST_F(IniFileTest, RoundTripsValuesWithEqualsSignsAndInnerBlanks)
{
    TIniFile ini(path);
    // The value "=" is stored as "Data==", and the empty one must come back as "" rather than the
    // default. The byte E9 ends its string, which is not valid UTF-8, so a conversion on the way
    // in or out would show here.
    const std::string values[] = {"a=b=c", "/home/my data/q", "=", "", "tab\there", "caf\xE9"};
    for (const std::string& value : values) {
        ini.WriteString("Directories", "Data", value);
        EXPECT_EQ(ini.ReadString("Directories", "Data", "<default>"), value);
    }
}

TEST_F(IniFileTest, WriteKeepsEverythingElseAndTheKeysSpelling)
{
    WriteBytes(path, kWindowsFixture);
    TIniFile ini(path);
    // The section and key are found in another case, and only the value changes: the file keeps
    // "[Directories]" and "Data".
    ini.WriteString("DIRECTORIES", "data", "c:\\qdata");
    // A new key goes after the last key of its section, ahead of the blank line that separates it
    // from the next one.
    ini.WriteString("Directories", "NewKey", "1");
    ini.WriteString("Zip", "Compression", "9");
    // The fixture's last line has no line end, so one must be added before "[More]", or the header
    // would run on from "Multidisk=0".
    ini.WriteString("More", "Key", "v");
    EXPECT_EQ(ReadBytes(path),
              "; Quillmark settings\r\n"
              "[Directories]\r\n"
              "Data=c:\\qdata\r\n"
              "Schedule = C:\\Program Files\\QMS\\schdata \r\n"  // untouched lines stay as they were
              "NewKey=1\r\n"
              "\r\n"
              "[Zip]\r\n"
              "COMPRESSION=9\r\n"
              "Tempfile=\"C:\\Temp Files\\\"\r\n"
              "Multidisk=0\r\n"
              "[More]\r\n"
              "Key=v\r\n");
}

TEST_F(IniFileTest, ShorterRewriteLeavesNoTail)
{
    TIniFile ini(path);
    // The second write is 199 bytes shorter, so an overwrite in place without a cut would leave a
    // run of x behind.
    ini.WriteString("Directories", "Data", std::string(200, 'x'));
    ini.WriteString("Directories", "Data", "y");
    EXPECT_EQ(ReadBytes(path), "[Directories]\r\nData=y\r\n");
}

TEST_F(IniFileTest, AFileThatCannotBeWrittenRaises)
{
    WriteBytes(path, "[Directories]\r\nData=a\r\n");
    ::chmod(path.c_str(), 0444);
    TIniFile ini(path);
    try {
        ini.WriteString("Directories", "Data", "b");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
    // After the failed write the old value is still the one read, so the object must not answer
    // with the value it could not store.
    EXPECT_EQ(ini.ReadString("Directories", "Data", ""), "a");
}

// A write that fails at any file call of its own leaves the old file byte for byte and no
// other file beside it; once no call fails, the new value is in and every other key kept.
TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileWhole)
{
    const std::string before = "[Directories]\r\nData=/srv/qdata\r\n[Registration]\r\nSerial=123456\r\n"
                               "[Zip]\r\nCompression=6\r\nMultidisk=1\r\nTempfile=0\r\n";
    const std::string after = "[Directories]\r\nData=/srv/qdata\r\n[Registration]\r\nSerial=123456\r\n"
                              "[Zip]\r\nCompression=9\r\nMultidisk=1\r\nTempfile=0\r\n";
    const std::pair<TFileOperation, const char*> operations[] = {{TFileOperation::Write, "write"},
                                                                 {TFileOperation::Flush, "flush"},
                                                                 {TFileOperation::Truncate, "truncate"},
                                                                 {TFileOperation::Rename, "rename"}};
    // Each round fails the nth call of one kind, with nth rising until the write gets through. If
    // a write made two flushes, rounds 1 and 2 would fail and round 3 would succeed with a count
    // of 2. A kind that is not used at all succeeds in round 1 with a count of 0.
    for (const auto& [operation, name] : operations) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(nth));
            WriteBytes(path, before);
            bool failed = false;
            {
                FileFaultScope faults;
                FileFaults::Arm(operation, nth, ERROR_DISK_FULL);
                try {
                    // The object is a temporary made inside the try, so every round starts from
                    // the file alone with nothing remembered from the round before.
                    TIniFile(path).WriteString("Zip", "Compression", "9");
                } catch (const platform::Exception& e) {
                    failed = true;
                    EXPECT_EQ(e.Message(), "Unable to write to " + path);
                }
                if (!failed) {
                    // Success is right only if the armed call was never reached; a count of nth or
                    // more would mean that a failure was swallowed.
                    EXPECT_LT(FileFaults::Calls(operation), nth);
                }
            }
            EXPECT_EQ(ReadBytes(path), failed ? before : after);
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
                files.push_back(entry.path().filename().string());
            // Any helper file left in the folder, after a failure or a success, breaks this
            // comparison.
            EXPECT_EQ(files, std::vector<std::string>{"qms.ini"});
            if (!failed) break;
            // Bounds the loop: if round 10 still fails, the test stops instead of running on for
            // ever.
            ASSERT_LT(nth, 10);
        }
    }
}

TEST_F(IniFileTest, BareNameLivesInTheWindowsFolderWhoseNameIsFoundWithoutRegardToCase)
{
    testsupport::EnvironmentScope env;
    // Set before the object is built, so that the bare name leads to this test's folder.
    env.Set("WINDIR", folder.Path());
    TIniFile ini("qms.ini");
    EXPECT_EQ(ini.FileName(), path);
    ini.WriteString("Directories", "Data", "/d");
    EXPECT_EQ(ReadBytes(path), "[Directories]\r\nData=/d\r\n");

    std::filesystem::rename(path, folder / "QMS.INI");
    EXPECT_EQ(TIniFile("qms.ini").ReadString("directories", "data", ""), "/d");
}
