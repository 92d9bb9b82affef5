/*
 * Keeps the current dialog service in one process-wide pointer, which Dialogs reads and nested
 * scopes replace and restore.
 */
#include "platform/ui/DialogService.h"

#include "platform/ui/Application.h"
#include "platform/ui/QtDialogService.h"

namespace platform::ui {

namespace {

TDialogService* g_installed = nullptr;

}  // namespace

TDialogService& Dialogs()
{
    if (g_installed != nullptr) return *g_installed;
    // Created on the first call made with nothing installed.
    static TQtDialogService qtService;
    return qtService;
}

// The old pointer is saved before the body overwrites it.
TDialogServiceScope::TDialogServiceScope(TDialogService& service) : previous_(g_installed)
{
    g_installed = &service;
}

TDialogServiceScope::~TDialogServiceScope() { g_installed = previous_; }

TModalResult ClosedAnswer(TMsgDlgButtons buttons)
{
    // Yes with No gives mrNo; no buttons at all gives mrOk.
    if ((buttons & mbCancel) != 0) return mrCancel;
    if ((buttons & mbNo) != 0) return mrNo;
    return mrOk;
}

QString DefaultCaption(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    case TMsgDlgType::mtCustom: break;
    }
    return TApplication::Title();
}

}  // namespace platform::ui
