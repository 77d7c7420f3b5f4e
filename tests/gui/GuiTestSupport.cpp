#include "tests/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "app/gui/AboutDlg.h"

namespace guitest {

std::vector<platform::PortInfo> PortsNamed(const std::vector<std::string>& names) {
    std::vector<platform::PortInfo> ports;
    for (const std::string& name : names) {
        platform::PortInfo port;
        port.number = static_cast<int>(ports.size()) + 1;
        port.name = name;
        port.devicePath = "/dev/" + name;
        ports.push_back(port);
    }
    return ports;
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

void Gate::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_opened.wait(lock, [this] { return m_open; });
}

namespace {

class ScriptedLauncher final : public RunLauncher {
public:
    ScriptedLauncher(std::shared_ptr<ScriptedRun> run, RunState& state, UpdateUi& ui)
        : m_run(std::move(run)), m_state(state), m_ui(ui) {
        m_run->state = &state;
    }
    ~ScriptedLauncher() override { Join(); }

    bool Start(const std::vector<platform::PortInfo>& listed, int selectedNumber) override {
        Join();
        if (m_run->refuseStart) {
            return false;
        }
        m_run->selections.push_back(selectedNumber);
        m_run->listings.push_back(listed);
        const int runIndex = static_cast<int>(m_run->selections.size()) - 1;
        m_run->workerRunning = true;
        m_worker = std::thread([this, runIndex] {
            if (m_run->body) {
                m_run->body(m_state, m_ui, runIndex);
            }
            m_state.busy = false;
            m_run->workerRunning = false;
        });
        return true;
    }

    bool WorkerRunning() const override { return m_run->workerRunning; }

private:
    void Join() {
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    std::shared_ptr<ScriptedRun> m_run;
    RunState& m_state;
    UpdateUi& m_ui;
    std::thread m_worker;
};

}  // namespace

RunLauncherFactory ScriptedLaunchers(std::shared_ptr<ScriptedRun> run) {
    return [run](RunState& state, UpdateOptions&, UpdateUi& ui) {
        return std::make_unique<ScriptedLauncher>(run, state, ui);
    };
}

BoxAnswerer::BoxAnswerer() {
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::Tick);
    m_timer.start(10);
}

void BoxAnswerer::Record() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->property("seenByTest").toBool()) {
            continue;
        }
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            box->setProperty("seenByTest", true);
            m_texts << box->text();
        } else if (auto* about = qobject_cast<CAboutDlg*>(widget)) {
            about->setProperty("seenByTest", true);
            ++m_aboutSeen;
            for (QLabel* label : about->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) {
                    m_aboutTexts << label->text();
                }
            }
        }
    }
}

void BoxAnswerer::HoldUntil(std::function<bool()> ready) {
    m_holdUntil = std::move(ready);
    m_holdDeadline = QDeadlineTimer(5000);
}

void BoxAnswerer::Tick() {
    Record();
    QWidget* modal = QApplication::activeModalWidget();
    if (m_holdUntil && modal) {
        if (!m_holdUntil() && !m_holdDeadline.hasExpired()) {
            return;
        }
        m_holdUntil = nullptr;
    }
    if (auto* about = qobject_cast<CAboutDlg*>(modal)) {
        about->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop_front();
        }
        if (QAbstractButton* button = box->button(answer)) {
            button->click();
        } else {
            m_texts << QStringLiteral("<no such button on the box above>");
            box->reject();
        }
    }
}

}  // namespace guitest
