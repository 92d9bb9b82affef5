// The kit's operations on sound archives: their result codes, their events in order and the
// archive afterwards, checked against Info-ZIP and read back through libzip.

#include "platform/zip/ZipKit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "platform/win/FileApi.h"
#include "tests/platform/zip/ZipTestSupport.h"

namespace {

using namespace platform::zip;
using namespace ziptest;
using Lines = std::vector<std::string>;
using Contents = std::map<std::string, std::string>;

// Sources go to src and archives to arc, so that patterns over src do not meet the archive unless
// a test places it there.
class ZipKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(folder.File("src"));
        std::filesystem::create_directory(folder.File("arc"));
        kit.ZipFileName = folder.File("arc/test.zip");
        kit.StoredExtensions = ".ZIP;.LZH;.ARC;.ARJ;.ZOO";
    }
    std::string Src(const std::string& name) const { return folder.File("src/" + name); }
    // The default time is an even number of seconds, which the two-second steps of DOS times in a
    // zip can hold exactly.
    void MakeFile(const std::string& name, const std::string& bytes, std::int64_t mtime = 1700000000)
    {
        WriteBytes(Src(name), bytes);
        SetTime(Src(name), mtime);
    }
    static void SetTime(const std::string& path, std::int64_t mtime)
    {
        utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        ::utime(path.c_str(), &times);
    }
    // Sets the list before each call, because AddFiles leaves it empty.
    int Add(const Lines& files, int mode = ADD_MODE_ADD)
    {
        kit.FilesToProcess = files;
        return kit.AddFiles(mode);
    }

    TempFolder folder;
    TZipKit kit;
};

TEST_F(ZipKitTest, AddStoresAtLevelZeroAndTheStoredExtensionsAndDeflatesTheRest)
{
    const std::string text = SampleText(1, 50000);
    const std::string inner = SampleText(2, 20000);
    MakeFile("a.txt", text);
    MakeFile("b.ZIP", inner);
    std::map<int, std::size_t> packedOfText;
    for (const int level : {0, 1, 6, 9}) {
        // Starts each level with no archive, so the sizes compared at the end come from fresh
        // archives and not from replaced entries.
        std::filesystem::remove(kit.ZipFileName);
        kit.Compression = level;
        TEventLog log(kit);
        EXPECT_EQ(Add({Src("*.*")}), ZIP_OK) << level;
        EXPECT_EQ(log.lines, (Lines{"adding a.txt", "adding b.ZIP"})) << level;
        EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{"a.txt", text}, {"b.ZIP", inner}})) << level;
        for (const TReadBack& entry : ReadBackArchive(kit.ZipFileName)) {
            // Level 0 stores both files. At the other levels only b.ZIP is stored, because its
            // extension is in StoredExtensions.
            const bool stored = level == 0 || entry.name == "b.ZIP";
            EXPECT_EQ(entry.method, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << level << " " << entry.name;
            // DOS times count in steps of two seconds, hence the tolerance.
            EXPECT_LE(std::abs(entry.mtime - 1700000000), 2) << entry.name;
        }
        // The flags of the first local header are at offsets 6 and 7. Bit 11 of the pair is bit 3
        // of the high byte, or 0x08.
        EXPECT_EQ(static_cast<unsigned char>(ReadBytes(kit.ZipFileName)[7]) & 0x08, 0);  // no UTF-8 flag
        packedOfText[level] = std::filesystem::file_size(kit.ZipFileName);
        EXPECT_TRUE(kit.FilesToProcess.empty());
    }
    // b.ZIP is stored at each level, so the difference comes from a.txt alone. Storing must be
    // strictly larger than level 1, while level 9 is only required to be no larger than level 1.
    EXPECT_GT(packedOfText[0], packedOfText[1]);
    EXPECT_GE(packedOfText[1], packedOfText[9]);
}

TEST_F(ZipKitTest, AddTakesRegularFilesAndDotfilesButNoLinksFoldersOrTheArchiveItself)
{
    MakeFile("a.txt", "a");
    MakeFile(".hidden", "h");
    std::filesystem::create_directory(Src("sub"));
    WriteBytes(Src("sub/inner.txt"), "inner");
    std::filesystem::create_symlink(Src("a.txt"), Src("link.txt"));
    // The archive is placed among its own sources, so on the second run the pattern matches it
    // too.
    kit.ZipFileName = Src("self.zip");
    EXPECT_EQ(Add({Src("*.*")}), ZIP_OK);
    EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{".hidden", "h"}, {"a.txt", "a"}}));
    // Again, with the archive now in the folder: it does not add itself.
    EXPECT_EQ(Add({Src("*.*")}), ZIP_OK);
    EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{".hidden", "h"}, {"a.txt", "a"}}));
}

TEST_F(ZipKitTest, AddOverAnExistingNameInAnotherCaseReplacesItWithTheNewSpelling)
{
    MakeFile("readme.txt", "old");
    ASSERT_EQ(Add({Src("readme.txt")}), ZIP_OK);
    std::filesystem::remove(Src("readme.txt"));
    MakeFile("README.TXT", "new");
    TEventLog log(kit);
    EXPECT_EQ(Add({Src("README.TXT")}), ZIP_OK);
    EXPECT_EQ(log.lines, (Lines{"adding README.TXT"}));
    // Names are matched without regard to case, so one entry remains. It carries the spelling of
    // the file just added, not the one the archive had.
    EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{"README.TXT", "new"}}));
}

TEST_F(ZipKitTest, UpdateReplacesOnlyNewerFilesAndAddsNewOnes)
{
    MakeFile("older.txt", "o1", 1700000000);
    MakeFile("equal.txt", "e1", 1700000000);
    MakeFile("newer.txt", "n1", 1700000000);
    ASSERT_EQ(Add({Src("*.txt")}), ZIP_OK);
    // The contents change along with the times, so the final check shows which version the archive
    // kept.
    MakeFile("older.txt", "o2", 1600000000);
    MakeFile("equal.txt", "e2", 1700000001);  // the same DOS time
    MakeFile("newer.txt", "n2", 1700000100);
    MakeFile("fresh.txt", "f", 1700000000);
    TEventLog log(kit);
    // A skipped file sets the result, yet the remaining ones are still written. newer.txt goes
    // before fresh.txt because it already has a place in the archive, while fresh.txt is new to
    // it.
    EXPECT_EQ(Add({Src("equal.txt"), Src("fresh.txt"), Src("newer.txt"), Src("older.txt")}, ADD_MODE_UPDATE), ZIP_SKIPPED);
    // The skips are known before anything is written; the files are then written in archive order.
    EXPECT_EQ(log.lines, (Lines{"skip equal.txt 3", "skip older.txt 3", "updating newer.txt", "adding fresh.txt"}));
    EXPECT_TRUE(SoundArchive(kit.ZipFileName,
                             {{"older.txt", "o1"}, {"equal.txt", "e1"}, {"newer.txt", "n2"}, {"fresh.txt", "f"}}));
}

TEST_F(ZipKitTest, AddResultsForMissingUnreadableAndRepeatedFiles)
{
    MakeFile("a.txt", "a");
    MakeFile("locked.txt", "l");
    std::filesystem::create_directory(Src("other"));
    WriteBytes(Src("other/A.TXT"), "other a");
    {
        // A named file that is not there: reason 0; an empty folder: nothing to do.
        TEventLog log(kit);
        // One absent file does not stop the others: a.txt is added and the result only reports
        // that something was skipped.
        EXPECT_EQ(Add({Src("missing.txt"), Src("a.txt")}), ZIP_SKIPPED);
        EXPECT_EQ(log.lines, (Lines{"skip missing.txt 0", "adding a.txt"}));
        std::filesystem::create_directory(Src("empty"));
        // A pattern that matches nothing is not a skip. With no other file in the list, there is
        // no work at all.
        EXPECT_EQ(Add({Src("empty/*.*")}), ZIP_NOTHING_TO_DO);
    }
    const std::string before = ReadBytes(kit.ZipFileName);
    {
        // Two files with one name: 370 before anything is written.
        TEventLog log(kit);
        // Entries are named without their folder, so other/A.TXT collides with a.txt once case is
        // ignored. The empty log shows that the check comes before the first event, even for the
        // files that do not collide.
        EXPECT_EQ(Add({Src("locked.txt"), Src("a.txt"), Src("other/A.TXT")}), ZIP_NAMES_REPEATED);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(ReadBytes(kit.ZipFileName), before);
    }
    {
        // A file held exclusively by another open: reason 4, the rest is added, then 40.
        platform::win::HANDLE holder = platform::win::CreateFile(Src("locked.txt"), platform::win::GENERIC_READ |
                                                                 platform::win::GENERIC_WRITE, 0, platform::win::OPEN_EXISTING, 0);
        ASSERT_NE(holder, platform::win::INVALID_HANDLE_VALUE);
        MakeFile("b.txt", "b");
        TEventLog log(kit);
        EXPECT_EQ(Add({Src("locked.txt"), Src("b.txt")}), ZIP_SKIPPED);
        EXPECT_EQ(log.lines, (Lines{"skip locked.txt 4", "adding b.txt"}));
        // The handle stays open until the events are checked, since closing it earlier would let
        // locked.txt be added.
        platform::win::CloseHandle(holder);
        EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{"a.txt", "a"}, {"b.txt", "b"}}));
    }
}

TEST_F(ZipKitTest, NonAsciiNamesCarryTheUtf8FlagAndReadBackInWindows1252)
{
    // The kit takes and reports names in Windows-1252, where é is the single byte E9, while the
    // file on disk has the UTF-8 form C3 A9. The test follows one name through both forms.
    const std::string name1252 = "r\xE9sum\xE9.txt";  // résumé.txt
    MakeFile("r\xC3\xA9sum\xC3\xA9.txt", "cv");
    EXPECT_EQ(Add({folder.File("src/") + name1252}), ZIP_OK);
    EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{"r\xC3\xA9sum\xC3\xA9.txt", "cv"}}));
    int error = 0;
    zip_t* archive = zip_open(kit.ZipFileName.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t st;
    zip_stat_index(archive, 0, ZIP_FL_ENC_RAW, &st);
    // Closes the archive without writing, so the bytes read next are those the kit produced.
    zip_discard(archive);
    const std::string raw = ReadBytes(kit.ZipFileName);
    EXPECT_EQ(static_cast<unsigned char>(raw[7]) & 0x08, 0x08);  // general flags, bit 11 (high byte)
    TEventLog log(kit);
    EXPECT_EQ(kit.ListContents(), ZIP_OK);
    EXPECT_EQ(log.lines, (Lines{"listing " + name1252}));
}

TEST_F(ZipKitTest, NamesWithoutTheUtf8FlagAreReadAsCodePage437)
{
    TRawEntry flagged = Raw("caf\xC3\xA9", "utf-8");
    // 0x0800 is bit 11, which marks the name as UTF-8. The other entry lacks it, and its byte 0x82
    // is é in code page 437, so both names arrive as E9.
    flagged.flags = 0x0800;
    WriteBytes(kit.ZipFileName, BuildZip({Raw("caf\x82", "437"), flagged}));
    TEventLog log(kit);
    EXPECT_EQ(kit.ListContents(), ZIP_OK);
    EXPECT_EQ(log.lines, (Lines{"listing caf\xE9", "listing caf\xE9"}));
    kit.FilesToProcess = {"caf\xE9"};
    kit.ExtractDirectory = folder.File("out");
    // One requested name matches both entries, and they would be written to the same file, so the
    // call must refuse instead of letting the second replace the first.
    EXPECT_EQ(kit.ExtractFiles(0), ZIP_NAMES_REPEATED);  // both are café on disk
}

TEST_F(ZipKitTest, ListReportsEveryEntryWithSizesRatioAndTime)
{
    MakeFile("big.txt", std::string(100000, 'x'), 1700000000);
    MakeFile("empty.txt", "", 1700000000);
    MakeFile("c.ZIP", "stored", 1700000000);
    ASSERT_EQ(Add({Src("*.*")}), ZIP_OK);
    std::vector<TZipEntryInfo> listed;
    kit.OnListing = [&](const TZipEntryInfo& e) { listed.push_back(e); };
    EXPECT_EQ(kit.ListContents(), ZIP_OK);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].Name, "big.txt");
    EXPECT_EQ(listed[0].Size, 100000u);
    EXPECT_LT(listed[0].CompressedSize, 1000u);
    // The share saved, with the packed percentage rounded to the nearest whole number by adding
    // half the size. A packed size of 700 gives (70000 + 50000) / 100000 = 1, so a ratio of 99.
    EXPECT_EQ(listed[0].Ratio, 100 - static_cast<int>((listed[0].CompressedSize * 100 + 50000) / 100000));
    EXPECT_EQ(listed[1].Name, "c.ZIP");
    EXPECT_EQ(listed[1].Ratio, 0);
    EXPECT_EQ(listed[2].Name, "empty.txt");
    // An empty file has no size to divide by, and its ratio is defined as 0.
    EXPECT_EQ(listed[2].Ratio, 0);
    for (const TZipEntryInfo& e : listed) EXPECT_LE(std::abs(e.DateTime - 1700000000), 2) << e.Name;
}

TEST_F(ZipKitTest, DeleteRemovesExactNamesAndTheArchiveWithItsLastEntry)
{
    MakeFile("a.txt", "a");
    MakeFile("b.txt", "b");
    MakeFile("c.txt", "c");
    ASSERT_EQ(Add({Src("*.txt")}), ZIP_OK);
    {
        TEventLog log(kit);
        // Only the first name is an exact match. The other case and the pattern match nothing, and
        // they neither raise an event nor change the result.
        kit.FilesToProcess = {"b.txt", "B.TXT", "*.txt"};
        EXPECT_EQ(kit.DeleteFiles(), ZIP_OK);
        EXPECT_EQ(log.lines, (Lines{"deleting b.txt"}));
        EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{"a.txt", "a"}, {"c.txt", "c"}}));
    }
    kit.FilesToProcess = {"nothing"};
    EXPECT_EQ(kit.DeleteFiles(), ZIP_NOTHING_TO_DO);
    {
        // Multidisk mode refuses deleting.
        kit.MultidiskMode = true;
        // The name does exist in the archive, so the refusal can only come from the mode.
        kit.FilesToProcess = {"a.txt"};
        EXPECT_EQ(kit.DeleteFiles(), ZIP_DELETE_MULTIDISK);
        kit.MultidiskMode = false;
    }
    TEventLog log(kit);
    kit.FilesToProcess = {"a.txt", "c.txt"};
    EXPECT_EQ(kit.DeleteFiles(), ZIP_OK);
    EXPECT_EQ(log.lines, (Lines{"deleting a.txt", "deleting c.txt"}));
    // Removing the last entries deletes the file itself instead of leaving an empty archive
    // behind.
    EXPECT_FALSE(Exists(kit.ZipFileName));
    EXPECT_EQ(FolderNames(folder.File("arc")), Lines{});
}

TEST_F(ZipKitTest, ExtractAsksBeforeReplacingAndFollowsTheReplies)
{
    MakeFile("a.txt", "new a", 1700000000);
    MakeFile("b.txt", "new b", 1700000000);
    MakeFile("c.txt", "new c", 1700000000);
    ASSERT_EQ(Add({Src("*.txt")}), ZIP_OK);
    const std::string out = folder.File("out");
    std::filesystem::create_directory(out);
    kit.ExtractDirectory = out;
    // The file on disk is spelled B.TXT while the entry is b.txt. It still counts as being in the
    // way, the question names it as it is on disk, and a replaced file keeps that spelling.
    auto reset = [&] {
        WriteBytes(out + "/a.txt", "old a");
        WriteBytes(out + "/B.TXT", "old b");
        WriteBytes(out + "/c.txt", "old c");
    };
    // Replies are used up one per question. REPLACE_NO leaves the file without a skip event and
    // the result stays ZIP_OK; REPLACE_ALL also covers the files after it, so c.txt is not asked
    // about; -1 ends the run, but a.txt stays replaced.
    const struct {
        std::vector<int> replies;
        int code;
        Lines events;
        Contents after;
    } cases[] = {
        {{REPLACE_YES, REPLACE_NO, REPLACE_YES}, ZIP_OK,
         {"replace " + out + "/a.txt", "extracting a.txt", "replace " + out + "/B.TXT", "replace " + out + "/c.txt",
          "extracting c.txt"},
         {{"a.txt", "new a"}, {"B.TXT", "old b"}, {"c.txt", "new c"}}},
        {{REPLACE_NO, REPLACE_ALL}, ZIP_OK,
         {"replace " + out + "/a.txt", "replace " + out + "/B.TXT", "extracting b.txt", "extracting c.txt"},
         {{"a.txt", "old a"}, {"B.TXT", "new b"}, {"c.txt", "new c"}}},
        {{REPLACE_YES, -1}, ZIP_ABORTED,
         {"replace " + out + "/a.txt", "extracting a.txt", "replace " + out + "/B.TXT"},
         {{"a.txt", "new a"}, {"B.TXT", "old b"}, {"c.txt", "old c"}}},
    };
    for (const auto& c : cases) {
        // Puts the old contents back, since the previous case replaced some of them.
        reset();
        TEventLog log(kit);
        log.replies = c.replies;
        kit.FilesToProcess = {"a.txt", "b.txt", "c.txt"};
        EXPECT_EQ(kit.ExtractFiles(0), c.code);
        EXPECT_EQ(log.lines, c.events);
        Contents after;
        for (const std::string& name : FolderNames(out)) after[name] = ReadBytes(out + "/" + name);
        EXPECT_EQ(after, c.after);
        EXPECT_FALSE(kit.AbortRequested());
    }
    struct stat st;
    // In the last case a.txt was replaced, so it must carry the time of its entry and no execute
    // permission.
    ASSERT_EQ(::stat((out + "/a.txt").c_str(), &st), 0);
    EXPECT_LE(std::abs(st.st_mtime - 1700000000), 2);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(ZipKitTest, ExtractKeepsTheReadOnlyAttributeAndRefusesReadOnlyOrHeldTargets)
{
    MakeFile("ro.txt", "read only");
    MakeFile("held.txt", "held");
    ::chmod(Src("ro.txt").c_str(), 0444);
    ASSERT_EQ(Add({Src("*.txt")}), ZIP_OK);
    const std::string out = folder.File("out");
    kit.ExtractDirectory = out;  // created when missing
    EXPECT_EQ(kit.ExtractFiles(0), ZIP_OK);
    struct stat st;
    ASSERT_EQ(::stat((out + "/ro.txt").c_str(), &st), 0);
    // The owner's write permission is still off, so the read-only state went into the archive and
    // came out again.
    EXPECT_EQ(st.st_mode & 0200, 0u);
    // Now the read-only file is in the way, and held.txt is held open by another.
    WriteBytes(out + "/held.txt", "mine");
    // The handle shares reading and writing but not deletion, which under Win32 sharing rules
    // keeps the file from being replaced.
    platform::win::HANDLE holder = platform::win::CreateFile(out + "/held.txt", platform::win::GENERIC_READ,
                                                             platform::win::FILE_SHARE_READ | platform::win::FILE_SHARE_WRITE,
                                                             platform::win::OPEN_EXISTING, 0);
    ASSERT_NE(holder, platform::win::INVALID_HANDLE_VALUE);
    TEventLog log(kit);
    // With an empty list the whole archive is extracted. Each target is asked about first and only
    // then found to be irreplaceable, so a question and a skip with reason 4 are expected for
    // both.
    EXPECT_EQ(kit.ExtractFiles(0), ZIP_SKIPPED);
    EXPECT_EQ(log.lines, (Lines{"replace " + out + "/held.txt", "skip held.txt 4", "replace " + out + "/ro.txt",
                                "skip ro.txt 4"}));
    platform::win::CloseHandle(holder);
    EXPECT_EQ(ReadBytes(out + "/held.txt"), "mine");
    EXPECT_EQ(FolderNames(out), (Lines{"held.txt", "ro.txt"}));
}

TEST_F(ZipKitTest, ExtractAndDeleteMatchNamesLiterally)
{
    const std::string raw = BuildZip({Raw("a*b", "star", 0),
                                      Raw("a?b", "question", 0),
                                      Raw("axb", "plain", 0)});
    WriteBytes(kit.ZipFileName, raw);
    kit.ExtractDirectory = folder.File("out");
    // Read as a pattern, "a*b" would match all three entries, and so would "a?b" below. Only the
    // entry with exactly that name may be touched.
    kit.FilesToProcess = {"a*b"};
    EXPECT_EQ(kit.ExtractFiles(0), ZIP_OK);
    EXPECT_EQ(FolderNames(folder.File("out")), (Lines{"a*b"}));
    kit.FilesToProcess = {"a?b"};
    EXPECT_EQ(kit.DeleteFiles(), ZIP_OK);
    EXPECT_TRUE(SoundArchive(kit.ZipFileName, {{"a*b", "star"}, {"axb", "plain"}}));
}

TEST_F(ZipKitTest, UpdateZipDateSetsTheNewestEntryTime)
{
    MakeFile("old.txt", "o", 1600000000);
    MakeFile("new.txt", "n", 1700000000);
    ASSERT_EQ(Add({Src("*.txt")}), ZIP_OK);
    // An archive time older than both entries makes the change visible.
    SetTime(kit.ZipFileName, 1000000000);
    EXPECT_EQ(kit.UpdateZipDate(), ZIP_OK);
    struct stat st;
    ASSERT_EQ(::stat(kit.ZipFileName.c_str(), &st), 0);
    EXPECT_LE(std::abs(st.st_mtime - 1700000000), 2);
    // Folders only, or nothing at all: 380.
    WriteBytes(kit.ZipFileName, BuildZip({Raw("dir/", "", 0)}));
    EXPECT_EQ(kit.UpdateZipDate(), ZIP_NO_FILE_TO_DATE);
    WriteBytes(kit.ZipFileName, BuildZip({}));
    // An archive with no entries gives the same code as one holding only a folder, since neither
    // has a file to take the time from.
    EXPECT_EQ(kit.UpdateZipDate(), ZIP_NO_FILE_TO_DATE);
}

TEST_F(ZipKitTest, OpeningResultsForMissingForeignAndSpannedArchives)
{
    const std::string notZip = folder.File("arc/not.zip");
    WriteBytes(notZip, SampleText(3, 5000));
    MakeFile("part.bin", SampleText(4, 200000));
    MakeFile("small.txt", "small");
    const std::string spanned = folder.File("arc/span.zip");
    // Splitting at 64 KiB needs at least four parts for 200000 stored bytes. With -0 the data
    // cannot shrink below the split size.
    ASSERT_EQ(Shell("cd '" + folder.File("src") + "' && zip -q -0 -s 64k '" + spanned + "' part.bin small.txt"), 0);
    const struct {
        std::string archive;
        bool multidisk;
        int code;
    } cases[] = {
        {folder.File("arc/missing.zip"), false, ZIP_FILE_NOT_FOUND},
        {notZip, false, ZIP_BAD_ARCHIVE},
        {spanned, false, ZIP_MULTIDISK_NOT_ALLOWED},
        {spanned, true, ZIP_SPANNED_SET},
    };
    // The spanned set appears twice because the mode changes only the code: with MultidiskMode on,
    // the set is still turned down, but as a spanned set.
    for (const auto& c : cases) {
        kit.ZipFileName = c.archive;
        kit.MultidiskMode = c.multidisk;
        EXPECT_EQ(kit.ListContents(), c.code) << c.archive;
        EXPECT_EQ(kit.TestZip(), c.code) << c.archive;
        kit.ExtractDirectory = folder.File("out");
        EXPECT_EQ(kit.ExtractFiles(0), c.code) << c.archive;
    }
    // None of the failed calls may create the archive they were looking for.
    EXPECT_FALSE(Exists(folder.File("arc/missing.zip")));
}

TEST_F(ZipKitTest, ArchivesMadeByInfoZipAreReadExtractedAndUpdated)
{
    MakeFile("one.txt", SampleText(5, 30000));
    MakeFile("two.txt", SampleText(6, 100));
    ASSERT_EQ(Shell("cd '" + folder.File("src") + "' && zip -q -9 '" + kit.ZipFileName + "' one.txt two.txt"), 0);
    // One log covers the whole test, so the last check also proves the order across operations.
    // Extraction raises no replace question because the output folder starts out empty.
    TEventLog log(kit);
    EXPECT_EQ(kit.TestZip(), ZIP_OK);
    kit.ExtractDirectory = folder.File("out");
    EXPECT_EQ(kit.ExtractFiles(0), ZIP_OK);
    EXPECT_EQ(ReadBytes(folder.File("out/one.txt")), SampleText(5, 30000));
    MakeFile("three.txt", "3");
    EXPECT_EQ(Add({Src("three.txt")}), ZIP_OK);
    EXPECT_TRUE(SoundArchive(kit.ZipFileName,
                             {{"one.txt", SampleText(5, 30000)}, {"two.txt", SampleText(6, 100)}, {"three.txt", "3"}}));
    EXPECT_EQ(log.lines, (Lines{"testing one.txt", "testing two.txt", "extracting one.txt", "extracting two.txt",
                                "adding three.txt"}));
}

TEST_F(ZipKitTest, StatusReportsEachPercentOnceAndPumpsAtEveryEvent)
{
    MakeFile("big.txt", SampleText(7, 3000000));
    MakeFile("empty.txt", "");
    // The second argument makes the log record status events too, which the logs of the other
    // tests leave out.
    TEventLog log(kit, true);
    ASSERT_EQ(Add({Src("big.txt"), Src("empty.txt")}), ZIP_OK);
    // This has to be an assertion that stops the test, as the lines below index into the log.
    ASSERT_GE(log.lines.size(), 4u);
    EXPECT_EQ(log.lines.front(), "adding big.txt");
    EXPECT_EQ(log.lines[1], "status 0");
    int last = -1;
    std::size_t at = 1;
    // Walks over the status lines of big.txt and stops at the first other line, so at then marks
    // where the events of empty.txt begin.
    for (; at < log.lines.size() && log.lines[at].rfind("status ", 0) == 0; ++at) {
        const int percent = std::stoi(log.lines[at].substr(7));
        EXPECT_GT(percent, last);
        last = percent;
    }
    EXPECT_EQ(last, 100);
    // An empty file has no progress to report, so a single status of 100 is expected, without a 0
    // before it.
    EXPECT_EQ(Lines(log.lines.begin() + static_cast<long>(at), log.lines.end()), (Lines{"adding empty.txt", "status 100"}));
    // The message pump must run at least once for each logged event.
    EXPECT_GE(log.pumps, static_cast<int>(log.lines.size()));
}

TEST_F(ZipKitTest, NewdiskIsRaisedOnlyThroughItsSeam)
{
    std::vector<int> disks;
    kit.OnNewdisk = [&](int disk) { disks.push_back(disk); };
    MakeFile("a.txt", "a");
    kit.MultidiskMode = true;
    // Multidisk mode on its own must not raise the event; an ordinary add still gives a single
    // archive.
    EXPECT_EQ(Add({Src("a.txt")}), ZIP_OK);
    EXPECT_TRUE(disks.empty());
    kit.RaiseNewdisk(2);
    // The number is handed to the handler unchanged, and 0 is passed on like any other.
    kit.RaiseNewdisk(0);
    EXPECT_EQ(disks, (std::vector<int>{2, 0}));
}

}  // namespace
