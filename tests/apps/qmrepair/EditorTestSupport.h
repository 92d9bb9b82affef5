#pragma once
// Support of the table editor tests: folders of real tables made through the table component
// (system.dat, user.dat, CLIENTS.DAT), a script that acts in each modal window as it opens (the
// sign-in dialog, the editor), and a capture of the process's standard output and error.

#include "tests/apps/qmrepair/QmRepairTestSupport.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <optional>

#include <unistd.h>

#include "apps/qmrepair/EditorMessages.h"
#include "apps/qmrepair/PasswordDlg.h"
#include "apps/qmrepair/TableEditor.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/ui/BusyState.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/PasswordEdit.h"
#include "platform/win/PathNames.h"

namespace qmrepairtest {

using platform::db::CreateOwnedComponent;
using platform::db::Variant;

// A table component of the default session on a path.
inline std::unique_ptr<vellum::TVellumTable> TableAt(const std::string& path)
{
    auto table = CreateOwnedComponent<vellum::TVellumTable>();
    table->SetSessionName("Default");
    table->SetTableName(path);
    return table;
}

// system.dat with UseSecurity; no value: a table without a record.
inline void MakeSystem(const std::string& folder, const std::string& file, std::optional<bool> useSecurity)
{
    auto table = TableAt(folder + file);
    table->FieldDefs().Add("Version", platform::db::ftInteger);
    table->FieldDefs().Add("UseSecurity", platform::db::ftBoolean);
    table->CreateTable();
    if (!useSecurity) return;
    table->Open();
    table->Append();
    table->FieldByName("Version").SetAsInteger(2009);
    table->FieldByName("UseSecurity").SetAsBoolean(*useSecurity);
    table->Post();
    table->Close();
}

struct TUserRow {
    const char* name;
    const char* password;
    std::optional<bool> administrator;
};

constexpr char kAdminPassword[] = "Zq7!pass";

inline void MakeUsers(const std::string& folder)
{
    const TUserRow rows[] = {{"ADMIN", kAdminPassword, true},
                             {"CLERK", "clerk-pw", false},
                             {"NOADMIN", "noadmin-pw", std::nullopt},
                             {"QMARK", "Zq7?", true}};
    auto table = TableAt(folder + "user.dat");
    table->FieldDefs().Add("UserName", platform::db::ftString, 20);
    table->FieldDefs().Add("Password", platform::db::ftString, 20);
    table->FieldDefs().Add("Administrator", platform::db::ftBoolean);
    table->IndexDefs().Add("", "UserName", {platform::db::ixPrimary, platform::db::ixUnique});
    table->CreateTable();
    table->Open();
    for (const TUserRow& row : rows) {
        table->Append();
        table->FieldByName("UserName").SetAsString(row.name);
        table->FieldByName("Password").SetAsString(row.password);
        if (row.administrator) table->FieldByName("Administrator").SetAsBoolean(*row.administrator);
        table->Post();
    }
    table->Close();
}

// What a CLIENTS.DAT record holds as the tests compare it; Since as its stored day number.
struct TClient {
    std::int32_t Number = 0;
    std::string Name;
    std::int32_t Since = 0;
    bool Active = false;
    std::string Notes;
    bool operator==(const TClient&) const = default;
};

inline void PrintTo(const TClient& c, std::ostream* out)
{
    *out << c.Number << ":" << c.Name << ":" << c.Since << ":" << c.Active << ":" << c.Notes;
}

// A stored day that is no valid date.
constexpr std::int32_t kUnreadableDay = 0;

inline std::vector<TClient> InitialClients()
{
    return {{1, "Smith", 730000, true, "first"},
            {2, "Jones", kUnreadableDay, false, "second"},
            {3, "Smithers", 731000, true, ""},
            {4, "Adams", 732000, false, "fourth"}};
}

// CLIENTS.DAT: Number (integer, primary index), Name (string 30, secondary index ByName),
// Since (date), Active (Boolean), Notes (memo).
inline void MakeClients(const std::string& folder)
{
    auto table = TableAt(folder + "CLIENTS.DAT");
    table->FieldDefs().Add("Number", platform::db::ftInteger);
    table->FieldDefs().Add("Name", platform::db::ftString, 30);
    table->FieldDefs().Add("Since", platform::db::ftDate);
    table->FieldDefs().Add("Active", platform::db::ftBoolean);
    table->FieldDefs().Add("Notes", platform::db::ftMemo);
    table->IndexDefs().Add("", "Number", {platform::db::ixPrimary, platform::db::ixUnique});
    table->IndexDefs().Add("ByName", "Name", {});
    table->CreateTable();
    table->Open();
    for (const TClient& c : InitialClients()) {
        table->Append();
        table->FieldByName("Number").SetAsInteger(c.Number);
        table->FieldByName("Name").SetAsString(c.Name);
        // The stored form as it is, also for the unreadable day.
        table->FieldByName("Since").SetData(&c.Since);
        table->FieldByName("Active").SetAsBoolean(c.Active);
        if (!c.Notes.empty()) table->FieldByName("Notes").SetAsString(c.Notes);
        table->Post();
    }
    table->Close();
}

// Every record of CLIENTS.DAT in primary-key order, read through a component of its own.
inline std::vector<TClient> ReadClients(const std::string& folder)
{
    auto table = TableAt(folder + "CLIENTS.DAT");
    table->Open();
    std::vector<TClient> out;
    for (table->First(); !table->Eof(); table->Next()) {
        TClient c;
        c.Number = table->FieldByName("Number").AsInteger();
        c.Name = table->FieldByName("Name").AsString();
        table->FieldByName("Since").GetData(&c.Since);
        c.Active = table->FieldByName("Active").AsBoolean();
        c.Notes = table->FieldByName("Notes").AsString();
        out.push_back(c);
    }
    table->Close();
    return out;
}

// Acts in modal windows as they open: each showing of a window with the object name takes the
// next action for that name (run once its modal loop is going). A window with no action left
// is rejected, so no test ever waits for a person.
class TModalScript : public QObject {
public:
    using TAction = std::function<void(QDialog&)>;

    TModalScript() { QApplication::instance()->installEventFilter(this); }
    ~TModalScript() override { QApplication::instance()->removeEventFilter(this); }

    void Queue(const QString& window, TAction action) { actions_[window].push_back(std::move(action)); }
    // How often each window was shown.
    int Shown(const QString& window) const
    {
        auto it = shown_.find(window);
        return it == shown_.end() ? 0 : it->second;
    }
    std::size_t Unused() const
    {
        std::size_t n = 0;
        for (const auto& [name, queue] : actions_) n += queue.size();
        return n;
    }
    void Clear()
    {
        actions_.clear();
        shown_.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog != nullptr && dialog->isModal()) {
            const QString name = dialog->objectName();
            ++shown_[name];
            TAction action;
            auto& queue = actions_[name];
            if (!queue.empty()) {
                action = std::move(queue.front());
                queue.pop_front();
            }
            QPointer<QDialog> target(dialog);
            QTimer::singleShot(0, dialog, [target, action] {
                if (!target) return;
                if (action)
                    action(*target);
                else
                    target->reject();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::map<QString, std::deque<TAction>> actions_;
    std::map<QString, int> shown_;
};

// One answer of the sign-in dialog, typed with the keyboard.
struct TSignInAnswer {
    enum class TKind { OK, Cancel, Escape };
    QString name;
    QString password;
    TKind kind = TKind::OK;
};

// Types the text key by key; a character beyond ASCII comes as a key event carrying its text.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(widget, QString(c));
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

inline TModalScript::TAction Answer(const TSignInAnswer& answer)
{
    return [answer](QDialog& window) {
        auto& dialog = static_cast<qmrepair::TPasswordDlg&>(window);
        if (answer.kind == TSignInAnswer::TKind::Escape) {
            QTest::keyClick(dialog.UserNameEdit(), Qt::Key_Escape);
            return;
        }
        dialog.UserNameEdit()->clear();
        TypeText(dialog.UserNameEdit(), answer.name);
        dialog.PasswordEdit()->clear();
        TypeText(dialog.PasswordEdit(), answer.password);
        QTest::mouseClick(answer.kind == TSignInAnswer::TKind::OK ? dialog.OKBtn() : dialog.CancelBtn(), Qt::LeftButton);
    };
}

// Collects the process's standard output and error for its life (both go to a file).
class TOutputCapture {
public:
    explicit TOutputCapture(const std::string& path) : path_(path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        FILE* file = std::fopen(path.c_str(), "w");
        ::dup2(::fileno(file), 1);
        ::dup2(::fileno(file), 2);
        std::fclose(file);
    }
    ~TOutputCapture() { Restore(); }
    TOutputCapture(const TOutputCapture&) = delete;
    TOutputCapture& operator=(const TOutputCapture&) = delete;

    // Ends the capture and answers what was written.
    std::string Text()
    {
        Restore();
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void Restore()
    {
        if (savedOut_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }

    std::string path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// Whether a top-level window with the object name exists.
inline bool WindowExists(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name) return true;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == name) return true;
    return false;
}

}  // namespace qmrepairtest
