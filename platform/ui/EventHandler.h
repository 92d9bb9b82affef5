#pragma once
// Event handlers of the forms, connected through Guarded, never let an exception into Qt's
// frames: what a handler throws goes to the default exception handler (an error box with its
// message) and the program goes on.
//
//   connect(button, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));

#include <utility>

#include "platform/ui/Application.h"

namespace platform::ui {

template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler = std::move(handler)]() {
        try {
            handler();
        } catch (...) {
            TApplication::HandleException();
        }
    };
}

}  // namespace platform::ui
