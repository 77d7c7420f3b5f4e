/*
 * Ties a temporary run folder to an object's life: construction sweeps abandoned ones, makes it
 * and registers it for an abrupt end, and destruction undoes both.
 */
#include "app/cli/PrivateFolder.h"

#include "app/cli/Interrupt.h"
#include "platform/FileIo.h"
#include "platform/TempFile.h"

namespace cli {

PrivateFolder::PrivateFolder(const std::string& prefix) {
    const std::string parent = platform::TempFolder();
    platform::RemoveAbandonedRunFolders(prefix, parent);
    m_path = platform::CreateRunFolder(prefix, parent, m_error);
    if (!m_path.empty()) {
        InterruptGuard::RemoveAtAbruptEnd(m_path);
    }
}

PrivateFolder::~PrivateFolder() {
    // Creation failed, so nothing was registered or needs removing.
    if (m_path.empty()) {
        return;
    }
    InterruptGuard::ForgetAtAbruptEnd(m_path);
    std::error_code ignored;
    platform::RemoveAll(m_path, ignored);
}

}  // namespace cli
