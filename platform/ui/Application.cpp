/*
 * Catches exceptions that leave an event handler and shows them as an error message, so the event
 * loop goes on. notify catches, HandleException finds the kind, and ShowException displays the
 * text under the application title.
 */
#include "platform/ui/Application.h"

#include <exception>

#include "platform/ui/DialogService.h"

namespace platform::ui {

namespace {

QString& TitleText()
{
    static QString title;
    return title;
}

void ShowException(const QString& message)
{
    TMessageRequest request;
    request.owner = QApplication::activeWindow();
    request.caption = TApplication::Title();
    request.text = message;
    request.type = TMsgDlgType::mtError;
    request.buttons = mbOK;
    Dialogs().MessageDlg(request);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

QString TApplication::Title() { return TitleText(); }

void TApplication::SetTitle(const QString& title) { TitleText() = title; }

void TApplication::HandleException()
{
    try {
        // Rethrows the exception being handled to sort it by type. Outside a catch block this
        // would end the program.
        throw;
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
    }
    // Reached only after an exception; the event is reported as not handled.
    return false;
}

}  // namespace platform::ui
