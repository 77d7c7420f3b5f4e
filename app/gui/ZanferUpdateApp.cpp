#include "app/gui/ZanferUpdateApp.h"

#include "app/gui/QuitRequests.h"
#include "app/gui/ZanferUpdateDlg.h"

CZanferUpdateApp::CZanferUpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Zanfer Instruments"));
    setApplicationName(QStringLiteral("ZanferUpdate"));
}

std::string CZanferUpdateApp::CommandLineText(const QStringList& arguments) {
    return arguments.mid(1).join(QLatin1Char(' ')).toStdString();
}

int CZanferUpdateApp::InitInstance() {
    ParseCommandLine(CommandLineText(arguments()), m_options);
    CZanferUpdateDlg dialog(m_options, MakeCatalogPortSource());
    // A run in progress is cancelled through the normal path before the program ends:
    // the unit is handed back with its Go command and the image file is removed.
    QuitRequests quitRequests;
    connect(&quitRequests, &QuitRequests::quitRequested, &dialog, &CZanferUpdateDlg::RequestQuit);
    connect(this, &QGuiApplication::commitDataRequest, &dialog, &CZanferUpdateDlg::RequestQuit);
    dialog.exec();
    return 0;
}
