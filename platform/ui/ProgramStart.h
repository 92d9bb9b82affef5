#pragma once
// The start-up every program shares: the single-instance test through a named mutex, the
// application title, the main form and the message loop.

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace platform::ui {

class TApplication;

struct TProgramStart {
    std::string mutexName;         // the program's name, e.g. "qmconfig"
    QString alreadyRunningText;    // the information box of a second instance
    QString title;                 // the application title
    // Creates the main form (not yet shown). The form may free itself when it closes
    // (WA_DeleteOnClose or deleteLater); RunProgram deletes it at the end otherwise.
    std::function<QWidget*()> createMainForm;
};

// Creates the named mutex, initially owned. When another process holds it, shows the
// information box (OK button) and answers 0 without creating any window. Otherwise sets the
// title, creates and shows the main form and runs the message loop until the main form
// closes; answers the loop's exit code. The mutex is held until RunProgram returns.
int RunProgram(TApplication& application, const TProgramStart& start);

}  // namespace platform::ui
