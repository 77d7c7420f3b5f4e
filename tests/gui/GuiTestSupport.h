#pragma once
// Helpers for driving the real dialogs: a scripted port catalog, a scripted run on a
// real worker thread, and an answerer for the modal boxes that appear meanwhile.

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gui/PortSource.h"
#include "app/gui/RunLauncher.h"

namespace guitest {

// Ports listed by device path; numbers follow list order as in the real catalog.
std::vector<platform::PortInfo> PortsNamed(const std::vector<std::string>& names);

class ScriptedPortSource final : public PortSource {
public:
    explicit ScriptedPortSource(std::vector<std::string> names) { SetPorts(std::move(names)); }
    std::vector<platform::PortInfo> ListPorts() override { return m_ports; }
    void SetPorts(std::vector<std::string> names) { m_ports = PortsNamed(names); }
    void NotifyChange() { emit deviceChanged(); }

private:
    std::vector<platform::PortInfo> m_ports;
};

// A latch the worker script waits on until the test opens it.
class Gate {
public:
    void Open();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// What the scripted worker does. Each started run calls `body` on a real thread with
// the dialog's run state and UI; afterwards busy is cleared as the sequence would.
struct ScriptedRun {
    std::function<void(RunState&, UpdateUi&, int runIndex)> body;
    bool refuseStart = false;
    std::vector<int> selections;  // the chosen port number of each started run
    std::vector<std::vector<platform::PortInfo>> listings;
    RunState* state = nullptr;  // the dialog's run state, once a launcher exists
    std::atomic<bool> workerRunning{false};
};

RunLauncherFactory ScriptedLaunchers(std::shared_ptr<ScriptedRun> run);

// Watches for modal message boxes and the About dialog; records every box's text and
// answers it with the next queued button (OK when nothing is queued and the box has
// one). A hold keeps boxes open until its condition is met (checked on every tick inside
// the box's own event loop) or 5 s have passed.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    void Queue(QMessageBox::StandardButton answer) { m_answers.push_back(answer); }
    void HoldUntil(std::function<bool()> ready);
    const QStringList& Texts() const { return m_texts; }
    int AboutDialogsSeen() const { return m_aboutSeen; }
    QStringList AboutTexts() const { return m_aboutTexts; }

private:
    void Tick();
    void Record();

    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::function<bool()> m_holdUntil;
    QDeadlineTimer m_holdDeadline;
    QStringList m_texts;
    QStringList m_aboutTexts;
    int m_aboutSeen = 0;
};

}  // namespace guitest
