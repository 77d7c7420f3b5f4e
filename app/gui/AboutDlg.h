#pragma once
// The About dialog (template 100): the program, the rights notice for the current year
// and the firmware that the program carries; it also answers the hidden commands.

#include <QDialog>

#include "update/UpdateOptions.h"

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(UpdateOptions& options, QWidget* parent = nullptr);

private:
    void BuildControls();
};

// "ZanferUpdate Version 3.17.17": the program's version is that of its firmware.
QString ProgramLine();
// The rights notice, naming the given year.
QString RightsNotice(int year);
