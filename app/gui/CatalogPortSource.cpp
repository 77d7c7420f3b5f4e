#include <QSocketNotifier>
#include <QTimer>
#include <set>
#include <string>

#include "app/gui/PortSource.h"

namespace {

// How often the catalog is read again where the system offers nothing to watch.
constexpr int kPortPollIntervalMs = 2000;

std::set<std::string> PortNames(const std::vector<platform::PortInfo>& ports) {
    std::set<std::string> names;
    for (const auto& port : ports) {
        names.insert(port.devicePath);
    }
    return names;
}

class CatalogPortSource final : public PortSource {
public:
    CatalogPortSource() {
        // A path of ZANFER_UPDATE_PORTS (a simulator's link) comes into existence without
        // the system telling: it is looked for as where nothing can be watched.
        if (!m_watch.IsValid() || !platform::ExtraPortsFromEnvironment().empty()) {
            StartPolling();
        }
        if (!m_watch.IsValid()) {
            return;
        }
        m_notifier = new QSocketNotifier(m_watch.Fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            if (m_watch.Drain()) {
                emit deviceChanged();
            }
        });
    }

    std::vector<platform::PortInfo> ListPorts() override { return platform::ListPorts(); }

private:
    // Windows announces new ports only through window messages, a Linux machine
    // without udev not at all, and nothing announces a named path: there the catalog is
    // read again from time to time, and ports that came or went count as a device change.
    void StartPolling() {
        m_known = PortNames(platform::ListPorts());
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            std::set<std::string> now = PortNames(platform::ListPorts());
            if (now != m_known) {
                m_known = std::move(now);
                emit deviceChanged();
            }
        });
        timer->start(kPortPollIntervalMs);
    }

    platform::PortWatch m_watch;
    QSocketNotifier* m_notifier = nullptr;
    std::set<std::string> m_known;
};

}  // namespace

std::unique_ptr<PortSource> MakeCatalogPortSource() {
    return std::make_unique<CatalogPortSource>();
}
