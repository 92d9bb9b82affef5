#pragma once
// The base of the programs' forms: a top-level window with a default button (Enter) and a
// cancel button (Escape), an optional position in the centre of the screen, and a close
// handler that decides what closing does. A derived form builds its components in its
// constructor (children owned by the form through Qt parents) and then calls its own
// FormCreate.

#include <QFont>
#include <QWidget>

class QAbstractButton;

namespace platform::ui {

// A font of the family when installed, else of the platform's sans-serif face.
QFont FormFont(const QString& family, int pointSize, bool bold);

// What closing the form does.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // The button that Enter clicks (unless a button has the focus) and the one Escape clicks;
    // both belong to the form.
    void SetDefaultButton(QAbstractButton* button);
    void SetCancelButton(QAbstractButton* button);
    // When set, the form is centred on its screen each time it is first shown.
    void SetScreenCenter(bool centred) { screenCenter_ = centred; }
    // The form's font: the family when installed, else the platform's sans-serif face.
    void SetFormFont(const QString& family, int pointSize, bool bold);

protected:
    // Called when the form is asked to close, with caHide; caNone keeps it open, caFree
    // hides it and frees it afterwards (deleteLater), caMinimize minimises it.
    virtual void FormClose(TCloseAction& action);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QAbstractButton* defaultButton_ = nullptr;
    QAbstractButton* cancelButton_ = nullptr;
    bool screenCenter_ = false;
    bool centred_ = false;
};

}  // namespace platform::ui
