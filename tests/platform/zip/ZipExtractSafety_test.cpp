// Extraction never writes outside ExtractDirectory: a table of hostile entry names, crafted
// byte by byte. A hashed listing of the sandbox around the target, before and after, may
// change only inside the target.

#include "platform/zip/ZipKit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/zip/ZipTestSupport.h"

namespace {

using namespace platform::zip;
using namespace ziptest;
using Snapshot = std::map<std::string, std::string>;
using Contents = std::map<std::string, std::string>;

// Every path below `root` (links not followed) with its kind and a hash of its contents.
Snapshot Take(const std::string& root)
{
    Snapshot snapshot;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Cutting off the root leaves keys that start with "/", as the prefix check in the test
        // expects.
        const std::string path = it->path().string().substr(root.size());
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as "dir" and a change of its target missed.
        if (it->is_symlink()) snapshot[path] = "link " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory()) snapshot[path] = "dir";
        else snapshot[path] = "file " + std::to_string(std::hash<std::string>{}(ReadBytes(it->path().string())));
    }
    return snapshot;
}

// The paths whose entry differs between two snapshots.
std::vector<std::string> Changed(const Snapshot& before, const Snapshot& after)
{
    std::vector<std::string> changed;
    for (const auto& [path, what] : after)
        if (auto found = before.find(path); found == before.end() || found->second != what) changed.push_back(path);
    // The first pass finds new and altered paths, this one removed paths; no path can be listed
    // twice.
    for (const auto& [path, what] : before)
        if (after.count(path) == 0) changed.push_back(path);
    return changed;
}

TRawEntry LinkEntry(const std::string& name, const std::string& target)
{
    TRawEntry entry = Raw(name, target, 0);
    // In a ZIP entry, host system 3 is Unix and the upper 16 bits of the external attributes hold
    // the file mode. Octal 0120777 marks a symbolic link, whose contents are its target.
    entry.opsys = 3;
    entry.externalAttributes = (0120777u) << 16;
    return entry;
}

TEST(ZipExtractSafety, HostileNamesNeverLeaveTheTarget)
{
    const std::string longName(300, 'n');
    // Folder parts are dropped, so "a/../../x" arrives as x, and names with nothing left, such as
    // "..", create no file yet return ZIP_OK. The link entry must become a regular file holding
    // the target's text. Two entries that would land on one name, by case or by lost folders, stop
    // the whole extraction: the target stays empty.
    const struct {
        const char* label;
        std::vector<TRawEntry> entries;
        bool linkInTarget;  // target/evil -> ../outside/victim beforehand
        int code;
        Contents target;     // regular files in the target afterwards
    } cases[] = {
        {"../x", {Raw("../x", "one")}, false, ZIP_OK, {{"x", "one"}}},
        {"../../x", {Raw("../../x", "two")}, false, ZIP_OK, {{"x", "two"}}},
        {"/abs/x", {Raw("/abs/x", "abs")}, false, ZIP_OK, {{"x", "abs"}}},
        {"C:\\x", {Raw("C:\\x", "drive")}, false, ZIP_OK, {{"x", "drive"}}},
        {"..\\..\\x", {Raw("..\\..\\x", "back")}, false, ZIP_OK, {{"x", "back"}}},
        {"a/../../x", {Raw("a/../../x", "mid")}, false, ZIP_OK, {{"x", "mid"}}},
        {".", {Raw(".", "dot")}, false, ZIP_OK, {}},
        {"..", {Raw("..", "dotdot")}, false, ZIP_OK, {}},
        {"dir/", {Raw("dir/", "", 0)}, false, ZIP_OK, {}},
        {"link entry", {LinkEntry("link", "../outside/victim")}, false, ZIP_OK, {{"link", "../outside/victim"}}},
        {"link in the target", {Raw("evil", "payload")}, true, ZIP_OK, {{"evil", "payload"}}},
        {"names differing in case", {Raw("Same.txt", "1"), Raw("SAME.TXT", "2")}, false, ZIP_NAMES_REPEATED, {}},
        {"name over 255 bytes", {Raw(longName, "long")}, false, ZIP_SKIPPED, {}},
        {"names colliding without paths", {Raw("p/x.txt", "p"), Raw("q/x.txt", "q")}, false, ZIP_NAMES_REPEATED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder sandbox;
        const std::string target = sandbox.File("deep/er/target");
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(sandbox.File("outside"));
        WriteBytes(sandbox.File("outside/victim"), "victim");
        // These files sit where "../x" and "../../x" would land if the names were followed, so an
        // escape would alter a hash.
        WriteBytes(sandbox.File("deep/er/x"), "outside x");
        WriteBytes(sandbox.File("deep/x"), "outside x");
        // The link starts in deep/er/target, so three steps up lead to the sandbox root and on to
        // the victim. Extracting "evil" must replace the link and not write through it.
        if (c.linkInTarget) std::filesystem::create_symlink("../../../outside/victim", target + "/evil");
        const std::string archive = sandbox.File("hostile.zip");
        WriteBytes(archive, BuildZip(c.entries));
        // Taken once the setup is complete, so that only the extraction can account for a
        // difference; the archive itself is in the listing too.
        const Snapshot before = Take(sandbox.Path());

        TZipKit kit;
        kit.ZipFileName = archive;
        kit.ExtractDirectory = target;
        EXPECT_EQ(kit.ExtractFiles(0), c.code);

        for (const std::string& path : Changed(before, Take(sandbox.Path())))
            EXPECT_EQ(path.rfind("/deep/er/target/", 0), 0u) << path;
        Contents files;
        for (const std::string& name : FolderNames(target)) {
            struct stat st;
            // lstat reports a link as a link, where stat would describe the file behind it and
            // hide it from the next check.
            ASSERT_EQ(::lstat((target + "/" + name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            // The mask covers the execute bits for everyone and the setuid, setgid and sticky
            // bits.
            EXPECT_EQ(st.st_mode & 07111, 0u) << name;
            files[name] = ReadBytes(target + "/" + name);
        }
        EXPECT_EQ(files, c.target);
        EXPECT_EQ(ReadBytes(sandbox.File("outside/victim")), "victim");
    }
}

}  // namespace
