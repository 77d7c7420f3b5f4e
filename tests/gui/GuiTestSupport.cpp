/*
 * Answers modal dialogs while a test drives the real windows. A repeating timer calls Tick, which
 * first records the visible boxes and then answers the active modal one. The timer also fires
 * inside a box's own event loop, so a box can be closed while the code that opened it is still
 * waiting.
 */
#include "tests/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "app/gui/AboutDlg.h"

namespace guitest {

BoxAnswerer::BoxAnswerer() {
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::Tick);
    m_timer.start(10);
}

void BoxAnswerer::Record() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The property marks a window as recorded; without it, a box held open would be added
        // again on every 10 ms tick.
        if (!widget->isVisible() || widget->property("seenByTest").toBool()) {
            continue;
        }
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            box->setProperty("seenByTest", true);
            m_texts << box->text();
            m_formats << box->textFormat();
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
    // The 5 s count from this call, not from the moment a box appears.
    m_holdDeadline = QDeadlineTimer(5000);
}

void BoxAnswerer::Tick() {
    Record();
    QWidget* modal = QApplication::activeModalWidget();
    if (m_holdUntil && modal) {
        if (!m_holdUntil() && !m_holdDeadline.hasExpired()) {
            // Leaves the box open and its queued answer unused; the next tick asks again.
            return;
        }
        // A hold serves one box only; later ones are answered without waiting.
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
            // Closes the box even without the wanted button, so its event loop ends and the test
            // goes on; the text added above shows up in Texts().
            box->reject();
        }
    }
}

}  // namespace guitest
