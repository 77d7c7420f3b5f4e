// Linked into the suites that run zanfer-update over every listed port (--all, the port
// list): for the whole run an empty umockdev test bed stands in for the machine's sysfs,
// so that the programs they start list only the ports a test made (ZANFER_UPDATE_PORTS)
// and never probe the machine's own serial ports, such as a CI machine's UART at ttyS0.
// It takes effect under umockdev's preload library, which ctest runs these suites with
// (the bed's folder reaches the programs started through UMOCKDEV_DIR).
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/UdevTestbed.h"

namespace {

class MachinePortsHidden : public ::testing::Environment {
public:
    void SetUp() override {
        m_bed = std::make_unique<testsupport::UdevTestbed>();
        ASSERT_TRUE(testsupport::UdevTestbed::IsPreloaded())
            << "needs umockdev's preload library: run it through ctest or umockdev-wrapper, "
               "so that the machine's own serial ports stay out of the tests";
    }
    void TearDown() override { m_bed.reset(); }

private:
    std::unique_ptr<testsupport::UdevTestbed> m_bed;
};

const ::testing::Environment* const kMachinePortsHidden =
    ::testing::AddGlobalTestEnvironment(new MachinePortsHidden);

}  // namespace
