#pragma once
// The application object: one per process. It names the organisation for Qt's
// per-user settings, reads the command-line switches and runs the main dialog; the
// program ends when the dialog closes.

#include <QApplication>
#include <string>

#include "update/UpdateOptions.h"

class CZanferUpdateApp : public QApplication {
    Q_OBJECT
public:
    CZanferUpdateApp(int& argc, char** argv);

    // Reads the switches and runs the main dialog modally. Returns the exit status.
    int InitInstance();

    UpdateOptions& Options() { return m_options; }

    // The command line after the program's name, joined with spaces: the text the
    // switch parser reads.
    static std::string CommandLineText(const QStringList& arguments);

private:
    UpdateOptions m_options;
};
