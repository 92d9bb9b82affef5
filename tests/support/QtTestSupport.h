#pragma once
// Qt for GoogleTest programs: one application object (the platform's TApplication on the
// offscreen platform) for the whole program, and pictures of windows saved under the build
// folder so a person can look at them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <ostream>

#include "platform/ui/Application.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace testsupport {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<platform::ui::TApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "qmtest";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<platform::ui::TApplication> application_;
};

inline ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Saves a picture of the window as <build folder of the test>/screens/<name>.png; answers the
// file's path, empty when it could not be saved.
inline QString SaveWindowPicture(QWidget& window, const QString& name)
{
    const QString folder = QStringLiteral(QM_TEST_OUTPUT_DIR "/screens");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name + ".png";
    return window.grab().save(path, "PNG") ? path : QString();
}

// Acts as a person at the next modal file dialog: once it is up, types `text` into its name
// line and presses Return; a dialog still up after that is cancelled. `caption` receives
// the dialog's caption. Gives up when no dialog comes within about ten seconds.
inline void TypeIntoNextFileDialog(const QString& text, QString* caption = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, text, caption, ticks] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr && ++*ticks < 1000) return;
        timer->stop();
        timer->deleteLater();
        if (dialog == nullptr) return;
        if (caption != nullptr) *caption = dialog->windowTitle();
        if (auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            line->setText(text);
            QTest::keyClick(line, Qt::Key_Return);
        }
        if (dialog->isVisible()) dialog->reject();
    });
    timer->start();
}

}  // namespace testsupport
