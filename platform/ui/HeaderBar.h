#pragma once
// A header bar: a row of titled sections of fixed widths above a list, which an owner-drawn
// list reads to place its columns.

#include <QHeaderView>

class QStandardItemModel;

namespace platform::ui {

class THeaderBar : public QHeaderView {
    Q_OBJECT
public:
    explicit THeaderBar(QWidget* parent = nullptr);
    ~THeaderBar() override;

    void AddSection(const QString& text, int width);
    // Whether the person may drag the sections' edges.
    void SetResizable(bool resizable);
    int SectionCount() const { return count(); }
    QString SectionText(int index) const;

private:
    QStandardItemModel* sections_;
};

}  // namespace platform::ui
