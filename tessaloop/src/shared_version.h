#pragma once

#include <mutex>

#include <QString>

namespace tessaloop {

// The synth's version text as the version check knows it. The check, the MIDI input thread and
// the UI thread share it; its one lock is held for a single replacement, comparison or copy,
// never while decoding, logging, sleeping, sending or posting.
class SharedVersion {
  public:
    explicit SharedVersion(QString text) : text_(std::move(text)) {}

    void replace(QString text) {
        std::lock_guard lock(mutex_);
        text_.swap(text);
    } // the old text is released here, outside the lock
    bool equals(const QString& text) const {
        std::lock_guard lock(mutex_);
        return text_ == text;
    }
    QString copy() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    QString text_;
};

} // namespace tessaloop
