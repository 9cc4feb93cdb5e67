#pragma once
// The visual styles stored among the resources. A style is a palette
// (":/styles/<name>.palette") and a style sheet (":/styles/<name>.qss") over
// Qt's Fusion widgets; the program selects "Carbon", its own dark look.
//
// Main thread, with a QApplication.
#include <QString>

namespace widgets {

inline const QString kCarbonStyle = QStringLiteral("Carbon");

// Gives the whole application the style. Answers false, with the reason in
// *error, when the style is not among the resources (or there is no GUI
// application); the look then stays as it was.
bool SelectVisualStyle(const QString &name, QString *error = nullptr);
// The selected style's name; empty while none is.
QString ActiveVisualStyle();

} // namespace widgets
