#pragma once
// Helpers for driving the real dialogs: a scripted port catalog, a scripted run on a
// real worker thread (ScriptedRun.h), and an answerer for the modal boxes that appear
// meanwhile.

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/PortSource.h"
#include "tests/dialog/ScriptedRun.h"

namespace guitest {

class ScriptedPortSource final : public PortSource {
public:
    explicit ScriptedPortSource(std::vector<std::string> names) { SetPorts(std::move(names)); }
    std::vector<platform::PortInfo> ListPorts() override { return m_ports; }
    void SetPorts(std::vector<std::string> names) { m_ports = PortsNamed(names); }
    void NotifyChange() { emit deviceChanged(); }

private:
    std::vector<platform::PortInfo> m_ports;
};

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
    // How each box of Texts() was set to read its text.
    const QList<Qt::TextFormat>& Formats() const { return m_formats; }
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
    QList<Qt::TextFormat> m_formats;
    QStringList m_aboutTexts;
    int m_aboutSeen = 0;
};

}  // namespace guitest
