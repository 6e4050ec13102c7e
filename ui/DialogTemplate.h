// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QStringView>

#include <cstdint>
#include <span>

#include "Resource.h"
#include "Version.h"

class QComboBox;
class QDialog;
class QFont;
class QIcon;
class QWidget;

// Window and control style bits that the template builder reads.
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000;
inline constexpr std::uint32_t WS_HSCROLL = 0x00100000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;  // on a top-level window
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;  // on a top-level window
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr std::uint32_t DS_FIXEDSYS = 0x0008;
inline constexpr std::uint32_t DS_SETFONT = 0x0040;
inline constexpr std::uint32_t DS_MODALFRAME = 0x0080;

inline constexpr std::uint32_t ES_MULTILINE = 0x0004;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t ES_NOHIDESEL = 0x0100;
inline constexpr std::uint32_t ES_READONLY = 0x0800;
inline constexpr std::uint32_t ES_NUMBER = 0x2000;

inline constexpr std::uint32_t BS_TYPEMASK = 0x000F;
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001;
inline constexpr std::uint32_t BS_GROUPBOX = 0x0007;

inline constexpr std::uint32_t SS_TYPEMASK = 0x001F;
inline constexpr std::uint32_t SS_LEFT = 0x0000;
inline constexpr std::uint32_t SS_ICON = 0x0003;
inline constexpr std::uint32_t SS_NOPREFIX = 0x0080;

inline constexpr std::uint32_t CBS_TYPEMASK = 0x0003;
inline constexpr std::uint32_t CBS_DROPDOWN = 0x0002;
inline constexpr std::uint32_t CBS_DROPDOWNLIST = 0x0003;
inline constexpr std::uint32_t CBS_SORT = 0x0100;

// The predefined kinds of dialog controls.
enum class ControlClass { kButton, kEdit, kStatic, kComboBox };

// One control of a dialog template; place and size in dialog units.
struct ControlTemplate {
    int id;
    ControlClass kind;
    QStringView caption;
    int x;
    int y;
    int cx;
    int cy;
    std::uint32_t style;
};

// A dialog template: the frame, its font and the controls in tab order.
struct DialogTemplate {
    int id;
    QStringView caption;
    int x;
    int y;
    int cx;
    int cy;
    std::uint32_t style;
    std::uint32_t exStyle;
    int fontPointSize;
    std::span<const ControlTemplate> controls;
};

// The closed part of a drop-down combo box is as tall as the edit fields beside it; the rest
// of its template height belongs to the list that drops down.
inline constexpr int kDropDownClosedHeightDu = 12;

// The styles of the templates' frames and controls.
inline constexpr std::uint32_t kMainDialogStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                                  WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT |
                                                  DS_FIXEDSYS;
inline constexpr std::uint32_t kAboutBoxStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
inline constexpr std::uint32_t kEditStyle =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
inline constexpr std::uint32_t kNumberEditStyle = kEditStyle | ES_NUMBER;
inline constexpr std::uint32_t kMultiLineEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER |
                                                     WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                                     ES_AUTOHSCROLL | ES_NOHIDESEL;
inline constexpr std::uint32_t kComboBoxStyle =
    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN | CBS_SORT;
inline constexpr std::uint32_t kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
inline constexpr std::uint32_t kDefaultButtonStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
inline constexpr std::uint32_t kGroupBoxStyle = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
inline constexpr std::uint32_t kLabelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
inline constexpr std::uint32_t kIconStyle = WS_CHILD | WS_VISIBLE | SS_ICON;

// The product's name and version: the main window's caption, set at start over the template's,
// and the About box's label.
inline constexpr QStringView kProductCaption = u"Korvanel -v" KORVANEL_PRODUCT_VERSION "-";

// clang-format off
inline constexpr ControlTemplate kMainDialogControls[] = {
    {IDC_REQUEST,      ControlClass::kEdit,     u"",            14,  47, 241, 124, kMultiLineEditStyle},
    {IDC_RESPONSE,     ControlClass::kEdit,     u"",           262,  47, 258, 217, kMultiLineEditStyle},
    {IDC_SUBMIT,       ControlClass::kButton,   u"提交",        219, 246,  37,  19, kDefaultButtonStyle},
    {IDC_HOST,         ControlClass::kEdit,     u"",            39,  22,  87,  12, kEditStyle},
    {IDC_PORT,         ControlClass::kEdit,     u"",           158,  22,  46,  12, kEditStyle},
    {IDC_METHOD,       ControlClass::kComboBox, u"",           210,  22,  33,  35, kComboBoxStyle},
    {IDC_STATIC,       ControlClass::kButton,   u"连接设置",      7,   7, 249,  36, kGroupBoxStyle},
    {IDC_STATIC,       ControlClass::kStatic,   u"主机名:",      14,  24,  24,   9, kLabelStyle},
    {IDC_STATIC,       ControlClass::kStatic,   u"端口号:",     134,  24,  24,   9, kLabelStyle},
    {IDC_OPEN_FILE,    ControlClass::kButton,   u"从文件打开",   165, 246,  53,  19, kButtonStyle},
    {IDC_STATIC,       ControlClass::kButton,   u"监听设置",    261,   7, 259,  36, kGroupBoxStyle},
    {IDC_LISTEN,       ControlClass::kButton,   u"开始监听",    441,  21,  42,  14, kButtonStyle},
    {IDC_STATIC,       ControlClass::kStatic,   u"监听端口:",   282,  24,  32,   9, kLabelStyle},
    {IDC_LISTEN_PORT,  ControlClass::kEdit,     u"",           313,  22,  46,  12, kEditStyle},
    {IDC_GET_LEN,      ControlClass::kButton,   u"GET's Len",   14, 246,  39,  19, kButtonStyle},
    {IDC_STOP,         ControlClass::kButton,   u"停止",        131, 246,  33,  19, kButtonStyle},
    {IDC_STATIC,       ControlClass::kStatic,   u"等待时间(s):", 365,  24,  38,   9, kLabelStyle},
    {IDC_WAIT_SECONDS, ControlClass::kEdit,     u"",           405,  22,  31,  12, kNumberEditStyle},
    {IDC_DATA,         ControlClass::kEdit,     u"",            14, 173, 241,  69, kMultiLineEditStyle},
    {IDC_DATA_LEN,     ControlClass::kButton,   u"DATA's Len",  55, 246,  41,  19, kButtonStyle},
    {IDC_RESTORE,      ControlClass::kButton,   u"恢复",         97, 246,  33,  19, kButtonStyle},
};

inline constexpr DialogTemplate kMainDialogTemplate = {
    IDD_MAIN_DIALOG, u"Korvanel -v1.01-", 0, 0, 527, 285, kMainDialogStyle, WS_EX_APPWINDOW, 9,
    kMainDialogControls};

inline constexpr ControlTemplate kAboutBoxControls[] = {
    {IDC_STATIC, ControlClass::kStatic, u"",                 14, 14,  20, 20, kIconStyle},
    {IDC_STATIC, ControlClass::kStatic, kProductCaption,    42, 14, 114,  8, kLabelStyle | SS_NOPREFIX},
    {IDOK,       ControlClass::kButton, u"确定",             113, 41,  50, 14, kDefaultButtonStyle | WS_GROUP},
};

inline constexpr DialogTemplate kAboutBoxTemplate = {
    IDD_ABOUTBOX, u"关于", 0, 0, 170, 62, kAboutBoxStyle, 0, 9, kAboutBoxControls};
// clang-format on

// The dialog font's base units in pixels: the average width of the letters A-Z and a-z, and
// the character height.
struct BaseUnits {
    int cx;
    int cy;
};

// The desktop's default user-interface font at `pointSize` points.
QFont DialogFont(int pointSize);

// The base units of `font`.
BaseUnits DialogBaseUnits(const QFont& font);

// Converts a rectangle in dialog units to pixels, each edge rounded on its own.
QRect MapDialogRect(const QRect& dialogUnits, BaseUnits units);

// The rectangle in dialog units that a control occupies on screen (a drop-down combo box
// without its list).
QRect ControlBox(const ControlTemplate& control);

// Makes `dlg` what `dialog` describes: font, caption, frame, fixed client size and every
// control, created in template order (which is also the tab order). Static icons show `icon`.
void CreateDialogFromTemplate(QDialog& dlg, const DialogTemplate& dialog, const QIcon& icon);

// The same with `font` as the dialog font, in place of the desktop's font at the template's
// size.
void CreateDialogFromTemplate(QDialog& dlg, const DialogTemplate& dialog, const QIcon& icon,
                              const QFont& font);

// The first control of `dlg` with the ID `id`, or null.
QWidget* GetDlgItem(const QWidget* dlg, int id);

// What assistive technology calls a field of a dialog. A field with a label in the template
// (`label`, the label's caption) is that label's buddy and takes its caption without the colon
// as its name; a field without one takes `name`.
struct FieldName {
    int id;
    QStringView label;
    QStringView name;
};

// Gives each field of `dlg` that `names` lists its accessible name, and its label the field as
// buddy.
void NameFields(QDialog& dlg, std::span<const FieldName> names);

// Gives `widget`, a control made at run time, the dialog control ID `id`.
void SetDlgCtrlID(QWidget* widget, int id);

// The ID of the dialog control that is `widget` or holds it, or 0 when none does.
int GetDlgCtrlID(const QWidget* widget);

// Adds `text` to a combo box's list, in sorted place when the box was made with CBS_SORT
// (letters compared without regard to case); returns the item's index.
int AddComboString(QComboBox* comboBox, const QString& text);
