#pragma once
// The ports that zanfer-update offers and how the user names one.

#include <string>
#include <vector>

#include "platform/PortCatalog.h"

namespace cli {

// The system's catalog, each port's name made visible (every control byte written as
// \xNN, the line feed too): that is the name every message and result line shows.
std::vector<platform::PortInfo> ListedPorts();

// The ports named in ZANFER_UPDATE_PORTS that are not there now (ListedPorts leaves
// them out), their names made visible alike.
std::vector<platform::PortInfo> AbsentPorts();

// Finds each name in the catalog (by its name or device path). A device path that is
// not listed (a simulator's pseudo-terminal, say) is added to the catalog as an entry of
// its own, numbered after the others, its name made visible as ListedPorts does. numbers receives
// the entries' numbers in the order named; error says which name matched nothing, and
// whether nothing is there by that name or what is there is no serial device.
bool ResolvePorts(const std::vector<std::string>& names, std::vector<platform::PortInfo>& catalog,
                  std::vector<int>& numbers, std::string& error);

// The user's own terminal (see platform::IsOwnTerminal) is never taken for a port.
std::string OwnTerminalText(const platform::PortInfo& port);
// Takes the user's own terminal out of an auto-mode catalog; returns why, per port.
std::vector<std::string> DropOwnTerminal(std::vector<platform::PortInfo>& catalog);

// The device a path leads to (links followed); the path itself when it leads nowhere.
std::string DeviceOf(const std::string& path);
// Keeps one entry per device in an auto-mode catalog (two names, or a link beside its
// target, would update one unit twice, or fight over it at once); returns why, per entry
// dropped.
std::vector<std::string> MergeDuplicates(std::vector<platform::PortInfo>& catalog);
// Keeps the first of the names given with --port that lead to one device (a name and
// its device path, a link beside its target): the port is handled once. names and
// numbers go together, as ResolvePorts gives them; returns why, per name dropped.
std::vector<std::string> DropRepeatedPorts(const std::vector<std::string>& names,
                                           std::vector<int>& numbers,
                                           const std::vector<platform::PortInfo>& catalog);

// One line per port: number, name, device path and the USB identity where known.
std::string PortListText(const std::vector<platform::PortInfo>& catalog);
// The list as JSON; the absent ports, where there are any, under "not_present".
std::string PortListJson(const std::vector<platform::PortInfo>& catalog,
                         const std::vector<platform::PortInfo>& absent = {});
// A note after the list, one line per port named in ZANFER_UPDATE_PORTS that is not
// there; empty when there is none.
std::string AbsentPortsText(const std::vector<platform::PortInfo>& absent);

// Why --all leaves an absent port out, for a notice.
std::string AbsentPortNotice(const platform::PortInfo& port);

// What to say when no port was chosen: the list, the absent ports and how to choose.
std::string ChoosePortText(const std::vector<platform::PortInfo>& catalog,
                           const std::vector<platform::PortInfo>& absent = {});

}  // namespace cli
