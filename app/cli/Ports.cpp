/*
 * Lists the serial ports, picks out those to work on and words the result as text or JSON. Names
 * given by the user go through ResolvePorts, which may extend the catalog, and then
 * DropRepeatedPorts. A catalog taken whole is thinned by DropOwnTerminal and MergeDuplicates
 * instead. Ports are handed on by number, not by position or pointer, so a selection survives the
 * catalog growing or shrinking. Names are made visible once, on entry to a catalog, while device
 * paths stay raw there and are made visible where a message shows them.
 */
#include "app/cli/Ports.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/cli/Json.h"
#include "app/cli/Text.h"
#include "platform/PortCatalog.h"
#include "platform/Terminal.h"

namespace cli {
namespace {

// After every listed number: on Windows the numbers are COM numbers, with gaps.
int NextNumber(const std::vector<platform::PortInfo>& catalog) {
    // Starting from 0 gives the first port added to an empty catalog number 1. With ports 3 and 7
    // listed the next is 8, not the free 4.
    int highest = 0;
    for (const auto& port : catalog) {
        highest = std::max(highest, port.number);
    }
    return highest + 1;
}

// The pointer leads into the catalog itself and holds only until the vector changes. Names are
// compared in their visible form, as the list shows them, device paths byte for byte.
const platform::PortInfo* FindPort(const std::vector<platform::PortInfo>& catalog,
                                   const std::string& name) {
    for (const auto& port : catalog) {
        if (port.name == name || port.devicePath == name) {
            return &port;
        }
    }
    return nullptr;
}

std::string UsbIdentity(const platform::PortInfo& port) {
    // Either id alone is enough to count as a USB port. PortListJson applies the same test, so
    // text and JSON agree on which ports have an identity.
    if (port.usbVendorId.empty() && port.usbProductId.empty()) {
        return {};
    }
    std::string text = "USB " + port.usbVendorId + ":" + port.usbProductId;
    if (!port.usbSerial.empty()) {
        text += " serial " + port.usbSerial;
    }
    std::string description = port.manufacturer;
    if (!port.product.empty()) {
        // The space goes in only when a manufacturer stands before the product. Ids 1234 and 5678
        // with serial 42 and no description read "USB 1234:5678 serial 42", without empty
        // brackets.
        description += (description.empty() ? "" : " ") + port.product;
    }
    if (!description.empty()) {
        text += " (" + description + ")";
    }
    return text;
}

// What to say when no port is listed at all.
std::string NoPortText() {
#ifdef _WIN32
    return "No serial ports found. Connect the instrument by USB and wait until Windows\n"
           "has installed its COM port, or name a COM port with --port COMn.\n";
#else
    return "No serial ports found. Connect the instrument by USB, or name a device with\n"
           "--port PATH (a simulator's link: zanfer-sim --link PATH, or list it with\n"
           "ZANFER_UPDATE_PORTS=PATH).\n";
#endif
}

// What is shown of a port: a name may come from anywhere (a link's name, an entry of
// ZANFER_UPDATE_PORTS), so none of its bytes may act on the terminal or start a line.
void MakeNameVisible(platform::PortInfo& port) {
    // Only the name changes. The device path must keep its exact bytes, since lookups, link
    // resolution and the terminal check work on it.
    port.name = VisibleName(port.name);
}

}  // namespace

std::vector<platform::PortInfo> ListedPorts() {
    std::vector<platform::PortInfo> catalog = platform::ListPorts();
    for (platform::PortInfo& port : catalog) {
        MakeNameVisible(port);
    }
    return catalog;
}

std::vector<platform::PortInfo> AbsentPorts() {
    std::vector<platform::PortInfo> absent = platform::AbsentNamedPorts();
    for (platform::PortInfo& port : absent) {
        MakeNameVisible(port);
    }
    return absent;
}

namespace {

// Why a name the catalog does not hold is no port. A path that ZANFER_UPDATE_PORTS
// names and that is not there is said to be so: it is listed once it exists.
std::string UnknownPortText(const std::string& name) {
    const std::string shown = "no port '" + VisibleName(name) + "': ";
    // This comes before the general test below, so that a path set in the variable gets the more
    // telling reason. The platform's list is asked directly because its names are still as given,
    // like the user's; AbsentPorts would return them altered.
    for (const platform::PortInfo& absent : platform::AbsentNamedPorts()) {
        if (absent.name == name || absent.devicePath == name) {
            return shown + VisibleName(absent.devicePath) +
                   " is named in ZANFER_UPDATE_PORTS but does not exist (see --list)";
        }
    }
    if (platform::PortNameLeadsNowhere(name)) {
        return shown + "no such port or device exists (see --list)";
    }
    return shown + "not listed and not a serial device (see --list)";
}

}  // namespace

// Stops at the first name that fails, leaving in catalog and numbers what earlier names added, so
// the results count only when it returns true. A repeated name gets its number again: numbers then
// matches names index by index, which DropRepeatedPorts relies on.
bool ResolvePorts(const std::vector<std::string>& names, std::vector<platform::PortInfo>& catalog,
                  std::vector<int>& numbers, std::string& error) {
    for (const std::string& name : names) {
        const platform::PortInfo* found = FindPort(catalog, name);
        if (found == nullptr) {
            // Not listed: a device path, or a bare device name under /dev.
            platform::PortInfo added;
            if (!platform::FindUnlistedPort(name, added.name, added.devicePath)) {
                error = UnknownPortText(name);
                return false;
            }
            MakeNameVisible(added);
            // Must be taken before the entry joins the catalog, whose highest number it follows.
            added.number = NextNumber(catalog);
            catalog.push_back(added);
            // Points at the stored copy, not at the local that ends with this block. It is taken
            // after push_back, which may move all the entries.
            found = &catalog.back();
        }
        // Placed after both branches so that it covers a listed port and one just added by its
        // path alike.
        if (platform::IsOwnTerminal(found->devicePath)) {
            error = OwnTerminalText(*found);
            return false;
        }
        numbers.push_back(found->number);
    }
    return true;
}

std::string OwnTerminalText(const platform::PortInfo& port) {
    return "'" + port.name + "' (" + VisibleName(port.devicePath) +
           ") is the terminal this program runs in, not an instrument's port; it is left "
           "alone (see --list)";
}

std::vector<std::string> DropOwnTerminal(std::vector<platform::PortInfo>& catalog) {
    std::vector<std::string> dropped;
    // The remaining entries keep their order and their numbers, so the numbers may have gaps
    // afterwards.
    std::erase_if(catalog, [&dropped](const platform::PortInfo& port) {
        if (!platform::IsOwnTerminal(port.devicePath)) {
            return false;
        }
        dropped.push_back(OwnTerminalText(port));
        return true;
    });
    return dropped;
}

std::string DeviceOf(const std::string& path) {
    // With an error_code, a path that cannot be resolved is reported here instead of thrown as an
    // exception, and the path itself then serves as the key for comparing ports.
    std::error_code unresolved;
    std::string device = std::filesystem::canonical(path, unresolved).string();
    return unresolved ? path : device;
}

std::vector<std::string> MergeDuplicates(std::vector<platform::PortInfo>& catalog) {
    std::vector<std::string> merged;
    std::vector<std::pair<std::string, std::string>> seen;  // device, name of its entry
    std::erase_if(catalog, [&](const platform::PortInfo& port) {
        // Entries are compared by resolved device, but the message shows the path as listed. If
        // "a" is a link to the device of "b" and comes first, "a" stays and "b" is dropped, so
        // catalog order decides.
        const std::string device = DeviceOf(port.devicePath);
        for (const auto& [other, name] : seen) {
            if (other == device) {
                merged.push_back("'" + port.name + "' (" + VisibleName(port.devicePath) +
                                 ") is the port of '" + name + "' again; it is updated once");
                return true;
            }
        }
        seen.emplace_back(device, port.name);
        return false;
    });
    return merged;
}

std::vector<std::string> DropRepeatedPorts(const std::vector<std::string>& names,
                                           std::vector<int>& numbers,
                                           const std::vector<platform::PortInfo>& catalog) {
    std::vector<std::string> dropped;
    std::vector<std::pair<std::string, std::string>> seen;  // device, the name it came by
    std::vector<int> kept;
    // The two lists are read in step, and the shorter one ends the loop.
    for (std::size_t i = 0; i < numbers.size() && i < names.size(); ++i) {
        const platform::PortInfo* port = platform::FindPortNumber(catalog, numbers[i]);
        // A number the catalog does not hold falls back on the name as its key, so the entry is
        // still kept once.
        const std::string device = port != nullptr ? DeviceOf(port->devicePath) : names[i];
        const auto first = std::find_if(seen.begin(), seen.end(), [&device](const auto& entry) {
            return entry.first == device;
        });
        if (first != seen.end()) {
            dropped.push_back("'" + VisibleName(names[i]) + "' names the port of '" +
                              VisibleName(first->second) + "' again; it is handled once");
            continue;
        }
        seen.emplace_back(device, names[i]);
        kept.push_back(numbers[i]);
    }
    // Names a, b, a with numbers 1, 2, 1 leave numbers 1, 2 and one message. The names are not
    // shortened, so from here on the two lists must not be paired by index.
    numbers = std::move(kept);
    return dropped;
}

std::string PortListText(const std::vector<platform::PortInfo>& catalog) {
    std::string text;
    for (const auto& port : catalog) {
        // The name was made visible when it entered the catalog; the path was not, so it is
        // converted here.
        text += "  " + std::to_string(port.number) + "  " + port.name + "  " +
                VisibleName(port.devicePath);
        std::string usb = UsbIdentity(port);
        if (!usb.empty()) {
            text += "  " + usb;
        }
        text += "\n";
    }
    return text;
}

std::string AbsentPortsText(const std::vector<platform::PortInfo>& absent) {
    std::string text;
    for (const auto& port : absent) {
        text += "Not present: " + VisibleName(port.devicePath) +
                " (named in ZANFER_UPDATE_PORTS; it is listed once it exists).\n";
    }
    return text;
}

std::string AbsentPortNotice(const platform::PortInfo& port) {
    return VisibleName(port.devicePath) +
           " is named in ZANFER_UPDATE_PORTS but not present; it is left out";
}

std::string PortListJson(const std::vector<platform::PortInfo>& catalog,
                         const std::vector<platform::PortInfo>& absent) {
    Json ports = Json::array();
    for (const auto& port : catalog) {
        Json entry = Json::object();
        entry["number"] = port.number;
        entry["name"] = JsonText(port.name);
        // JsonText rather than VisibleName: a reader of the document gets the path's own bytes
        // back, to open or compare.
        entry["device"] = JsonText(port.devicePath);
        // The five USB keys appear together or not at all; one that is unknown is then an empty
        // string.
        if (!port.usbVendorId.empty() || !port.usbProductId.empty()) {
            entry["usb_vendor"] = JsonText(port.usbVendorId);
            entry["usb_product"] = JsonText(port.usbProductId);
            entry["usb_serial"] = JsonText(port.usbSerial);
            entry["manufacturer"] = JsonText(port.manufacturer);
            entry["product"] = JsonText(port.product);
        }
        ports.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["ports"] = std::move(ports);
    if (!absent.empty()) {
        Json notPresent = Json::array();
        for (const auto& port : absent) {
            Json entry = Json::object();
            entry["name"] = JsonText(port.name);
            entry["device"] = JsonText(port.devicePath);
            notPresent.push_back(std::move(entry));
        }
        document["not_present"] = std::move(notPresent);
    }
    return JsonDocument(document);
}

std::string ChoosePortText(const std::vector<platform::PortInfo>& catalog,
                           const std::vector<platform::PortInfo>& absent) {
    // Even with nothing listed the absent ports are named, since a path in the variable that is
    // not there yet may be the reason.
    if (catalog.empty()) {
        return NoPortText() + AbsentPortsText(absent);
    }
    return "Serial ports:\n" + PortListText(catalog) + AbsentPortsText(absent) +
           "Choose one with --port NAME (or its device path), or update every listed port\n"
           "with --all. --info tells what instrument is on a port without programming it.\n";
}

}  // namespace cli
