#pragma once
// TDataNavigator: a row of flat buttons that move through and edit the dataset of a data
// source: First, Prior, Next, Last, Insert, Delete, Post, Cancel, Refresh. Each can be shown
// or hidden and carries a hint. The buttons follow the dataset through a data link:
//   First, Prior      active and not at the start (Bof)
//   Next, Last        active and not at the end (Eof)
//   Insert            the dataset can be modified and is not editing
//   Delete            as Insert, and the dataset is not empty
//   Post, Cancel      editing
//   Refresh           active and not editing
// Delete asks "Delete record?" through the dialog service first. A failing dataset call goes
// to the application's error display and the navigator stays as it was. Each button's object
// name is its kind ("First" ... "Refresh"). GUI thread only.

#include <QWidget>
#include <array>
#include <memory>

class QToolButton;

namespace platform::db {
class TDataSource;
}

namespace platform::ui {

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbPost, nbCancel, nbRefresh };
constexpr int kNavigateBtnCount = 9;

class TDataNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDataNavigator(QWidget* parent = nullptr);
    ~TDataNavigator() override;

    // The source must outlive the navigator or be cleared first.
    void SetDataSource(platform::db::TDataSource* source);
    platform::db::TDataSource* DataSource() const;

    QToolButton* Button(TNavigateBtn kind) const { return buttons_[static_cast<std::size_t>(kind)]; }
    // Shows or hides one button.
    void SetButtonVisible(TNavigateBtn kind, bool visible);
    void SetFlat(bool flat);
    void SetShowHint(bool show);
    void SetHint(TNavigateBtn kind, const QString& hint);
    // Delete asks first unless this is off.
    void SetConfirmDelete(bool confirm) { confirmDelete_ = confirm; }

    // What a click of the button does.
    void BtnClick(TNavigateBtn kind);

    // Sets every button's enabled state from the link.
    void UpdateButtons();

private:
    class TNavigatorLink;

    std::unique_ptr<TNavigatorLink> link_;
    std::array<QToolButton*, kNavigateBtnCount> buttons_{};
    std::array<QString, kNavigateBtnCount> hints_;
    bool showHint_ = true;
    bool confirmDelete_ = true;
};

}  // namespace platform::ui
