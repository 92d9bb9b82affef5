/*
 * Maps CSIDL numbers to folders through QStandardPaths and wraps the outcome as a TItemIdList with
 * engine-encoded texts. UserFolder answers a host path or an empty string;
 * SHGetSpecialFolderLocation turns that into an item, and SHGetPathFromIDList reads the path back
 * out of one.
 */
#include "platform/ui/ShellFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/win/PathNames.h"

namespace platform::ui {

namespace {

QString UserFolder(int csidl)
{
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL: return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU:
    case CSIDL_COMMON_STARTMENU:
    case CSIDL_COMMON_PROGRAMS:
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    case CSIDL_FONTS: return QStandardPaths::writableLocation(QStandardPaths::FontsLocation);
    case CSIDL_TEMPLATES: return QStandardPaths::writableLocation(QStandardPaths::TemplatesLocation);
    case CSIDL_APPDATA: return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case CSIDL_DRIVES: return QDir::rootPath();
    default: return {};
    }
}

}  // namespace

std::unique_ptr<TItemIdList> SHGetSpecialFolderLocation(int csidl)
{
    QString folder = UserFolder(csidl);
    // QStandardPaths names a location without creating it, so a known folder that was never made
    // falls back like an unknown number.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    auto item = std::make_unique<TItemIdList>();
    item->path = win::FromOSPath(QDir::cleanPath(folder).toStdString());
    // The root has no last component: for "/" fileName is empty, and the path itself becomes the
    // display name.
    const QString name = QFileInfo(folder).fileName();
    item->displayName = win::FromOSPath((name.isEmpty() ? folder : name).toStdString());
    return item;
}

bool SHGetPathFromIDList(const TItemIdList& item, std::string& path)
{
    path = item.path;
    return !path.empty();
}

}  // namespace platform::ui
