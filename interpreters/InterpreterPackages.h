#pragma once
// Interpreter programs carried as packages among the program's resources, and
// the layer that exposes them as files of this process.
//
// A package is a manifest resource "<NAME>.DATA" (XML: <app> with one <file>
// per file: path, guid, sha256, exec) plus one content resource per file,
// named by its guid. Every resource is LZMA-packed, then AES-256-GCM
// enciphered with a key derived from the package pass phrase (a setting).
//
// Exposed files are unpacked at most once per process into a private folder
// (mode 0700) and every file's SHA-256 is checked before it is written, so
// nothing from a damaged package can run. Manifest paths never leave that
// folder.
//
// Threading: every BoxedApp operation may be called from any thread; package
// unpacking runs under one process-wide lock.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

namespace interpreters {

// A resource, cipher, digest or manifest error of a package.
class BoxedAppError : public std::runtime_error {
public:
    explicit BoxedAppError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
// A manifest without its "app" element.
class RoutineException : public BoxedAppError {
public:
    using BoxedAppError::BoxedAppError;
};

class StreamPacker {
public:
    virtual ~StreamPacker() = default;
    virtual QByteArray Pack(const QByteArray &in) = 0;
    virtual QByteArray Unpack(const QByteArray &in) = 0;
};

// LZMA (.xz container, so the data carries its own check) over the whole input.
class LZMAStreamPacker : public StreamPacker {
public:
    QByteArray Pack(const QByteArray &in) override;
    QByteArray Unpack(const QByteArray &in) override;
};

class StreamEncryptor {
public:
    virtual ~StreamEncryptor() = default;
    virtual QByteArray Encrypt(const QByteArray &in, const QByteArray &pass) = 0;
    virtual QByteArray Decrypt(const QByteArray &in, const QByteArray &pass) = 0;
};

// AES-256-GCM; the key is PBKDF2-HMAC-SHA256 of the pass phrase with a
// random salt stored in front of the data. One salt per encryptor object, so
// a package costs one key derivation.
class AESStreamEncryptor : public StreamEncryptor {
public:
    QByteArray Encrypt(const QByteArray &in, const QByteArray &pass) override;
    QByteArray Decrypt(const QByteArray &in, const QByteArray &pass) override;

private:
    QByteArray key(const QByteArray &pass, const QByteArray &salt);
    QByteArray m_pass, m_salt, m_key;
};

// Owns an optional packer and an optional encryptor. Compress: pack, then
// encrypt; Decompress: decrypt, then unpack. A missing stage is skipped.
class CompressedStream {
public:
    CompressedStream(std::unique_ptr<StreamPacker> packer, std::unique_ptr<StreamEncryptor> encryptor);
    virtual ~CompressedStream() = default;
    QByteArray Compress(const QByteArray &in, const QByteArray &pass);
    QByteArray Decompress(const QByteArray &in, const QByteArray &pass);

private:
    std::unique_ptr<StreamPacker> m_packer;
    std::unique_ptr<StreamEncryptor> m_encryptor;
};

// The pipeline of the packages: LZMA and AES.
class BoxedAppCompressor : public CompressedStream {
public:
    BoxedAppCompressor();
};

// One file of a package as its manifest lists it.
struct PackageEntry {
    QString path;        // relative to the folder the package is exposed in
    QString guid;        // name of the content resource
    QByteArray sha256;   // hex digest of the content
    bool executable = false;
};

// Writing packages (the packer tool and tests).
// Writes "<AppName upper>.DATA" for Entries into OutFolder.
void WritePackageManifest(const QString &outFolder, const QString &appName,
                          const std::vector<PackageEntry> &entries, const QByteArray &pass,
                          BoxedAppCompressor &compressor);
// Writes one content resource; answers its entry (new guid, digest).
PackageEntry WritePackageContent(const QString &outFolder, const QString &path, const QByteArray &content,
                                 bool executable, const QByteArray &pass, BoxedAppCompressor &compressor);
// Packs Files (relative to SourceFolder; folders are taken whole) as package
// AppName into OutFolder; answers the names of the resources written.
QStringList WritePackage(const QString &outFolder, const QString &appName, const QString &sourceFolder,
                         const QStringList &files, const QByteArray &pass);

// True when a manifest path stays inside the folder it is joined to.
bool IsSafePackagePath(const QString &path);

class BoxedApp {
public:
    // The pass phrase the packer uses unless the build sets another.
    static QByteArray DefaultPassPhrase();
    // Settings, fed at start-up: the pass phrase of the packages, where the
    // package resources are read from (a Qt resource prefix or a folder, with
    // a trailing "/"), the program's folder, and the run limit of Execute.
    static void SetPassPhrase(const QByteArray &pass);
    static void SetResourceRoot(const QString &root);
    static void SetProgramFolder(const QString &folder);
    static void SetDefaultTimeOut(int milliseconds);
    static QString ProgramFolder();
    // The resource root that the build's package file provides.
    static QString DefaultResourceRoot();
    // Registers the build's external resource file (default: the program's
    // folder + "/tolvreth-packages.rcc"). False when it is missing.
    static bool RegisterPackageFile(const QString &rccFile = QString());
    // The private folder of this process that exposed packages unpack into.
    static QString VirtualFolder();

    // Reads and deciphers resource ResName.
    static QByteArray ReadResource(const QString &resName, const QByteArray &pass);
    // Exposes package AppName once per process. A package that failed raises
    // its error again on every later call and is not unpacked again.
    static void LoadApp(const QString &appName, const QString &logFolder = QString());
    // Where AppName runs from: the program's folder + AltApp, the program's
    // folder + AppName, its "bin" folder + AppName, else the package's exposed
    // file, at the top of the package or in its "bin" folder. Raises
    // "TBoxedApp.Execute <AppName> not found" when none exists and there is
    // no such package; a package that cannot be exposed raises its error.
    static QString ResolveProgram(const QString &appName, const QString &altApp = QString());
    // ResolveProgram, but "gs" (a dependency of the system, never packed)
    // falls back to the one on the PATH.
    static QString ResolveInterpreter(const QString &appName);
    // Runs the program with Params (an argument vector, no shell) and the
    // program's folder as its working folder; answers its exit code, or -1
    // when it could not start, crashed or ran past TimeOut (<= 0: the default
    // limit) and was killed. nCmdShow is ignored.
    static int Execute(const QString &appName, const QStringList &params, int timeOut = 0, int nCmdShow = 10,
                       const QString &logFolder = QString(), const QString &altApp = QString());
    // Execute with a completion flag: false when the run was stopped at TimeOut.
    static int ThreadExec(const QString &appName, const QStringList &params, const QString &altApp, int timeOut,
                          bool &taskCompleted);
    // Exposes package ResID (empty: DllName without its extension), then loads
    // DllName from there; answers the dlopen handle or null.
    static void *LoadLibrary(const QString &dllName, const QString &resID = QString());
    // Writes every file of AppName below Folder, without the once rule.
    static void Extract(const QString &appName, const QString &folder);
    // Removes the exposed files; done once at shutdown.
    static void Shutdown();
};

} // namespace interpreters
