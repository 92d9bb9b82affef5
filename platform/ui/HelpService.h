#pragma once
// The help service: every help request of a program (help file, application help command,
// data) becomes one HTML Help call, handed to the current viewer. There is no viewer for the
// help file's format on this platform, so the default viewer shows nothing; tests install a
// recording viewer for the life of a THelpViewerScope. GUI thread only.

#include <cstdint>
#include <string>

namespace platform::ui {

// Help commands of the application.
constexpr int HELP_CONTEXT = 1;
constexpr int HELP_QUIT = 2;
constexpr int HELP_CONTEXTPOPUP = 8;
constexpr int HELP_KEY = 257;

// HTML Help commands.
constexpr int HH_DISPLAY_TOPIC = 0;
constexpr int HH_DISPLAY_INDEX = 2;
constexpr int HH_HELP_CONTEXT = 15;
constexpr int HH_CLOSE_ALL = 18;

struct THelpCall {
    std::string file;  // empty for HH_CLOSE_ALL
    int command = HH_DISPLAY_TOPIC;
    std::intptr_t data = 0;
    bool operator==(const THelpCall&) const = default;
};

// The HTML Help call of one request: 1 and 8 show the context (15, data), 2 closes all
// (18, no file), 257 shows the index (2, data), anything else the topic (0, 0).
THelpCall RouteHelp(const std::string& helpFile, int command, std::intptr_t data);

class THelpViewer {
public:
    virtual ~THelpViewer() = default;
    virtual void Show(const THelpCall& call) = 0;
};

// The current viewer; it belongs to the process or to the scope that installed it.
THelpViewer& HelpViewer();

// Installs a viewer for the life of the scope; scopes end in the reverse order of their start.
class THelpViewerScope {
public:
    explicit THelpViewerScope(THelpViewer& viewer);
    ~THelpViewerScope();
    THelpViewerScope(const THelpViewerScope&) = delete;
    THelpViewerScope& operator=(const THelpViewerScope&) = delete;

private:
    THelpViewer* previous_;
};

// Routes a request to the current viewer; answers true (the request is handled).
bool ShowHelp(const std::string& helpFile, int command, std::intptr_t data);

}  // namespace platform::ui
