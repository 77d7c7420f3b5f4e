#include "app/gui/ZanferUpdateApp.h"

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
    dialog.exec();
    return 0;
}
