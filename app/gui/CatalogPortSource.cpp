#include <QSocketNotifier>

#include "app/gui/PortSource.h"

namespace {

class CatalogPortSource final : public PortSource {
public:
    CatalogPortSource() {
        if (!m_watch.IsValid()) {
            return;  // no udev: the list is read once and never refreshed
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
    platform::PortWatch m_watch;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace

std::unique_ptr<PortSource> MakeCatalogPortSource() {
    return std::make_unique<CatalogPortSource>();
}
