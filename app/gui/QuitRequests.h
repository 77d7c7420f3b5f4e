#pragma once
// Requests from outside the dialog to end the program: SIGTERM, SIGINT and SIGHUP (a
// shutdown, Ctrl-C in the terminal it was started from, a session that ends). While the
// object lives they no longer end the process at once; each arrives here through the
// event loop, so that the run can be cancelled the normal way first.

#include <QObject>
#include <memory>

#include "platform/Signals.h"

class QSocketNotifier;

class QuitRequests final : public QObject {
    Q_OBJECT
public:
    explicit QuitRequests(QObject* parent = nullptr);
    ~QuitRequests() override;

    // False when the signals could not be taken over; they then keep their actions.
    bool IsValid() const { return m_watch.IsValid(); }

signals:
    void quitRequested();

private:
    platform::SignalWatch m_watch;
    QSocketNotifier* m_notifier = nullptr;
};
