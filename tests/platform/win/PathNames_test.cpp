// Path rules: delimiters and drive prefixes, Windows-1252 at the OS boundary, resolution
// without regard to case, and file-name masks.

#include "platform/win/PathNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/platform/win/FileTestFolder.h"

namespace {

using namespace platform::win;

TEST(PathNames, Normalize)
{
    // Only a letter before the colon counts as a drive, so "1:" stays. Dropping the prefix does
    // not make a path absolute: "D:relative\x.dat" remains relative, and "C:" alone becomes empty
    // while "C:\" becomes "/".
    const std::pair<const char*, const char*> cases[] = {
        {"c:\\qms\\data", "/qms/data"},
        {"C:\\", "/"},
        {"C:", ""},
        {"D:relative\\x.dat", "relative/x.dat"},
        {"/already/posix", "/already/posix"},
        {"data\\CUSTOMER.DAT", "data/CUSTOMER.DAT"},
        {"1:\\not-a-drive", "1:/not-a-drive"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizePath(in), out) << in;
}

TEST(PathNames, Cp1252RoundTrip)
{
    std::string all;
    // Starts at 1 to leave out the null byte. The other 255 include the five values to which
    // Windows-1252 assigns no character, and these must survive the round trip too.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string back;
    ASSERT_TRUE(Utf8ToCp1252(Cp1252ToUtf8(all), back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(Cp1252ToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");  // euro sign, e acute
    // No Windows-1252 form: CJK, emoji, broken or overlong sequences.
    for (const char* bad : {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80"})
        EXPECT_FALSE(Utf8ToCp1252(bad, back)) << bad;
}

TEST(PathNames, ResolvesWithoutRegardToCase)
{
    filetest::TempFolder folder;
    ::mkdir((folder / "Data").c_str(), 0755);
    // The names below differ only in case, so this test needs a file system that tells cases
    // apart.
    filetest::WriteBytes(folder / "Data/customer.dat", "c");
    filetest::WriteBytes(folder / "Data/Orders.DAT", "o1");
    filetest::WriteBytes(folder / "Data/orders.dat", "o2");
    filetest::WriteBytes(folder / "Data/ORDERS.dat", "o3");
    filetest::WriteBytes(folder / "Data/caf\xC3\xA9.dat", "u");

    EXPECT_EQ(ToOSPath(folder / "DATA/CUSTOMER.DAT"), folder / "Data/customer.dat");
    EXPECT_EQ(ToOSPath(folder / "data\\Customer.Dat"), folder / "Data/customer.dat");
    // The exact spelling wins; else the first of several in byte order.
    EXPECT_EQ(ToOSPath(folder / "Data/orders.dat"), folder / "Data/orders.dat");
    // No entry has this exact spelling, so three candidates remain. In byte order capitals sort
    // before small letters, which puts ORDERS.dat ahead of Orders.DAT and orders.dat.
    EXPECT_EQ(ToOSPath(folder / "Data/oRDERS.DAT"), folder / "Data/ORDERS.dat");
    // Windows-1252 names meet their UTF-8 spelling, in either case.
    EXPECT_EQ(ToOSPath(folder / "DATA/CAF\xC9.DAT"), folder / "Data/caf\xC3\xA9.dat");
    // A new name keeps its spelling, also below a folder that resolved.
    EXPECT_EQ(ToOSPath(folder / "DATA/NEW.DAT"), folder / "Data/NEW.DAT");
    // Once a folder is not found nothing below it can be looked up, and the rest keeps its
    // spelling.
    EXPECT_EQ(ToOSPath(folder / "NOFOLDER/X/customer.dat"), folder / "NOFOLDER/X/customer.dat");
    // Below a folder spelled as it exists only the name is looked up.
    EXPECT_EQ(ToOSPath(folder / "Data/CUSTOMER.DAT"), folder / "Data/customer.dat");
    // A doubled delimiter is reduced to one, while ".." in the next case stays in the result and
    // is not folded away.
    EXPECT_EQ(ToOSPath(folder / "Data//NEW.DAT"), folder / "Data/NEW.DAT");
    EXPECT_EQ(ToOSPath(folder / "Data/../Data/oRDERS.DAT"), folder / "Data/../Data/ORDERS.dat");
    // The folder is resolved but the last name is left as given, even though customer.dat exists.
    EXPECT_EQ(ToOSPathKeepingName(folder / "DATA/CUSTOMER.DAT"), folder / "Data/CUSTOMER.DAT");
}

// What a look-up reports beside the path: Missing only when no spelling of the name is in a
// folder that exists; the path always as ToOSPath answers it.
TEST(PathNames, LookUpTellsWhatItFound)
{
    filetest::TempFolder folder;
    ::mkdir((folder / "Data").c_str(), 0755);
    filetest::WriteBytes(folder / "Data/customer.dat", "c");
    filetest::WriteBytes(folder / "Data/ORDERS.dat", "o");
    filetest::WriteBytes(folder / "Data/caf\xC3\xA9.dat", "u");
    ::symlink("customer.dat", (folder / "Data/link.dat").c_str());
    ::symlink("gone.dat", (folder / "Data/dangling.dat").c_str());
    // Entries with no Windows-1252 form (not UTF-8, a CJK character) are no name's.
    filetest::WriteBytes(folder / "Data/bad\xFF.dat", "b");
    filetest::WriteBytes(folder / "Data/cjk\xE4\xB8\xAD.dat", "j");
    // Makes customer.dat the beginning of another entry, so that a match on part of a name would
    // show up in the cases below.
    filetest::WriteBytes(folder / "Data/customer.dat.bak", "k");
    using TState = TOSPathLookup::TState;
    struct Case {
        std::string path;
        std::string resolved;
        TState state;
    };
    // Present needs an entry under the exact spelling; CUSTOMER.DAT finds customer.dat and still
    // reports Unknown. A dangling link is Present because the link itself is the entry.
    // DATA/NEW.DAT is Unknown although no such file exists, since the folder was not spelled as it
    // is on disk. In BAD\xFF the byte FF is a Windows-1252 letter that becomes C3 BF, so it does
    // not meet the entry holding a raw FF. The question mark in CJK?.DAT must not match the
    // character that cannot be converted.
    const Case cases[] = {
        {folder / "Data/customer.dat", folder / "Data/customer.dat", TState::Present},
        {folder / "Data/link.dat", folder / "Data/link.dat", TState::Present},
        {folder / "Data/dangling.dat", folder / "Data/dangling.dat", TState::Present},
        {folder / "Data/CUSTOMER.DAT", folder / "Data/customer.dat", TState::Unknown},
        {folder / "Data/Orders.Dat", folder / "Data/ORDERS.dat", TState::Unknown},
        {folder / "Data/CAF\xC9.DAT", folder / "Data/caf\xC3\xA9.dat", TState::Unknown},
        {folder / "DATA/CUSTOMER.DAT", folder / "Data/customer.dat", TState::Unknown},
        {folder / "Data/NEW.DAT", folder / "Data/NEW.DAT", TState::Missing},
        {folder / "Data/CUSTOMER.DA", folder / "Data/CUSTOMER.DA", TState::Missing},
        {folder / "Data/CUSTOMER.DAT.BAK", folder / "Data/customer.dat.bak", TState::Unknown},
        {folder / "Data/BAD\xFF.DAT", folder / "Data/BAD\xC3\xBF.DAT", TState::Missing},
        {folder / "Data/CJK?.DAT", folder / "Data/CJK?.DAT", TState::Missing},
        {folder / "Data//NEW.DAT", folder / "Data/NEW.DAT", TState::Missing},
        {folder / "Data/./NEW.DAT", folder / "Data/./NEW.DAT", TState::Missing},
        {folder / "Data/../Data/oRDERS.DAT", folder / "Data/../Data/ORDERS.dat", TState::Unknown},
        {folder / "DATA/NEW.DAT", folder / "Data/NEW.DAT", TState::Unknown},
        {folder / "NOFOLDER/NEW.DAT", folder / "NOFOLDER/NEW.DAT", TState::Unknown},
        {folder / "Data/customer.dat/X", folder / "Data/customer.dat/X", TState::Unknown},
        {folder / "Data/CUSTOMER.DAT/", folder / "Data/customer.dat/", TState::Unknown},
        {"/", "/", TState::Present},
    };
    for (const Case& c : cases) {
        const TOSPathLookup lookup = LookUpOSPath(c.path);
        EXPECT_EQ(lookup.path, c.resolved) << c.path;
        // Ties the two functions together: any difference in how they resolve a path fails here,
        // whatever the table says.
        EXPECT_EQ(lookup.path, ToOSPath(c.path)) << c.path;
        EXPECT_EQ(static_cast<int>(lookup.state), static_cast<int>(c.state)) << c.path;
    }
    // The entry must describe the link and not customer.dat behind it, so the status has to be
    // taken without following links.
    EXPECT_TRUE(S_ISLNK(LookUpOSPath(folder / "Data/link.dat").entry.st_mode));
    EXPECT_TRUE(S_ISREG(LookUpOSPath(folder / "Data/customer.dat").entry.st_mode));
}

// A name alone resolves in the working folder.
TEST(PathNames, ResolvesABareNameInTheWorkingFolder)
{
    filetest::TempFolder folder;
    filetest::WriteBytes(folder / "Table.DAT", "t");
    // Given a null buffer, getcwd allocates the result itself, which is why it is freed below.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    // The results are only stored here and checked after the old working folder is back, so a
    // failing check cannot leave later tests in the temporary folder.
    const std::string found = ToOSPath("TABLE.dat");
    const TOSPathLookup missing = LookUpOSPath("NEW.DAT");
    const TOSPathLookup exact = LookUpOSPath("Table.DAT");
    EXPECT_EQ(::chdir(previous), 0);
    ::free(previous);
    EXPECT_EQ(found, "Table.DAT");
    EXPECT_EQ(missing.path, "NEW.DAT");
    EXPECT_EQ(static_cast<int>(missing.state), static_cast<int>(TOSPathLookup::TState::Missing));
    EXPECT_EQ(static_cast<int>(exact.state), static_cast<int>(TOSPathLookup::TState::Present));
}

TEST(PathNames, Masks)
{
    // "?" takes exactly one character, so "A?C" rejects "AC", while "*" may take none, as "abc*"
    // shows. "*.*" matches even a name without a dot. The long run of a's under many stars gives a
    // backtracking matcher a great many splits to try. Case is ignored for accented letters too:
    // E9 and C9 are the same letter in Windows-1252.
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"CUSTOMER.DAT", "*.DAT", true},   {"customer.dat", "*.DAT", true}, {"x.data", "*.DAT", false},
        {"x.DAT.bak", "*.DAT", false},     {"NOEXT", "*.*", true},          {"a.b.c", "*.*", true},
        {"ABC", "A?C", true},              {"AC", "A?C", false},            {"AXXC", "A*C", true},
        {"", "*", true},                   {"", "?", false},                {"caf\xE9", "CAF\xC9", true},
        {"aaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*b", true},                   {"abc", "abc*", true},
        {"abc", "*x*", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
