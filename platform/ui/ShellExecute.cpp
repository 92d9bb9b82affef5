/*
 * Converts an engine path to a host path, drops a trailing ".exe" in upper or lower case and
 * starts that file detached, provided it is a regular file the user may execute.
 */
#include "platform/ui/ShellExecute.h"

#include <QFileInfo>
#include <QProcess>

#include "platform/win/PathNames.h"

namespace platform::ui {

bool ShellExecute(const std::string& program)
{
    std::string path = platform::win::ToOSPath(program);
    const std::string extension = ".exe";
    // Strictly longer, so that a path of just ".exe" is not cut to nothing.
    if (path.size() > extension.size()) {
        std::string tail = path.substr(path.size() - extension.size());
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == extension) path.resize(path.size() - extension.size());
    }
    const QString file = QString::fromStdString(path);
    const QFileInfo info(file);
    if (!info.isFile() || !info.isExecutable()) return false;
    return QProcess::startDetached(file, {}, info.absolutePath());
}

}  // namespace platform::ui
