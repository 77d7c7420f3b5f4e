#pragma once
// A folder of the process's own in the temporary folder, removed with everything in it
// when the object goes, and also when a second request to stop (Ctrl-C, SIGTERM, SIGHUP)
// ends the process at once. It names the process in a record, so that the folders of
// runs that were killed (which no clean-up reached) are swept by the next run that
// makes one of the same prefix.

#include <string>
#include <system_error>

namespace cli {

class PrivateFolder {
public:
    // Makes <temporary folder>/<prefix>-XXXXXX; Path() is empty when that failed, and
    // Error() then says why.
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& Path() const { return m_path; }
    const std::error_code& Error() const { return m_error; }

private:
    std::string m_path;
    std::error_code m_error;
};

}  // namespace cli
