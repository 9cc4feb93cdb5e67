/*
 * Binds four functions of an outside file-type identification library at run time and forwards
 * calls to them. The constructor only works out the path; IsAvailable does the loading once, and
 * each forwarding call goes through it first, so callers need no separate load step. Its outcome
 * stays in the handle and error text that later calls consult.
 */
#include "conversion/TridLibrary.h"

#include "foundation/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstring>
#include <dlfcn.h>

namespace conversion {
namespace {
Q_LOGGING_CATEGORY(lcTrid, "tolvreth.conversion.trid", QtWarningMsg)
} // namespace

// A name containing a slash is kept as given. With folder /opt/x, the bare name lib.so becomes
// /opt/x/lib.so; an empty folder means the program's own.
TridLibrary::TridLibrary(const QString &libraryName, const QString &programFolder)
{
    if (libraryName.contains(QLatin1Char('/'))) {
        m_path = libraryName;
    } else {
        QString folder = programFolder;
        if (folder.isEmpty())
            folder = foundation::ExcludeTrailingSlash(foundation::GetAppPath());
        m_path = folder + QLatin1Char('/') + libraryName;
    }
}

TridLibrary::~TridLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

bool TridLibrary::IsAvailable()
{
    // The first outcome is final, so a failed load is not retried. A library lacking functions
    // stays open in m_handle, and only the error text marks it unusable.
    if (m_tried)
        return m_handle && m_error.isEmpty();
    m_tried = true;
    // Only an existing file is handed to dlopen: a bare name would make it
    // search the system's folders for a library we never shipped.
    if (!QFileInfo(m_path).isFile()) {
        m_error = QStringLiteral("File-type identification library not found: ") + m_path;
        qCInfo(lcTrid) << m_error;
        return false;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of during a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded afterwards.
    m_handle = dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = QStringLiteral("File-type identification library not loadable: ") + QString::fromLocal8Bit(dlerror());
        qCInfo(lcTrid) << m_error;
        return false;
    }
    QStringList missing;
    // Misses are collected, not returned at once, so the message names every absent function.
    auto bind = [&](auto &entry, const char *name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(m_handle, name));
        if (!entry)
            missing << QLatin1String(name);
    };
    bind(TrID_LoadDefsPack, "TrID_LoadDefsPack");
    bind(TrID_SubmitFileA, "TrID_SubmitFileA");
    bind(TrID_Analyze, "TrID_Analyze");
    bind(TrID_GetInfo, "TrID_GetInfo");
    if (!missing.isEmpty()) {
        m_error = QStringLiteral("File-type identification library lacks: ") + missing.join(QStringLiteral(", "));
        qCInfo(lcTrid) << m_error;
        return false;
    }
    return true;
}

int TridLibrary::LoadDefsPack(const QString &folder)
{
    if (!IsAvailable())
        return 0;
    return TrID_LoadDefsPack(QFile::encodeName(folder).constData());
}

int TridLibrary::SubmitFile(const QString &path)
{
    if (!IsAvailable())
        return -1;
    return TrID_SubmitFileA(QFile::encodeName(path).constData());
}

int TridLibrary::Analyze()
{
    if (!IsAvailable())
        return -1;
    return TrID_Analyze();
}

int TridLibrary::GetInfo(int kind, int index, QString &text)
{
    // Cleared before the check so that a missing library cannot leave the caller's old text
    // standing.
    text.clear();
    if (!IsAvailable())
        return -1;
    char buffer[infoBufferSize] = {};
    const int answer = TrID_GetInfo(kind, index, buffer);
    // The library promises a terminated string; do not read past the buffer if it breaks that.
    text = QString::fromLocal8Bit(buffer, qsizetype(strnlen(buffer, sizeof buffer)));
    return answer;
}

} // namespace conversion
