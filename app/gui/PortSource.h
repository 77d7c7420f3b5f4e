#pragma once
// Where the dialog's port list comes from, and the notice that devices came or went.
// The program reads the port catalog and watches udev; tests script both.

#include <QObject>
#include <memory>
#include <vector>

#include "platform/PortCatalog.h"

class PortSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The ports present now, in catalog order (ascending port number).
    virtual std::vector<platform::PortInfo> ListPorts() = 0;

signals:
    void deviceChanged();
};

// platform::ListPorts, with the catalog's PortWatch behind a socket notifier, or a
// polling watch where the system offers nothing to watch (Windows).
std::unique_ptr<PortSource> MakeCatalogPortSource();
