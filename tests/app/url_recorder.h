#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace app_test {

// Takes the web addresses that the program asks the system to open (see
// QDesktopServices::setUrlHandler), so that tests open no browser.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    QStringList opened;

  public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }
};

} // namespace app_test
