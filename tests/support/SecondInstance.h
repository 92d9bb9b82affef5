#pragma once
// The second-instance test of a program: the real program runs first, then a helper starts
// the program body a second time with scripted dialogs and reports what it showed.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QEvent>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// True once some process holds the write lock that is the mutex (asked without taking it).
inline bool MutexHeld(const std::string& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Starts the program, waits for its mutex, runs the helper and checks its one-line reply;
// nothing may be written to qms.ini.
inline void ExpectSecondInstanceRefused(const std::string& program, const std::string& mutexName,
                                        const std::string& helper, const std::string& expectedReply)
{
    TempFolder folder;
    EnvironmentScope env;
    env.Set("XDG_RUNTIME_DIR", folder.Path());
    env.Set("WINDIR", folder.Path());
    env.Set("QT_QPA_PLATFORM", "offscreen");

    PeerProcess first(program);
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = MutexHeld(folder / (mutexName + ".mutex"));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up) << "the first " << mutexName << " did not start";

    PeerProcess second(helper);
    EXPECT_EQ(second.Ask("run"), expectedReply);
    EXPECT_TRUE(first.Running());
    first.Terminate();
    EXPECT_FALSE(std::filesystem::exists(folder / "qms.ini"));  // nothing was written
}

// The helper's main: on "run" it runs the program body and answers one line: the boxes it
// showed, the windows it showed and its exit code. A window that shows is closed at once, so
// the helper never waits for a person.
inline int SecondInstanceHelperMain(int argc, char** argv, const std::function<int(platform::ui::TApplication&)>& run)
{
    class WindowCounter : public QObject {
    public:
        int shown = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow()) {
                ++shown;
                QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
            }
            return false;
        }
    };

    platform::ui::TApplication application(argc, argv);
    platform::ui::TScriptedDialogService dialogs;
    platform::ui::TDialogServiceScope scope(dialogs);
    WindowCounter counter;
    application.installEventFilter(&counter);

    std::string command;
    while (std::cin >> command && command != "exit") {
        if (command != "run") continue;
        const int rc = run(application);
        std::string boxes;
        for (const auto& shown : dialogs.Messages()) {
            boxes += shown.text.toStdString();
            boxes += shown.type == platform::ui::TMsgDlgType::mtInformation ? " (information" : " (other";
            boxes += shown.buttons == platform::ui::mbOK ? ", OK);" : ", buttons);";
        }
        std::cout << "boxes=" << boxes << " windows=" << counter.shown << " rc=" << rc << std::endl;
    }
    return 0;
}

}  // namespace testsupport
