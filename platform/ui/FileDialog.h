#pragma once
// The open and save dialog components of a form: their title, filter, default extension and
// options are set once; Execute shows the chooser through the dialog service.

#include <QObject>
#include <QStringList>

#include "platform/ui/DialogService.h"

namespace platform::ui {

class TFileDialog : public QObject {
    Q_OBJECT
public:
    TFileDialog(TFileRequest::TKind kind, QObject* parent = nullptr);
    ~TFileDialog() override;

    // The request Execute shows; title, filters ("Zip file (*.ZIP)|*.ZIP|..." is read by
    // SetFilter), extension and options.
    TFileRequest& Request() { return request_; }
    const TFileRequest& Request() const { return request_; }
    // A filter in the pairs form "Description|pattern|Description|pattern".
    void SetFilter(const QString& filter);
    QString Filter() const { return filter_; }

    void SetFileName(const QString& name) { request_.fileName = name; }
    // The chosen file (the first when several were chosen) and all of them.
    QString FileName() const { return files_.isEmpty() ? request_.fileName : files_.front(); }
    const QStringList& Files() const { return files_; }

    // Shows the chooser modal to `owner`; true when a choice was made.
    bool Execute(QWidget* owner);

private:
    TFileRequest request_;
    QString filter_;
    QStringList files_;
};

}  // namespace platform::ui
