#include "app/cli/Ports.h"

#include <algorithm>

#include "app/cli/Json.h"
#include "platform/DeviceAccess.h"

namespace cli {
namespace {

// After every listed number: on Windows the numbers are COM numbers, with gaps.
int NextNumber(const std::vector<platform::PortInfo>& catalog) {
    int highest = 0;
    for (const auto& port : catalog) {
        highest = std::max(highest, port.number);
    }
    return highest + 1;
}

const platform::PortInfo* FindPort(const std::vector<platform::PortInfo>& catalog,
                                   const std::string& name) {
    for (const auto& port : catalog) {
        if (port.name == name || port.devicePath == name)
            return &port;
    }
    return nullptr;
}

std::string UsbIdentity(const platform::PortInfo& port) {
    if (port.usbVendorId.empty() && port.usbProductId.empty())
        return {};
    std::string text = "USB " + port.usbVendorId + ":" + port.usbProductId;
    if (!port.usbSerial.empty())
        text += " serial " + port.usbSerial;
    std::string description = port.manufacturer;
    if (!port.product.empty())
        description += (description.empty() ? "" : " ") + port.product;
    if (!description.empty())
        text += " (" + description + ")";
    return text;
}

}  // namespace

bool ResolvePorts(const std::vector<std::string>& names, std::vector<platform::PortInfo>& catalog,
                  std::vector<int>& numbers, std::string& error) {
    for (const std::string& name : names) {
        const platform::PortInfo* found = FindPort(catalog, name);
        if (found == nullptr) {
            // Not listed: a device path, or a bare device name under /dev.
            platform::PortInfo added;
            if (!platform::FindUnlistedPort(name, added.name, added.devicePath)) {
                error = "no port '" + name + "': not listed and not a serial device (see --list)";
                return false;
            }
            added.number = NextNumber(catalog);
            catalog.push_back(added);
            found = &catalog.back();
        }
        numbers.push_back(found->number);
    }
    return true;
}

std::string PortListText(const std::vector<platform::PortInfo>& catalog) {
    std::string text;
    for (const auto& port : catalog) {
        text += "  " + std::to_string(port.number) + "  " + port.name + "  " + port.devicePath;
        std::string usb = UsbIdentity(port);
        if (!usb.empty())
            text += "  " + usb;
        text += "\n";
    }
    return text;
}

std::string PortListJson(const std::vector<platform::PortInfo>& catalog) {
    JsonBuilder ports = JsonBuilder::Array();
    for (const auto& port : catalog) {
        JsonBuilder entry = JsonBuilder::Object();
        entry.AddNumber("number", int64_t{port.number})
            .Add("name", port.name)
            .Add("device", port.devicePath);
        if (!port.usbVendorId.empty() || !port.usbProductId.empty()) {
            entry.Add("usb_vendor", port.usbVendorId)
                .Add("usb_product", port.usbProductId)
                .Add("usb_serial", port.usbSerial)
                .Add("manufacturer", port.manufacturer)
                .Add("product", port.product);
        }
        ports.PushRaw(entry.Text());
    }
    return JsonBuilder::Object().AddRaw("ports", ports.Text()).Text() + "\n";
}

std::string ChoosePortText(const std::vector<platform::PortInfo>& catalog) {
    if (catalog.empty()) {
        return "No serial ports found. Connect the instrument by USB, or name a device with\n"
               "--port PATH (a simulator's link: zanfer-sim --link PATH, or list it with\n"
               "ZANFER_UPDATE_PORTS=PATH).\n";
    }
    return "Serial ports:\n" + PortListText(catalog) +
           "Choose one with --port NAME (or its device path), or update every listed port\n"
           "with --all. --info tells what instrument is on a port without programming it.\n";
}

}  // namespace cli
