#pragma once
// The application object of a program: the Qt application with the program's title and the
// platform's default exception handler. Exactly one exists per process, created first in
// main() (or by a test) and living until the program ends.

#include <QApplication>
#include <QString>

namespace platform::ui {

class TApplication : public QApplication {
    Q_OBJECT
public:
    // `argc` and `argv` must outlive the object, as for QApplication.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The program's title: the caption of boxes of kind mtCustom and of the exception box.
    // Empty until set. Unlike Qt's display name it is never added to window captions.
    static QString Title();
    static void SetTitle(const QString& title);

    // The default exception handler; call it inside a catch block. Shows the exception being
    // handled in an error box (through the dialog service) with its message, captioned with
    // the title; the program goes on.
    static void HandleException();

    // The last resort for exceptions that leave an event handler not run through Guarded
    // (EventHandler.h): they are shown as above. Qt's own frames are not exception safe, so
    // what they hold on the way may leak; handlers of the programs are all guarded.
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace platform::ui
