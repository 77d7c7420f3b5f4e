/*
 * Keeps the ports as last listed and translates between them and the entries on screen, where
 * "<Auto>" is entry 0 and port i of the vector is entry i + 1. Refill compares the old list with
 * the new one to find the entry to select, and ChoiceAt turns an entry into a port number.
 */
#include "app/dialog/PortList.h"

#include <set>

int PortList::Refill(std::vector<platform::PortInfo> now, int selectedBefore, bool selectNewPort) {
    const bool hadChoice =
        selectedBefore > 0 && selectedBefore <= static_cast<int>(m_listed.size());
    // Copied before m_listed is replaced, because the old index means nothing in the new list.
    const std::string choice =
        hadChoice ? m_listed[static_cast<size_t>(selectedBefore - 1)].devicePath : std::string();
    std::set<std::string> before;
    for (const platform::PortInfo& port : m_listed) {
        before.insert(port.devicePath);
    }

    m_listed = std::move(now);
    int newPort = -1;
    int match = -1;
    for (size_t i = 0; i < m_listed.size(); ++i) {
        const int entry = static_cast<int>(i) + 1;
        if (selectNewPort && before.count(m_listed[i].devicePath) == 0) {
            newPort = entry;
        }
        if (!choice.empty() && m_listed[i].devicePath == choice) {
            match = entry;
        }
    }
    // With A and B listed and B selected, a refill with A, C, B returns 2 for the new C, or 3 for
    // B when selectNewPort is false.
    if (newPort > 0) {
        return newPort;
    }
    return match > 0 ? match : 0;
}

std::vector<std::string> PortList::Entries() const {
    std::vector<std::string> entries{kAutoEntry};
    for (const platform::PortInfo& port : m_listed) {
        entries.push_back(port.name);
    }
    return entries;
}

PortChoice PortList::ChoiceAt(int index) const {
    const bool isPort = index > 0 && index <= static_cast<int>(m_listed.size());
    return PortChoice{m_listed, isPort ? m_listed[static_cast<size_t>(index - 1)].number : 0};
}
