#pragma once
// Ids of the dialog program's resources and controls, shared by the resource script and
// the code.

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_ZANFERUPDATE_DIALOG 102

// String table.
#define IDS_ABOUTBOX 101
#define IDS_FIRMWARE_VERSION 137

// Pictures.
#define IDR_MAINFRAME 112
#define IDB_PICTURE 118

// Controls of the main dialog.
#define IDC_PORTLIST 1000
#define IDC_UPDATE 1001
#define IDC_STATUS 1002
#define IDC_PROGRESS 1003
// The hidden buttons of both dialogs.
#define IDC_FORCE 1004
#define IDC_BUILD 1006
#define IDC_BAUD9600 1009
// The About dialog's lines.
#define IDC_FIRMWARE_LINE 1005
#define IDC_PROGRAM_LINE 1007
#define IDC_RIGHTS_LINE 1008
#define IDC_RELEASE_LINE 1010

// The About entry of the system menu.
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
