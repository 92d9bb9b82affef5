/*
 * Chooses the session's private folder by trying to create a file in the program folder.
 */
#include "apps/qmrepair/PrivateFolder.h"

#include <QString>
#include <QTemporaryFile>

#include "platform/win/PathNames.h"

namespace qmrepair {

namespace {

constexpr std::size_t kEnginePathLimit = 255;

}  // namespace

bool CanCreateFileIn(const std::string& folder)
{
    QTemporaryFile probe(QString::fromStdString(platform::win::ToOSPath(folder + "qmrepairXXXXXX.tmp")));
    return probe.open();  // removed again when the probe goes
}

std::string ChoosePrivateDir(const std::string& programFolder, const TCanCreateFileIn& canCreate)
{
    // Tested before the probe, so an empty or over-long folder never reaches the disk; an empty
    // canCreate also gives the empty answer.
    if (programFolder.empty() || programFolder.size() > kEnginePathLimit) return std::string();
    if (!canCreate || !canCreate(programFolder)) return std::string();
    return programFolder;
}

}  // namespace qmrepair
