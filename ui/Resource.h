// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

// Identifiers of the dialogs, their controls, the About command and its text.

inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATUSBAR = 3;

inline constexpr int IDD_MAIN_DIALOG = 9;
inline constexpr int IDM_ABOUTBOX = 0x0010;
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDR_MAINFRAME = 129;

inline constexpr int IDC_REQUEST = 1000;
inline constexpr int IDC_RESPONSE = 1001;
inline constexpr int IDC_SUBMIT = 1002;
inline constexpr int IDC_HOST = 1003;
inline constexpr int IDC_PORT = 1004;
inline constexpr int IDC_METHOD = 1005;
inline constexpr int IDC_OPEN_FILE = 1006;
inline constexpr int IDC_LISTEN = 1007;
inline constexpr int IDC_LISTEN_PORT = 1008;
inline constexpr int IDC_GET_LEN = 1009;
inline constexpr int IDC_STOP = 1010;
inline constexpr int IDC_WAIT_SECONDS = 1011;
inline constexpr int IDC_DATA = 1012;
inline constexpr int IDC_DATA_LEN = 1013;
inline constexpr int IDC_RESTORE = 1014;

// The About item of the window menu (offered as a context menu and on F1).
inline constexpr QStringView IDS_ABOUTBOX = u"关于 Korvanel(&A)...";

// The folder of the program icon's renderings compiled into the program, one PNG per size.
inline constexpr QStringView kMainIconFolder = u":/korvanel/icons";
