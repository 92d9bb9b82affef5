// FixZip over a table of damages to one fixture of ten entries (stored and deflated ones,
// one streamed with a data descriptor and one Zip64 entry streamed into zip): the code, the
// entries each mode recovers, the fixed archive checked against Info-ZIP, and the damaged
// input kept byte for byte as "<name>.bad".

#include "platform/zip/ZipKit.h"

#include <gtest/gtest.h>

#include "tests/platform/zip/ZipTestSupport.h"

namespace {

using namespace platform::zip;
using namespace ziptest;
using Names = std::vector<std::string>;

// Reads four bytes, lowest first: 10 27 00 00 gives 0x2710, or 10000. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended into the higher bits. There is no bounds
// check, so at + 4 must not exceed the size.
std::uint32_t Get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
// The two-byte counterpart of Get32, with the same precondition: 2E 00 gives 46.
std::uint16_t Get16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
// Overwrites four bytes in place, lowest first, so they must already exist; the string does not
// grow.
void Set32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The entries of an archive written by zip: each one's local record (header, data,
// descriptor) and its central record, taken from the central directory.
struct TRecord {
    std::string name;
    std::string local;
    std::string central;
};

// Works back from the end record, taken to be the last 22 bytes, so the archive must have no
// comment. The directory's size and offset are read as plain 32-bit fields, which rules out an
// archive that needs Zip64 values there.
std::map<std::string, TRecord> Records(const std::string& archive)
{
    const std::size_t end = archive.size() - 22;
    const std::size_t centralSize = Get32(archive, end + 12);
    const std::size_t centralAt = Get32(archive, end + 16);
    std::vector<std::pair<std::size_t, TRecord>> found;
    for (std::size_t at = centralAt; at < centralAt + centralSize;) {
        // A central record is 46 fixed bytes plus name, extra field and comment. A 3-byte name
        // with a 24-byte extra field and no comment gives 73, and the next record starts there.
        const std::size_t length = 46u + Get16(archive, at + 28) + Get16(archive, at + 30) + Get16(archive, at + 32);
        TRecord record;
        record.name = archive.substr(at + 46, Get16(archive, at + 28));
        record.central = archive.substr(at, length);
        found.emplace_back(Get32(archive, at + 42), record);
        at += length;
    }
    // The directory need not list entries in the order of their data, and the next step needs that
    // order. Only offsets are compared, since TRecord has no ordering.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, TRecord> records;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A local record runs up to the next local header, or to the directory for the last one.
        // This takes in a data descriptor without having to parse it.
        const std::size_t next = i + 1 < found.size() ? found[i + 1].first : centralAt;
        found[i].second.local = archive.substr(found[i].first, next - found[i].first);
        records[found[i].second.name] = found[i].second;
    }
    return records;
}

// One archive of the given records, in order; `offsets` receives each local header's offset.
std::string Splice(const std::vector<TRecord>& records, std::vector<std::size_t>& offsets, std::size_t& centralAt)
{
    std::string out;
    std::string central;
    for (const TRecord& record : records) {
        // Offsets are appended and the vector is not cleared, so the caller has to pass an empty
        // one.
        offsets.push_back(out.size());
        std::string entry = record.central;
        // Field 42 of a central record holds the position of its local header. It is rewritten in
        // a copy because the record now starts at the current end of out; the rest of the record
        // stays valid as it is.
        Set32(entry, 42, static_cast<std::uint32_t>(out.size()));
        out += record.local;
        central += entry;
    }
    centralAt = AppendDirectory(out, central, records.size());
    return out;
}

// The order matters: offsets follows it, so at[2] is e03, at[3] is e04 and at[5] is e06 in the
// tests below. The eighth entry is "-", the name zip gives to data read from standard input.
const Names kAll = {"e01", "e02", "e03", "e04", "e05", "e06", "e07", "-", "e09", "e10"};

// The fixture needs several runs of zip, so it is built once for the suite and held in statics.
// Tests damage copies and must leave the shared string alone.
class ZipFixTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtureFolder = new TempFolder;
        const std::string src = fixtureFolder->File("src");
        std::filesystem::create_directory(src);
        contents = new std::map<std::string, std::string>;
        // The sample's first argument differs for each entry: e01 gives 49 * 7 + 3 = 346, e10
        // gives 48 * 7 + 3 = 339, and "-" gives 45 * 7 + 1 = 316. "-" is not written under its own
        // name, as its bytes reach zip through standard input.
        for (const std::string& name : kAll) {
            (*contents)[name] = SampleText(static_cast<int>(name[name.size() - 1]) * 7 + static_cast<int>(name.size()), 6000);
            if (name != "-") WriteBytes(src + "/" + name, (*contents)[name]);
        }
        WriteBytes(src + "/zip64.in", (*contents)["-"]);
        const std::string made = fixtureFolder->File("made.zip");
        const std::string streamed = fixtureFolder->File("streamed.zip");
        // Four entries are stored with -0 and four deflated with -6, then "-" is added from
        // standard input. e05 is written through a pipe, where zip cannot go back to fill in the
        // header, so its CRC and sizes follow the data.
        ASSERT_EQ(Shell("cd '" + src + "' && zip -q -0 '" + made + "' e01 e03 e06 e09 && zip -q -6 '" + made +
                        "' e02 e04 e07 e10 && zip -q '" + made + "' - < zip64.in && zip -q - e05 | cat > '" + streamed + "'"),
                  0);
        auto records = Records(ReadBytes(made));
        const auto descriptorRecords = Records(ReadBytes(streamed));
        // Records from two archives can be mixed because a local record does not depend on its
        // position; Splice rewrites the one field that does.
        records["e05"] = descriptorRecords.at("e05");
        ASSERT_NE(Get16(records["e05"].local, 6) & 8, 0);  // streamed with a data descriptor
        // The length 2 is given explicitly because the constructor would otherwise stop at the
        // zero byte. The search starts at 30, past the fixed part of the local header.
        ASSERT_NE(records["-"].local.find(std::string("\x01\x00", 2), 30), std::string::npos);  // Zip64 extra
        std::vector<TRecord> ordered;
        for (const std::string& name : kAll) ordered.push_back(records.at(name));
        offsets = new std::vector<std::size_t>;
        fixture = new std::string(Splice(ordered, *offsets, centralAt));
    }
    static void TearDownTestSuite()
    {
        // If an assertion ended the set-up early, some of these are still null, and deleting a
        // null pointer does nothing.
        delete fixture;
        delete offsets;
        delete contents;
        delete fixtureFolder;
    }

    // Uses at(), so a name that is not in the fixture throws instead of adding an empty entry.
    std::map<std::string, std::string> Expected(const Names& names) const
    {
        std::map<std::string, std::string> expected;
        for (const std::string& name : names) expected[name] = contents->at(name);
        return expected;
    }

    static TempFolder* fixtureFolder;
    static std::map<std::string, std::string>* contents;
    static std::string* fixture;
    static std::vector<std::size_t>* offsets;  // local header offsets, in kAll's order
    // Where the central directory begins in the fixture, which is also where the last local record
    // ends.
    static std::size_t centralAt;

    TempFolder folder;
    TZipKit kit;
};

TempFolder* ZipFixTest::fixtureFolder = nullptr;
std::map<std::string, std::string>* ZipFixTest::contents = nullptr;
std::string* ZipFixTest::fixture = nullptr;
std::vector<std::size_t>* ZipFixTest::offsets = nullptr;
std::size_t ZipFixTest::centralAt = 0;

// The baseline for the damage table. In both modes a sound archive must raise no event, keep its
// bytes and get no ".bad" copy.
TEST_F(ZipFixTest, TheFixtureIsSoundAndLeftAsItIs)
{
    const std::string path = folder.File("fixture.zip");
    WriteBytes(path, *fixture);
    ASSERT_TRUE(SoundArchive(path, Expected(kAll)));
    for (const bool aggressive : {false, true}) {
        kit.ZipFileName = path;
        TEventLog log(kit);
        EXPECT_EQ(kit.FixZip(aggressive), ZIP_OK);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_TRUE(ReadBytes(path) == *fixture);
        EXPECT_EQ(FolderNames(folder.Path()), Names{"fixture.zip"});
    }
}

TEST_F(ZipFixTest, EachDamageRecoversWhatEachModeCanRead)
{
    const std::string& f = *fixture;
    const std::vector<std::size_t>& at = *offsets;
    const std::size_t end = f.size() - 22;
    const std::string garbage = SampleText(99, 700);
    std::string random;
    // The unsigned product wraps, which gives the same scrambled bytes in each run without a
    // random generator.
    for (int i = 0; i < 20000; ++i) random.push_back(static_cast<char>((i * 2654435761u) >> 13));
    // XOR with a nonzero value is sure to change the byte: the "P" of a header signature, 0x50,
    // becomes 0x05.
    auto flip = [&](std::size_t offset) {
        std::string d = f;
        d[offset] = static_cast<char>(d[offset] ^ 0x55);
        return d;
    };
    auto zero = [&](std::size_t from, std::size_t length) {
        std::string d = f;
        std::fill(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(from + length), '\0');
        return d;
    };
    std::string endGarbage = f;
    // Field 16 of the end record is the directory's offset. The value written is about two
    // billion, far beyond the end of the file, so the directory cannot be found through it.
    Set32(endGarbage, end + 16, 0x7A7A7A7A);
    // Garbage before e06 leaves the directory's offsets right for the first five entries and too
    // low for the rest. One common shift suits only e06 onwards, and that is the set expected of
    // normal mode, while aggressive mode must recover all ten.
    const Names afterInsert = {"e06", "e07", "-", "e09", "e10"};
    const Names withoutFourth = {"e01", "e02", "e03", "e05", "e06", "e07", "-", "e09", "e10"};
    const Names withoutThird = {"e01", "e02", "e04", "e05", "e06", "e07", "-", "e09", "e10"};
    // One code serves both modes, with a list of names for each. For example, a cut at at[5] + 100
    // ends 100 bytes into e06, so five complete entries remain.
    const struct {
        const char* damage;
        std::string bytes;
        int code;
        Names normal;
        Names aggressive;
    } cases[] = {
        {"truncated mid-entry", f.substr(0, at[5] + 100), ZIP_OK, {"e01", "e02", "e03", "e04", "e05"},
         {"e01", "e02", "e03", "e04", "e05"}},
        {"truncated mid-directory", f.substr(0, centralAt + 200), ZIP_OK, kAll, kAll},
        {"truncated in the end record", f.substr(0, end + 10), ZIP_OK, kAll, kAll},
        {"central directory zeroed", zero(centralAt, end - centralAt), ZIP_OK, kAll, kAll},
        {"garbage in the end record", endGarbage, ZIP_OK, kAll, kAll},
        {"fourth header signature broken", flip(at[3]), ZIP_OK, withoutFourth, withoutFourth},
        {"fourth entry data byte flipped", flip(at[3] + 200), ZIP_OK, withoutFourth, withoutFourth},
        {"garbage prepended", garbage + f, ZIP_OK, kAll, kAll},
        {"garbage between entries", f.substr(0, at[5]) + garbage + f.substr(at[5]), ZIP_OK, afterInsert, kAll},
        {"zeroed 4 KB region", zero(at[2], 4096), ZIP_OK, withoutThird, withoutThird},
        {"random bytes", random, ZIP_BAD_ARCHIVE, {}, {}},
        {"empty file", "", ZIP_BAD_ARCHIVE, {}, {}},
    };
    for (const auto& c : cases) {
        for (const bool aggressive : {false, true}) {
            SCOPED_TRACE(std::string(c.damage) + (aggressive ? " aggressive" : " normal"));
            // A new folder per run keeps the ".bad" copy of one run from changing the name the
            // next one gets.
            TempFolder here;
            const std::string path = here.File("damaged.zip");
            WriteBytes(path, c.bytes);
            kit.ZipFileName = path;
            TEventLog log(kit);
            ASSERT_EQ(kit.FixZip(aggressive), c.code);
            const Names& expected = aggressive ? c.aggressive : c.normal;
            // When nothing can be recovered, the input stays in place under its own name and no
            // ".bad" copy is made.
            if (c.code != ZIP_OK) {
                EXPECT_TRUE(ReadBytes(path) == c.bytes);
                EXPECT_EQ(FolderNames(here.Path()), Names{"damaged.zip"});
                continue;
            }
            EXPECT_TRUE(SoundArchive(path, Expected(expected)));
            EXPECT_TRUE(ReadBytes(here.File("damaged.zip.bad")) == c.bytes);
            EXPECT_EQ(FolderNames(here.Path()), (Names{"damaged.zip", "damaged.zip.bad"}));
            // One event is expected for each recovered entry, in the fixture's order, and none for
            // an entry that is lost.
            Names fixing;
            for (const std::string& name : expected) fixing.push_back("fixing " + name);
            EXPECT_EQ(log.lines, fixing);
        }
    }
}

TEST_F(ZipFixTest, AFixedArchiveKeepsTimesAndTheBadNamesCountUp)
{
    const std::string path = folder.File("damaged.zip");
    std::string damaged = *fixture;
    damaged[(*offsets)[3] + 200] ^= 0x55;
    for (const char* expected : {"damaged.zip.bad", "damaged.zip.bad1"}) {
        // The damaged bytes are written again because the first round replaced them with the
        // repaired archive. In the second round "damaged.zip.bad" is taken, so the copy must
        // become "damaged.zip.bad1".
        WriteBytes(path, damaged);
        kit.ZipFileName = path;
        EXPECT_EQ(kit.FixZip(false), ZIP_OK);
        EXPECT_TRUE(ReadBytes(folder.File(expected)) == damaged);
    }
    // The times of the entries survive: the same as in the sound fixture.
    const std::string sound = folder.File("sound.zip");
    WriteBytes(sound, *fixture);
    std::map<std::string, std::int64_t> before;
    for (const TReadBack& entry : ReadBackArchive(sound)) before[entry.name] = entry.mtime;
    for (const TReadBack& entry : ReadBackArchive(path)) EXPECT_EQ(entry.mtime, before[entry.name]) << entry.name;
    // Ten entries less the damaged e04. The count also keeps the loop above from passing on an
    // empty archive.
    EXPECT_EQ(ReadBackArchive(path).size(), 9u);
}

TEST_F(ZipFixTest, StoredDataWithADescriptorEndsWhereItsDescriptorChecksOut)
{
    // Without a directory, the walk finds the end of stored data by its descriptor; data
    // that holds a descriptor signature with a wrong CRC does not end it.
    std::string tricky = SampleText(11, 2000) + "PK\x07\x08" + std::string(12, '\x01') + SampleText(12, 2000);
    // The false descriptor in the data has a CRC and two sizes that each read 0x01010101. A walk
    // that stopped at the signature alone would cut the entry after 2000 bytes of text.
    TRawEntry stored = Raw("stored.bin", tricky, 0);
    stored.descriptor = true;
    const std::string bytes = BuildZip({stored, Raw("after.txt", "after")});
    const std::string path = folder.File("damaged.zip");
    for (const bool aggressive : {false, true}) {
        WriteBytes(path, bytes.substr(0, bytes.size() - 30));  // into the end record
        kit.ZipFileName = path;
        EXPECT_EQ(kit.FixZip(aggressive), ZIP_OK) << aggressive;
        EXPECT_TRUE(SoundArchive(path, {{"stored.bin", tricky}, {"after.txt", "after"}})) << aggressive;
        // Removes the copy so that the second round starts from the same folder contents as the
        // first.
        std::filesystem::remove(folder.File("damaged.zip.bad"));
    }
}

TEST_F(ZipFixTest, RandomDamageNeverCrashesAndWhatIsFixedReadsBack)
{
    std::uint32_t x = 12345;
    // A linear congruential generator with a fixed start, so a failing round can be repeated. The
    // callers shift the result because its low bits repeat in short cycles.
    auto next = [&] { return x = x * 1103515245u + 12345u; };
    for (int round = 0; round < 40; ++round) {
        std::string damaged = *fixture;
        // The top four bits give 0 to 15, so each round overwrites 1 to 16 bytes.
        const int hits = 1 + static_cast<int>(next() >> 28);
        for (int i = 0; i < hits; ++i) damaged[(next() >> 8) % damaged.size()] = static_cast<char>(next() >> 24);
        // Rounds 0, 5, 10 and so on are also cut short, at a length from 0 to one less than the
        // full size.
        if (round % 5 == 0) damaged.resize((next() >> 8) % damaged.size());
        for (const bool aggressive : {false, true}) {
            TempFolder here;
            const std::string path = here.File("d.zip");
            WriteBytes(path, damaged);
            kit.ZipFileName = path;
            const int tested = kit.TestZip();
            EXPECT_TRUE(tested == ZIP_OK || tested == ZIP_SKIPPED || tested == ZIP_TEST_FAILED ||
                        tested == ZIP_BAD_ARCHIVE || tested == ZIP_NOTHING_TESTED)
                << tested;
            const int fixed = kit.FixZip(aggressive);
            ASSERT_TRUE(fixed == ZIP_OK || fixed == ZIP_BAD_ARCHIVE) << round << " " << fixed;
            // Without a ".bad" copy the archive was not rewritten, so only rewritten ones must
            // read back without error.
            if (fixed == ZIP_OK && Exists(path + ".bad")) {
                for (const TReadBack& entry : ReadBackArchive(path)) {
                    EXPECT_TRUE(entry.ok) << round << " " << entry.name;
                    // Damage can hit a name as well, and an unknown name has nothing to compare
                    // with. An entry under a fixture name must hold exactly that entry's original
                    // bytes.
                    EXPECT_TRUE(contents->count(entry.name) == 0 || contents->at(entry.name) == entry.bytes)
                        << round << " " << entry.name;
                }
            }
        }
    }
}

TEST_F(ZipFixTest, MissingArchiveAndAbort)
{
    kit.ZipFileName = folder.File("missing.zip");
    EXPECT_EQ(kit.FixZip(false), ZIP_FILE_NOT_FOUND);
    const std::string path = folder.File("damaged.zip");
    std::string damaged = *fixture;
    damaged[(*offsets)[3] + 200] ^= 0x55;
    WriteBytes(path, damaged);
    kit.ZipFileName = path;
    int fixing = 0;
    kit.OnFixing = [&](const std::string&) {
        // The third event comes in the middle of the work, since nine of the ten entries can be
        // recovered. Stopping there must leave neither a partial archive nor a ".bad" copy.
        if (++fixing == 3) kit.Abort();
    };
    EXPECT_EQ(kit.FixZip(true), ZIP_ABORTED);
    EXPECT_TRUE(ReadBytes(path) == damaged);
    EXPECT_EQ(FolderNames(folder.Path()), Names{"damaged.zip"});
    EXPECT_FALSE(kit.AbortRequested());
}

}  // namespace
