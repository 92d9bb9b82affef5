/*
 * Translates a pairs filter into the request's filter list and runs the chooser, keeping its
 * answer.
 */
#include "platform/ui/FileDialog.h"

namespace platform::ui {

TFileDialog::TFileDialog(TFileRequest::TKind kind, QObject* parent) : QObject(parent) { request_.kind = kind; }

TFileDialog::~TFileDialog() = default;

void TFileDialog::SetFilter(const QString& filter)
{
    filter_ = filter;
    request_.filters.clear();
    const QStringList parts = filter.split(QLatin1Char('|'));
    // "Zip|*.zip;*.z" becomes "Zip (*.zip *.z)"; a last part without a partner is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // The description already names its patterns in parentheses.
        request_.filters.push_back(parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + " (" + patterns + ")");
    }
}

bool TFileDialog::Execute(QWidget* owner)
{
    request_.owner = owner;
    // After a cancel, FileName falls back to the proposed name, which the last successful choice
    // replaced.
    files_.clear();
    const std::optional<QStringList> chosen = Dialogs().ChooseFiles(request_);
    if (!chosen || chosen->isEmpty()) return false;
    files_ = *chosen;
    request_.fileName = files_.front();
    return true;
}

}  // namespace platform::ui
