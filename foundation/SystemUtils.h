#pragma once
// Small system services: special folders, HTML colour names and texts, the
// panel colour of the current style, and opening a link in the browser.
#include <QString>
#include <cstdint>
#include <functional>

namespace foundation {

// The shell folder identifiers the program asks for.
enum Csidl : int {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PERSONAL = 0x0005, // documents
    CSIDL_MYMUSIC = 0x000d,
    CSIDL_MYVIDEO = 0x000e,
    CSIDL_DESKTOPDIRECTORY = 0x0010,
    CSIDL_FONTS = 0x0014,
    CSIDL_APPDATA = 0x001a,
    CSIDL_LOCAL_APPDATA = 0x001c,
    CSIDL_INTERNET_CACHE = 0x0020,
    CSIDL_MYPICTURES = 0x0027,
    CSIDL_PROFILE = 0x0028,
};

// The XDG folder standing for a shell folder; false and an empty path for
// an identifier without one.
bool GetSpecialFolderPath(int csidl, QString &path);

// A colour value: red in the lowest byte, green, then blue ($BBGGRR).
struct HtmlColorName
{
    const char *name; // lower case
    std::uint32_t value; // $RRGGBB
};
extern const HtmlColorName HtmlColorNames[];
extern const int HtmlColorNameCount;

std::uint32_t HtmlColorNameToColor(const QString &name, bool &found);
// "#RRGGBB" or "RRGGBB"; anything else is looked up as a name (0 when none).
std::uint32_t HtmlToColor(const QString &text);
std::uint32_t SwapRedBlue(std::uint32_t value);
// The first table name of the colour, else "#RRGGBB".
QString ColorToHtml(std::uint32_t color);
QString ColorToHtmlHex(std::uint32_t color);

// The panel colour of the current style; $D3D3D3 without a GUI.
std::uint32_t SkinPanelColor();

// Opens an http, https or mailto address in the user's browser: xdg-open,
// then x-www-browser for web addresses, each given the address as its one
// argument (never a shell). Any other address, or when both fail: a message
// asking the user to open the link.
void OpenLink(const QString &link);

// A critical message box with the program's name, shown by the GUI thread
// once its event loop gets to it (callable from any thread, also from inside
// a write that failed); without a GUI application, a warning on stderr.
void ShowErrorLater(const QString &message);

// Seams for OpenLink: how a program is started (answers whether it started)
// and how the message is shown. Empty restores the defaults.
void SetLinkLauncher(std::function<bool(const QString &program, const QStringList &args)> launcher);
void SetLinkMessage(std::function<void(const QString &message)> show);

} // namespace foundation
