/*
 * Turns process signals into a Qt signal: a socket notifier wakes the event loop when the watch's
 * descriptor is readable.
 */
#include "app/gui/QuitRequests.h"

#include <QSocketNotifier>

QuitRequests::QuitRequests(QObject* parent)
    : QObject(parent),
      m_watch(
          {platform::Signal::Terminate, platform::Signal::Interrupt, platform::Signal::HangUp}) {
    if (!m_watch.IsValid()) {
        return;
    }
    m_notifier = new QSocketNotifier(m_watch.Fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // A wake-up for which Take() reports nothing emits nothing.
        if (m_watch.Take()) {
            emit quitRequested();
        }
    });
}

QuitRequests::~QuitRequests() = default;
