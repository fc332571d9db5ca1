// Renders every screen of the window, light and dark, to PNG files for a person to look at:
//   ui_render_screens <folder> [font family]
// Runs under Qt's offscreen platform; the files are named <screen>-<light|dark>.png. A font
// family given replaces the platform's default UI font (to see the window as with another
// platform's narrower or wider font).
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QWidget>

#include "tessaloop/src/carried_firmware.h"
#include "tessaloop/ui/qt/qt_toolkit.h"
#include "tessaloop/ui/updater_window.h"

using tessaloop::ui::UpdaterState;
using tessaloop::ui::UpdaterWindow;

namespace {

// name becomes the file's stem; set_up sets the window's properties before the window is shown.
struct Screen {
    const char* name;
    std::function<void(UpdaterWindow&)> set_up;
    int tabs = 0; // Tab presses once shown: the keyboard focus
};

// A fixed dark scheme applied application-wide for the dark pass; the Disabled entries set the
// grey used for disabled text.
QPalette dark_palette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    return p;
}

// A non-empty current version leaves the connecting page; every screen except the first uses it.
void versions(UpdaterWindow& w) {
    w.current_version = QStringLiteral("V1.5.0");
    w.new_version = QStringLiteral("V1.6.1");
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage; 1 means a folder, window or file failure.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> [font family]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    if (argc == 3) {
        // The window finds this application and measures in its font from the start.
        static int app_argc = 1;
        // Never deleted; it lives until the process exits.
        new QApplication(app_argc, argv);
        QApplication::setFont(QFont(QString::fromLocal8Bit(argv[2])));
    }
    // The Tab counts follow the tree order: two presses reach Start on the ready page (help, then
    // Start) and website on the help page (help, then website).
    const Screen screens[] = {
        {"connecting", [](UpdaterWindow&) {}},
        {"ready", versions},
        {"updating-busy",
         [](UpdaterWindow& w) {
             versions(w);
             w.state = UpdaterState::Updating;
             // Stage 2 with status "Erasing..." shows as "2/4 Erasing...", and busy makes the bar
             // indeterminate.
             w.stage = 2;
             w.status_text = QStringLiteral("Erasing...");
             w.busy = true;
         }},
        {"updating-40",
         [](UpdaterWindow& w) {
             versions(w);
             w.state = UpdaterState::Updating;
             w.stage = 3;
             w.status_text = QStringLiteral("Programming...");
             // 0.4 fills 40 percent of the bar, as the screen's name says.
             w.progress = 0.4f;
         }},
        {"error",
         [](UpdaterWindow& w) {
             versions(w);
             // The explicit size keeps the conversion from depending on a terminating null.
             w.error_text = QString::fromUtf8(tessaloop::CONNECTION_ERROR_TEXT.data(),
                                              qsizetype(tessaloop::CONNECTION_ERROR_TEXT.size()));
             w.state = UpdaterState::Error;
         }},
        {"done",
         [](UpdaterWindow& w) {
             versions(w);
             w.state = UpdaterState::Done;
         }},
        {"help",
         [](UpdaterWindow& w) {
             versions(w);
             w.help_shown = true;
         }},
        {"ready-focus-start", versions, 2},
        {"help-focus-website",
         [](UpdaterWindow& w) {
             versions(w);
             w.help_shown = true;
         },
         2},
    };
    // The light pass runs before the dark one, and each screen gets a freshly created window in
    // both passes.
    for (const bool dark : {false, true}) {
        for (const Screen& screen : screens) {
            auto made = UpdaterWindow::create();
            if (!made) {
                std::fprintf(stderr, "%s\n", made.error().text.c_str());
                return 1;
            }
            UpdaterWindow& window = **made;
            QWidget& widget = *tessaloop::ui::qt::widget_of(*window.window_handle(false));
            // The light pass uses the style's standard palette rather than the platform's, so both
            // passes are reproducible.
            QApplication::setPalette(dark ? dark_palette()
                                          : QApplication::style()->standardPalette());
            screen.set_up(window);
            widget.show();
            for (int i = 0; i < screen.tabs; ++i) {
                // Sent synchronously, so the focus has moved before events are processed and the
                // widget is grabbed.
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(&widget, &tab);
            }
            // Lets pending events settle before the grab.
            QApplication::processEvents();
            const QString file = QDir(folder).filePath(
                QStringLiteral("%1-%2.png")
                    .arg(QString::fromLatin1(screen.name),
                         dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // The file suffix makes save write PNG.
            if (!widget.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            // Hidden before made goes out of scope at the end of the iteration, ahead of the next
            // screen's window.
            widget.hide();
        }
    }
    return 0;
}
