#pragma once
// The update run: one port, or every listed port in auto mode. For each port the
// built-in image (or another one) is offered to a waiting boot loader first, then the
// running instrument is identified, checked and switched into its boot loader.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PortCatalog.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateUi.h"

// What one port's sequence found and did, for front ends that report per port.
struct PortReport {
    platform::PortInfo port;
    std::string serialNumber;   // replies of the identification, empty when not identified
    std::string model;
    std::string versionBefore;
    std::string buildBefore;
    uint32_t outcome = 0;
    std::vector<std::string> messages;  // what ReportMessage said for this port, in order
    double durationSeconds = 0;
};

// The firmware that a run installs: the built-in image unless a front end supplies
// another Intel HEX file.
struct FirmwareSource {
    std::string hexFilePath;  // empty: extract the built-in image for every port
    int build = 0;            // build number compared with the unit's build
    bool checkBuild = true;   // false: no build number is known, the build test is skipped
};

class UpdateSequence {
public:
    UpdateSequence(RunState& state, UpdateOptions& options, UpdateUi& ui);

    // The port list as the front end shows it: the entries after "<Auto>", and the
    // chosen port's number (0 for "<Auto>"). Read at the start of each run.
    void SetPorts(std::vector<platform::PortInfo> listed, int selectedNumber);
    void SetFirmware(FirmwareSource firmware);

    // Thread procedure: sets workerRunning, runs, clears it; an exception escaping the
    // run still leaves busy and workerRunning false and the outcome set for a retry.
    static void UpdateWorker(UpdateSequence* sequence);
    uint32_t RunUpdate();
    uint32_t UpdateOnPort(const platform::PortInfo& port);
    void ReportMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // One report per port handled by the last run, in order.
    const std::vector<PortReport>& Reports() const { return m_reports; }

private:
    RunState& m_state;
    UpdateOptions& m_options;
    UpdateUi& m_ui;
    std::vector<platform::PortInfo> m_ports;
    int m_selectedNumber = 0;
    FirmwareSource m_firmware;
    std::vector<PortReport> m_reports;
};
