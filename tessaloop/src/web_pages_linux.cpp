// Web pages on Linux: xdg-open, started detached, so that the program neither waits for the
// browser nor keeps a child process of it.
#include "web_pages.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tessaloop {

bool open_web_page(std::string_view address) {
    return QProcess::startDetached(
        QStringLiteral("xdg-open"),
        {QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))});
}

} // namespace tessaloop
