#pragma once
// The dialog's port list: "<Auto>" followed by the ports present, and which entry to
// select when it is rebuilt. A port that has just come is chosen (the last such one in
// list order); otherwise the choice stays while its port is listed, and falls back to
// "<Auto>" when it has gone.

#include <string>
#include <vector>

#include "platform/PortCatalog.h"

// The port list as the user left it when pressing Update.
struct PortChoice {
    std::vector<platform::PortInfo> listed;  // the entries after "<Auto>"
    int selectedNumber = 0;                  // 0 for "<Auto>"
};

class PortList {
public:
    static constexpr const char* kAutoEntry = "<Auto>";

    // Replaces the listed ports with `now` and returns the entry to select, given the
    // entry selected before (an index into Entries(), -1 for none). Ports are told
    // apart by device path: on Linux a port's number is only its place in the list.
    int Refill(std::vector<platform::PortInfo> now, int selectedBefore, bool selectNewPort);

    // "<Auto>" and the ports' names, as the list shows them.
    std::vector<std::string> Entries() const;
    // The choice that entry `index` stands for; "<Auto>" for an index out of range.
    PortChoice ChoiceAt(int index) const;
    const std::vector<platform::PortInfo>& Listed() const { return m_listed; }

private:
    std::vector<platform::PortInfo> m_listed;  // the entries after "<Auto>"
};
