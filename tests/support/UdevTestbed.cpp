/*
 * Wraps a umockdev test bed so that tests deal in plain strings, with the library's types kept in
 * Impl. The constructor creates the bed that Add(), Uevent() and Remove() act on, and the
 * destructor drops the reference to it.
 */
#include "tests/support/UdevTestbed.h"

#include <umockdev.h>

namespace testsupport {

struct UdevTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
};

UdevTestbed::UdevTestbed() : m_impl(std::make_unique<Impl>()) {
    m_impl->testbed = umockdev_testbed_new();
}

UdevTestbed::~UdevTestbed() {
    // Removes the bed's folder and takes UMOCKDEV_DIR away again.
    g_object_unref(m_impl->testbed);
}

bool UdevTestbed::IsPreloaded() {
    return umockdev_in_mock_environment() != FALSE;
}

bool UdevTestbed::Add(const std::string& descriptionFile, std::string& error) {
    std::string path = std::string(ZANFER_UMOCKDEV_DATA_DIR) + "/" + descriptionFile;
    GError* failure = nullptr;
    if (umockdev_testbed_add_from_file(m_impl->testbed, path.c_str(), &failure) != FALSE) {
        return true;
    }
    error = path + ": " + (failure != nullptr ? failure->message : "not loaded");
    // The caller owns the GError, so it is freed here, after its message was copied;
    // g_clear_error() accepts a failure that is still null.
    g_clear_error(&failure);
    return false;
}

void UdevTestbed::Uevent(const std::string& sysPath, const std::string& action) {
    umockdev_testbed_uevent(m_impl->testbed, sysPath.c_str(), action.c_str());
}

void UdevTestbed::Remove(const std::string& sysPath) {
    umockdev_testbed_remove_device(m_impl->testbed, sysPath.c_str());
}

}  // namespace testsupport
