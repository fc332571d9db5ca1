#pragma once

#include <functional>
#include <utility>

namespace tessaloop::ui {

// A callback without arguments and without result that holds at most one handler.
//
// Raising takes the handler out, calls it and puts it back, so a raise from inside the handler
// finds no handler and does nothing. Without a handler a raise has no effect.
class Callback {
  public:
    // Installs `handler`; the handler held before is released.
    void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }

    void raise() {
        std::function<void()> handler = std::exchange(handler_, nullptr);
        if (!handler) return;
        // Put the handler back even when it throws; a handler installed while it ran (which
        // the program never does) is kept rather than silently replaced.
        struct PutBack {
            Callback& callback;
            std::function<void()>& handler;
            ~PutBack() {
                if (!callback.handler_) callback.handler_ = std::move(handler);
            }
        } put_back{*this, handler};
        handler();
    }

  private:
    std::function<void()> handler_;
};

} // namespace tessaloop::ui
