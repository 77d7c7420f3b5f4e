#pragma once
// A folder of the process's own in the temporary folder, removed with everything in it
// when the object goes, and also when a second request to stop (Ctrl-C, SIGTERM, SIGHUP)
// ends the process at once.

#include <string>

namespace cli {

class PrivateFolder {
public:
    // Makes <temporary folder>/<prefix>-XXXXXX; Path() is empty when that failed.
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace cli
