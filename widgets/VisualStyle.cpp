/*
 * Switches the whole application to a named style held as two resources, a style sheet and a
 * palette. SelectVisualStyle opens both before it changes anything, then parses the palette text
 * and applies Fusion, the palette and the sheet in that order. The name is stored in gActive last,
 * so ActiveVisualStyle reports only a style that was applied.
 */
#include "widgets/VisualStyle.h"

#include "foundation/Languages.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

// The styles live in the widgets library's own resource file; a static library
// keeps it only when asked for it by name.
static void initStyleResources()
{
    // The macro declares an external function, so it has to be used outside a namespace; that is
    // why this helper stands above the namespace.
    Q_INIT_RESOURCE(styles);
}

namespace widgets {

Q_LOGGING_CATEGORY(lcVisualStyle, "tolvreth.visualstyle", QtWarningMsg)

namespace {

QString gActive;

// Lines "Role=#rrggbb" for every colour group, "Disabled.Role=#rrggbb" for
// one group; "#" starts a comment line.
QPalette parsePalette(const QByteArray &text, const QString &source)
{
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
    QPalette palette;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        QByteArray key = line.left(eq).trimmed();
        const QColor color(QString::fromLatin1(line.mid(eq + 1).trimmed()));
        // A line without "=" has eq at -1 and one without a key has it at 0; both end in the
        // warning below.
        bool known = eq > 0 && color.isValid();
        int group = -1;
        if (const qsizetype dot = key.indexOf('.'); dot >= 0) {
            bool ok = false;
            group = groups.keyToValue(key.left(dot).constData(), &ok);
            known = known && ok;
            key = key.mid(dot + 1);
        }
        bool ok = false;
        const int role = roles.keyToValue(key.constData(), &ok);
        if (!known || !ok) {
            qCWarning(lcVisualStyle) << "Ignoring the line" << line << "of" << source;
            continue;
        }
        // Lines apply in file order and a plain role sets every group, so "Disabled.Text" must
        // come after "Text" or it is overwritten.
        if (group < 0)
            palette.setColor(QPalette::ColorRole(role), color);
        else
            palette.setColor(QPalette::ColorGroup(group), QPalette::ColorRole(role), color);
    }
    return palette;
}

} // namespace

bool SelectVisualStyle(const QString &name, QString *error)
{
    initStyleResources();
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return fail(QStringLiteral("No GUI application to give a visual style"));
    QFile sheet(QStringLiteral(":/styles/%1.qss").arg(name));
    QFile colors(QStringLiteral(":/styles/%1.palette").arg(name));
    if (!sheet.open(QIODevice::ReadOnly) || !colors.open(QIODevice::ReadOnly))
        return fail(foundation::Translate("The visual style \"%1\" is not among the program's resources.").arg(name));

    const QPalette palette = parsePalette(colors.readAll(), colors.fileName());
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Has to follow setStyle, because changing the style can put the palette back to default
    // colours.
    QApplication::setPalette(palette);
    app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    gActive = name;
    return true;
}

QString ActiveVisualStyle()
{
    return gActive;
}

} // namespace widgets
