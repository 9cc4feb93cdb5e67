/*
 * Stores interpreter programs and libraries as packed, enciphered resources and unpacks them on
 * demand, to be run or loaded. A package is a manifest plus one resource per file; WritePackage
 * produces them, and unpackPackage goes the other way, checking paths and digests before it
 * writes. LoadApp, ResolveProgram and LoadLibrary lead to loadAppLocked, which unpacks a package
 * once into a private temporary folder and remembers the outcome. The shared BoxedState has one
 * mutex: public methods take it before touching the state, helpers ending in Locked expect it
 * held. Shutdown removes the folder and forgets the outcomes.
 */
#include "interpreters/InterpreterPackages.h"

#include "foundation/FileUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace interpreters {
namespace {

Q_LOGGING_CATEGORY(lcPackages, "tolvreth.interpreters.packages", QtWarningMsg)

// Layout of an enciphered resource: magic, salt, nonce, cipher text, tag.
constexpr char aesMagic[] = "TVA1";
// The magic counts 4 bytes, without the terminating zero of the array. Together the parts add 4 +
// 16 + 12 + 16 = 48 bytes to the packed data.
constexpr int magicSize = 4, saltSize = 16, nonceSize = 12, tagSize = 16;
constexpr int pbkdf2Rounds = 100000;
constexpr int defaultRunLimitMs = 120000;
const char *const packageFileName = "tolvreth-packages.rcc";

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Process-wide state of the package layer, guarded by lock.
struct BoxedState {
    // Not recursive: code that holds it must not call a method that takes it. That is why
    // ThreadExec resolves the program before it locks.
    std::mutex lock;
    QByteArray pass = BoxedApp::DefaultPassPhrase();
    QString resourceRoot = BoxedApp::DefaultResourceRoot();
    QString programFolder;
    int defaultTimeOut = defaultRunLimitMs;
    bool packageFileTried = false;
    // Empty until the first package needs a folder, and again after Shutdown.
    QString virtualFolder;
    // Upper-case package name -> empty when exposed, else the error it raised.
    QHash<QString, QString> exposed;
};

BoxedState &state()
{
    static BoxedState s;
    return s;
}

QString programFolderLocked(BoxedState &s)
{
    // A folder set by the caller wins. The default is worked out afresh on each call and not
    // stored, so an empty value keeps meaning "use the application's folder".
    if (!s.programFolder.isEmpty())
        return s.programFolder;
    return foundation::ExcludeTrailingSlash(foundation::GetAppPath());
}

// Creates each missing folder of Relative below Root; an existing part must
// be a real folder, never a symbolic link.
void makeFolders(const QString &root, const QStringList &parts)
{
    QString path = root;
    // Works from the top down: parts "a" and "b" give Root/a, then Root/a/b. Root itself is not
    // created here, so it must exist already.
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        // An existing name passes at this point; the lstat below decides whether it really is a
        // folder. lstat does not follow a link, so a link to a folder is refused as well.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw BoxedAppError(QStringLiteral("Can not create folder ") + path + QStringLiteral(": ") + errnoText());
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw BoxedAppError(QStringLiteral("Not a folder: ") + path);
        ::chmod(native.constData(), 0700); // an earlier package left it sealed
    }
}

// Gives Root and every folder below it Mode (links are not followed): 0700
// while a package unpacks into it, 0500 afterwards, so that nothing run from
// there can replace an unpacked program.
void setFolderModes(const QString &root, mode_t mode)
{
    namespace fs = std::filesystem;
    // Collects errors in place of exceptions. Changing modes is best effort: a failure here is not
    // reported, and shows up later when a file cannot be created.
    std::error_code ec;
    const fs::path top(QFile::encodeName(root).toStdString());
    // symlink_status looks at the name itself, so a missing root or one that is a link is left
    // alone.
    if (!fs::is_directory(fs::symlink_status(top, ec)))
        return;
    // Opened up from the top down, sealed from the bottom up.
    std::vector<fs::path> folders{top};
    // The owner's write bit tells the two uses apart: 0700 contains it and means opening, 0500
    // lacks it and means sealing.
    if (mode & S_IWUSR)
        fs::permissions(top, fs::perms(mode), ec);
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // When opening, the mode is set before the iterator advances into the folder, so its
        // contents are listed with the new rights. Links are left out because a mode change would
        // act on their target.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            folders.push_back(it->path());
            if (mode & S_IWUSR)
                fs::permissions(it->path(), fs::perms(mode), ec);
        }
    }
    if (!(mode & S_IWUSR))
        for (auto f = folders.rbegin(); f != folders.rend(); ++f)
            fs::permissions(*f, fs::perms(mode), ec);
}

void writeNewFile(const QString &root, const QString &relative, const QByteArray &content, bool executable)
{
    QStringList parts = relative.split(QLatin1Char('/'));
    // The last part is the file name, the rest are folders: "bin/gs" makes "bin", while plain "gs"
    // makes none.
    parts.removeLast();
    makeFolders(root, parts);
    const QString path = root + QLatin1Char('/') + relative;
    // Read-only: an unpacked program is never rewritten in place.
    const mode_t mode = executable ? 0555 : 0444;
    // O_EXCL and O_NOFOLLOW: never write through a link or over a file that is already there.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // An existing file fails here because of O_EXCL. Two packages that share a path therefore
    // cannot both be unpacked into the same folder.
    if (fd < 0)
        throw BoxedAppError(QStringLiteral("Can not create ") + path + QStringLiteral(": ") + errnoText());
    qsizetype done = 0;
    // write may take fewer bytes than offered, so the loop continues from the count done so far.
    // An empty file skips it and is still created.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too; going round again without progress could loop forever.
        if (n <= 0) {
            // Fetched before the close, which may overwrite errno.
            const QString why = errnoText();
            ::close(fd);
            throw BoxedAppError(QStringLiteral("Can not write ") + path + QStringLiteral(": ") + why);
        }
        done += n;
    }
    ::fchmod(fd, mode);  // exact mode, whatever the umask
    // Some file systems report a failed write only on close, so its result counts as part of
    // writing.
    if (::close(fd) != 0)
        throw BoxedAppError(QStringLiteral("Can not write ") + path + QStringLiteral(": ") + errnoText());
}

// Collects the "file" elements that are direct children of the first "app" element, wherever that
// sits in the document. Their order is kept and their values are not checked here; unpackPackage
// does that before it uses them.
std::vector<PackageEntry> readManifest(const QString &appName, const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    std::vector<PackageEntry> entries;
    bool foundApp = false;
    // With "app" as the root, appDepth becomes 1 and a "file" at depth 2 is taken, while one
    // nested deeper at 3 is passed over.
    int appDepth = -1, depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (!foundApp && reader.name() == QLatin1String("app")) {
                foundApp = true;
                appDepth = depth;
            } else if (foundApp && depth == appDepth + 1 && reader.name() == QLatin1String("file")) {
                // A missing attribute reads as an empty string. The digest is lowered because it
                // is later compared with toHex(), which yields lower case; exec counts only when
                // it is exactly "1".
                const QXmlStreamAttributes a = reader.attributes();
                entries.push_back({a.value(QLatin1String("path")).toString(), a.value(QLatin1String("guid")).toString(),
                                   a.value(QLatin1String("sha256")).toLatin1().toLower(),
                                   a.value(QLatin1String("exec")) == QLatin1String("1")});
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The depth is lowered after this test, so at the closing tag of "app" it still equals
            // appDepth and reading ends there.
            if (foundApp && depth == appDepth)
                break;
            --depth;
        }
    }
    if (reader.hasError() && !foundApp)
        throw BoxedAppError(QStringLiteral("Damaged manifest of ") + appName + QStringLiteral(": ") + reader.errorString());
    if (!foundApp)
        throw RoutineException(QStringLiteral("Can not find routine ") + appName);
    return entries;
}

// Unpacks every file of AppName below Folder; each digest is checked before
// the file is written. On an error the files written so far are removed.
void unpackPackage(BoxedState &s, const QString &appName, const QString &folder)
{
    // One compressor serves the whole package because it keeps the last derived key. Resources
    // that share a salt, as WritePackage makes them, cost one derivation: a manifest and 20 files
    // need 1, not 21.
    BoxedAppCompressor compressor;
    auto read = [&](const QString &name) {
        QFile file(s.resourceRoot + name);
        if (!file.open(QIODevice::ReadOnly))
            throw BoxedAppError(QStringLiteral("Resource not found: ") + name);
        return compressor.Decompress(file.readAll(), s.pass);
    };
    const std::vector<PackageEntry> entries = readManifest(appName, read(appName.toUpper() + QStringLiteral(".DATA")));
    // All entries are checked before the first file is written, so a refused manifest leaves
    // nothing behind.
    for (const PackageEntry &e : entries) {
        if (!IsSafePackagePath(e.path))
            throw BoxedAppError(QStringLiteral("Package ") + appName + QStringLiteral(" refused: unsafe path \"") + e.path
                                + QLatin1Char('"'));
        // The guid is used as a resource name directly below the root, hence no slash. A SHA-256
        // digest has 32 bytes, which makes 64 hex digits.
        if (e.guid.isEmpty() || e.guid.contains(QLatin1Char('/')) || e.sha256.size() != 64)
            throw BoxedAppError(QStringLiteral("Package ") + appName + QStringLiteral(" refused: incomplete entry for ")
                                + e.path);
    }
    QStringList written;
    try {
        for (const PackageEntry &e : entries) {
            const QByteArray content = read(e.guid);
            // The digest covers the plain content, after deciphering and unpacking, just as
            // WritePackageContent computed it.
            if (QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() != e.sha256)
                throw BoxedAppError(QStringLiteral("Package ") + appName + QStringLiteral(" refused: digest mismatch for ")
                                    + e.path);
            writeNewFile(folder, e.path, content, e.executable);
            // Noted only after the write succeeded, so the clean-up does not delete a file that
            // was there before and made writeNewFile fail.
            written << folder + QLatin1Char('/') + e.path;
        }
    } catch (...) {
        for (const QString &path : written)
            QFile::remove(path);
        throw;
    }
}

QString virtualFolderLocked(BoxedState &s)
{
    // The folder is created once and shared by all packages until Shutdown clears the name.
    if (!s.virtualFolder.isEmpty())
        return s.virtualFolder;
    QString base;
    try {
        base = foundation::GetTempFolder();
    } catch (const std::runtime_error &e) {
        // Converted because loadAppLocked records failures by catching the package layer's own
        // exception types.
        throw BoxedAppError(QString::fromStdString(e.what()));
    }
    // The name is appended as it is, so the base has to end in a slash. mkdtemp replaces the six X
    // in this buffer and creates the folder with mode 0700.
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("packages-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw BoxedAppError(QStringLiteral("Can not create the package folder: ") + errnoText());
    s.virtualFolder = QFile::decodeName(pattern);
    return s.virtualFolder;
}

// The build's package file is registered on first need, when the packages
// are read from where it puts them.
void registerPackageFileLocked(BoxedState &s)
{
    // With another resource root the flag stays unset, so going back to the default root later
    // still registers the file.
    if (s.packageFileTried || s.resourceRoot != BoxedApp::DefaultResourceRoot())
        return;
    // Set before the file is looked for: if it is missing, it is not searched for again.
    s.packageFileTried = true;
    const QString rcc = programFolderLocked(s) + QLatin1Char('/') + QLatin1String(packageFileName);
    if (QFileInfo::exists(rcc))
        QResource::registerResource(rcc);
}

QString manifestName(const QString &appName)
{
    // Package names ignore case: "gs" and "GS" both give "GS.DATA". The keys of the exposed table
    // are in upper case for the same reason.
    return appName.toUpper() + QStringLiteral(".DATA");
}

// Whether package AppName is exposed already or is among the resources.
bool packageAvailableLocked(BoxedState &s, const QString &appName)
{
    const auto known = s.exposed.constFind(appName.toUpper());
    // A recorded failure does not answer here. It falls through to the resource check, and if the
    // manifest exists, loadAppLocked then raises the stored error.
    if (known != s.exposed.constEnd() && known->isEmpty())
        return true;
    registerPackageFileLocked(s);
    return QFile::exists(s.resourceRoot + manifestName(appName));
}

// Makes a package's files available below the virtual folder. The first call does the work; later
// ones return at once or repeat the recorded error, until Shutdown empties the table.
void loadAppLocked(BoxedState &s, const QString &appName)
{
    const QString key = appName.toUpper();
    const auto known = s.exposed.constFind(key);
    if (known != s.exposed.constEnd()) {
        if (!known->isEmpty())
            throw BoxedAppError(*known);
        return;
    }
    // Recorded before unpacking: a package that failed is not tried again.
    s.exposed.insert(key, QString());
    try {
        registerPackageFileLocked(s);
        // No folder is made for a package that is not there.
        const QString manifest = manifestName(appName);
        if (!QFile::exists(s.resourceRoot + manifest))
            throw BoxedAppError(QStringLiteral("Resource not found: ") + manifest);
        const QString folder = virtualFolderLocked(s);
        // An earlier package left the folder sealed at 0500, where no new file could be created.
        setFolderModes(folder, 0700);
        // Seals in its destructor, so the folder is closed again on success and also when
        // unpacking throws. It runs before the handlers below.
        struct Seal {
            QString folder;
            ~Seal() { setFolderModes(folder, 0500); }
        } seal{folder};
        unpackPackage(s, appName, folder);
    } catch (const RoutineException &e) {
        s.exposed.insert(key, e.message());
        throw;
    } catch (const BoxedAppError &e) {
        qCWarning(lcPackages) << e.what();
        s.exposed.insert(key, e.message());
        throw;
    }
}

// Runs a program to its end and answers its exit code, or -1 if it did not start, crashed or was
// stopped. Completed tells these apart in part: it is false only when the time ran out. A negative
// time-out would wait without limit; ThreadExec passes a positive one.
int runProgram(const QString &program, const QStringList &params, const QString &workingFolder, int timeOut,
               bool &completed)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(params);
    process.setWorkingDirectory(workingFolder);
    // The program reads end of file at once, so one that asks for input does not sit waiting until
    // the time-out.
    process.setStandardInputFile(QProcess::nullDevice());
    // Error output goes to this process's own error stream, while standard output is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    completed = true;
    if (!process.waitForStarted(-1))
        return -1;
    if (!process.waitForFinished(timeOut)) {
        completed = false;
        qCWarning(lcPackages) << "stopped" << program << "after" << timeOut << "ms";
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess object is not destroyed
        // while it still runs.
        process.waitForFinished(-1);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// ---- LZMA ----------------------------------------------------------------

QByteArray LZMAStreamPacker::Pack(const QByteArray &in)
{
    // Room for the worst case, which may exceed the input, so that a single call is enough. The
    // surplus is cut off afterwards.
    QByteArray out(qsizetype(lzma_stream_buffer_bound(size_t(in.size()))), Qt::Uninitialized);
    size_t used = 0;
    const lzma_ret r = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(in.constData()),
                                               size_t(in.size()), reinterpret_cast<uint8_t *>(out.data()), &used,
                                               size_t(out.size()));
    if (r != LZMA_OK)
        throw BoxedAppError(QStringLiteral("LZMA packing failed (%1)").arg(int(r)));
    out.truncate(qsizetype(used));
    return out;
}

QByteArray LZMAStreamPacker::Unpack(const QByteArray &in)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    // The 1 GiB is a limit on the decoder's own memory, not on the size of the unpacked data.
    if (lzma_stream_decoder(&strm, 1024ull * 1024 * 1024, 0) != LZMA_OK)
        throw BoxedAppError(QStringLiteral("LZMA decoder not available"));
    QByteArray out;
    // The unpacked size is not known in advance, so this is a first guess: 1000 bytes of input
    // start with 4096, 10000 with 30000. The loop doubles it whenever it is full.
    out.resize(std::max<qsizetype>(in.size() * 3, 4096));
    strm.next_in = reinterpret_cast<const uint8_t *>(in.constData());
    strm.avail_in = size_t(in.size());
    lzma_ret r = LZMA_OK;
    while (true) {
        if (strm.total_out == uint64_t(out.size()))
            out.resize(out.size() * 2);
        // Set anew on each round, because resize may have moved the buffer; total_out tells how
        // far it is filled.
        strm.next_out = reinterpret_cast<uint8_t *>(out.data()) + strm.total_out;
        strm.avail_out = size_t(out.size()) - size_t(strm.total_out);
        // LZMA_FINISH from the first call on, since all input is already present. Cut-off input
        // then ends in an error code once no progress is possible, and not in an endless loop.
        r = lzma_code(&strm, LZMA_FINISH);
        if (r != LZMA_OK)
            break;
    }
    const uint64_t total = strm.total_out;
    // The total is read before this and the result is tested after it, so the decoder's memory is
    // released on damaged data too.
    lzma_end(&strm);
    if (r != LZMA_STREAM_END)
        throw BoxedAppError(QStringLiteral("LZMA data damaged (%1)").arg(int(r)));
    out.truncate(qsizetype(total));
    return out;
}

// ---- AES ----------------------------------------------------------------

QByteArray AESStreamEncryptor::key(const QByteArray &pass, const QByteArray &salt)
{
    // Deriving a key takes 100000 rounds, so the last one is kept and reused while pass phrase and
    // salt both stay the same.
    if (!m_key.isEmpty() && pass == m_pass && salt == m_salt)
        return m_key;
    // 32 bytes are the 256 bits that AES-256 needs.
    QByteArray k(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), pbkdf2Rounds, EVP_sha256(), int(k.size()),
                          reinterpret_cast<unsigned char *>(k.data())) != 1)
        throw BoxedAppError(QStringLiteral("Key derivation failed"));
    m_pass = pass;
    m_salt = salt;
    m_key = k;
    return k;
}

QByteArray AESStreamEncryptor::Encrypt(const QByteArray &in, const QByteArray &pass)
{
    // The salt changes only with the pass phrase. Resources written by one encryptor therefore
    // share a salt, and a reader can derive their key once.
    if (m_salt.isEmpty() || pass != m_pass) {
        QByteArray salt(saltSize, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), saltSize) != 1)
            throw BoxedAppError(QStringLiteral("No random data for the salt"));
        m_key.clear();
        key(pass, salt);
    }
    // Fresh for each resource: under one key GCM must not use the same nonce twice, and the key
    // here is shared by many resources.
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceSize) != 1)
        throw BoxedAppError(QStringLiteral("No random data for the nonce"));
    QByteArray out = QByteArray(aesMagic, magicSize) + m_salt + nonce;
    // The header is 32 bytes, so 100 bytes of input give 32 + 100 + 16 = 148 in all.
    const qsizetype head = out.size();
    out.resize(head + in.size() + tagSize);
    auto *text = reinterpret_cast<unsigned char *>(out.data()) + head;
    // Frees the context on the way out, whether by return or by exception.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, m = 0;
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), text, &n, reinterpret_cast<const unsigned char *>(in.constData()), int(in.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), text + n, &m) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, text + n + m) != 1)
        throw BoxedAppError(QStringLiteral("Enciphering failed"));
    return out;
}

QByteArray AESStreamEncryptor::Decrypt(const QByteArray &in, const QByteArray &pass)
{
    const qsizetype head = magicSize + saltSize + nonceSize;
    // The shortest valid resource is 48 bytes, header and tag around an empty text. Without this
    // test the text size below could become negative.
    if (in.size() < head + tagSize || !in.startsWith(QByteArray(aesMagic, magicSize)))
        throw BoxedAppError(QStringLiteral("Not an enciphered package resource"));
    // The salt comes from the resource itself, so data enciphered by another encryptor can be read
    // with the same pass phrase.
    const QByteArray k = key(pass, in.mid(magicSize, saltSize));
    const auto *nonce = reinterpret_cast<const unsigned char *>(in.constData()) + magicSize + saltSize;
    // A resource of 148 bytes holds 148 - 32 - 16 = 100 bytes of text.
    const qsizetype textSize = in.size() - head - tagSize;
    // At least one byte, so that an empty text still has a buffer to point to; the final truncate
    // restores the length of 0.
    QByteArray out(std::max<qsizetype>(textSize, 1), Qt::Uninitialized);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // A copy, because the OpenSSL call takes a pointer to writable data. The tag is compared in
    // the final step, so text already deciphered is returned only if that step succeeds.
    QByteArray tag = in.right(tagSize);
    int n = 0, m = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(k.constData()),
                              nonce) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
                             reinterpret_cast<const unsigned char *>(in.constData()) + head, int(textSize)) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n, &m) != 1)
        throw BoxedAppError(QStringLiteral("Package resource damaged or wrong pass phrase"));
    out.truncate(n + m);
    return out;
}

// ---- pipeline ---------------------------------------------------------------

CompressedStream::CompressedStream(std::unique_ptr<StreamPacker> packer, std::unique_ptr<StreamEncryptor> encryptor)
    : m_packer(std::move(packer)), m_encryptor(std::move(encryptor))
{
}

QByteArray CompressedStream::Compress(const QByteArray &in, const QByteArray &pass)
{
    // Packs before enciphering, since cipher text looks random and would not shrink. Either stage
    // may be absent, and the data then passes it unchanged.
    QByteArray data = m_packer ? m_packer->Pack(in) : in;
    return m_encryptor ? m_encryptor->Encrypt(data, pass) : data;
}

QByteArray CompressedStream::Decompress(const QByteArray &in, const QByteArray &pass)
{
    // The reverse order of Compress: decipher first, then unpack.
    QByteArray data = m_encryptor ? m_encryptor->Decrypt(in, pass) : in;
    return m_packer ? m_packer->Unpack(data) : data;
}

BoxedAppCompressor::BoxedAppCompressor()
    : CompressedStream(std::make_unique<LZMAStreamPacker>(), std::make_unique<AESStreamEncryptor>())
{
}

// ---- writing packages -------------------------------------------------------

void WritePackageManifest(const QString &outFolder, const QString &appName, const std::vector<PackageEntry> &entries,
                          const QByteArray &pass, BoxedAppCompressor &compressor)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("app"));
    for (const PackageEntry &e : entries) {
        w.writeStartElement(QStringLiteral("file"));
        w.writeAttribute(QStringLiteral("path"), e.path);
        w.writeAttribute(QStringLiteral("guid"), e.guid);
        w.writeAttribute(QStringLiteral("sha256"), QString::fromLatin1(e.sha256));
        // Left out for other files; readManifest takes a missing attribute as not executable.
        if (e.executable)
            w.writeAttribute(QStringLiteral("exec"), QStringLiteral("1"));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    // The manifest is stored like the contents, packed and enciphered, under the upper-case name
    // that manifestName builds when reading. An existing one is replaced.
    QFile out(outFolder + QLatin1Char('/') + appName.toUpper() + QStringLiteral(".DATA"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(compressor.Compress(xml, pass)) < 0)
        throw BoxedAppError(QStringLiteral("Can not write ") + out.fileName());
}

PackageEntry WritePackageContent(const QString &outFolder, const QString &path, const QByteArray &content,
                                 bool executable, const QByteArray &pass, BoxedAppCompressor &compressor)
{
    // The resource gets a random name, so the real path appears only in the manifest. The digest
    // is taken from the plain content, before packing.
    PackageEntry e{path, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                   QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(), executable};
    QFile out(outFolder + QLatin1Char('/') + e.guid);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(compressor.Compress(content, pass)) < 0)
        throw BoxedAppError(QStringLiteral("Can not write ") + out.fileName());
    return e;
}

// Writes the listed files, and the files below listed folders, as one package. Answers the names
// of the resources made, with the manifest last. Paths are stored relative to the source folder,
// which becomes their layout when unpacked.
QStringList WritePackage(const QString &outFolder, const QString &appName, const QString &sourceFolder,
                         const QStringList &files, const QByteArray &pass)
{
    const QDir source(sourceFolder);
    QStringList relative;
    for (const QString &f : files) {
        const QFileInfo info(source.filePath(f));
        if (info.isDir()) {
            QDirIterator it(info.filePath(), QDir::Files, QDirIterator::Subdirectories);
            QStringList inner;
            while (it.hasNext())
                inner << source.relativeFilePath(it.next());
            // A directory iterator gives no fixed order; sorting makes the order of the manifest
            // repeatable.
            inner.sort();
            relative << inner;
        } else {
            relative << f;
        }
    }
    // Shared by all files and the manifest, so that they get the same salt and the costly key
    // derivation runs once.
    BoxedAppCompressor compressor;
    std::vector<PackageEntry> entries;
    QStringList names;
    for (const QString &r : relative) {
        // The same test as on unpacking, so a path that a reader would refuse is already stopped
        // here.
        if (!IsSafePackagePath(r))
            throw BoxedAppError(QStringLiteral("Unsafe package path: ") + r);
        QFile in(source.filePath(r));
        if (!in.open(QIODevice::ReadOnly))
            throw BoxedAppError(QStringLiteral("Can not read ") + in.fileName());
        entries.push_back(WritePackageContent(outFolder, r, in.readAll(), QFileInfo(in).isExecutable(), pass, compressor));
        names << entries.back().guid;
    }
    // Comes after the contents, because it lists the guid and digest that each of them received.
    WritePackageManifest(outFolder, appName, entries, pass, compressor);
    names << appName.toUpper() + QStringLiteral(".DATA");
    return names;
}

// Accepts only relative paths that stay below the folder they are joined to. "bin/gs" passes;
// "/bin/gs", "../gs", "bin//gs" and "bin/" do not.
bool IsSafePackagePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // The split keeps empty parts, which is how a double or trailing slash is found. Whole
        // parts are compared, so a name such as "..data" is allowed.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// ---- BoxedApp ---------------------------------------------------------------

QByteArray BoxedApp::DefaultPassPhrase()
{
    return QByteArrayLiteral("Quenbry Tolvreth interpreter packages");
}

QString BoxedApp::DefaultResourceRoot()
{
    return QStringLiteral(":/tolvreth-packages/");
}

void BoxedApp::SetPassPhrase(const QByteArray &pass)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Affects packages unpacked from now on. One that was already tried keeps its recorded outcome
    // until Shutdown.
    s.pass = pass;
}

void BoxedApp::SetResourceRoot(const QString &root)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.resourceRoot = root;
}

void BoxedApp::SetProgramFolder(const QString &folder)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.programFolder = folder;
}

void BoxedApp::SetDefaultTimeOut(int milliseconds)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Zero or a negative value brings back the built-in 120000 ms, so the stored limit is positive
    // at all times. ThreadExec relies on that.
    s.defaultTimeOut = milliseconds > 0 ? milliseconds : defaultRunLimitMs;
}

QString BoxedApp::ProgramFolder()
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return programFolderLocked(s);
}

bool BoxedApp::RegisterPackageFile(const QString &rccFile)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const QString file =
        rccFile.isEmpty() ? programFolderLocked(s) + QLatin1Char('/') + QLatin1String(packageFileName) : rccFile;
    // Set even if registering fails, and for another file as well: after this call loadAppLocked
    // no longer registers the default package file by itself.
    s.packageFileTried = true;
    return QFileInfo::exists(file) && QResource::registerResource(file);
}

QString BoxedApp::VirtualFolder()
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return virtualFolderLocked(s);
}

QByteArray BoxedApp::ReadResource(const QString &resName, const QByteArray &pass)
{
    QString root;
    {
        // The lock covers only the copy of the root, so reading and deciphering do not hold up
        // other threads.
        BoxedState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        root = s.resourceRoot;
    }
    QFile file(root + resName);
    if (!file.open(QIODevice::ReadOnly))
        throw BoxedAppError(QStringLiteral("Resource not found: ") + resName);
    BoxedAppCompressor compressor;
    // Uses the caller's pass phrase, not the one in the shared state.
    return compressor.Decompress(file.readAll(), pass);
}

void BoxedApp::LoadApp(const QString &appName, const QString &)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    loadAppLocked(s, appName);
}

// Finds the file to run: the alternative program first, then the program's folder, then its "bin"
// folder, and last the packages. A copy on disk thus wins over a packaged one.
QString BoxedApp::ResolveProgram(const QString &appName, const QString &altApp)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const QString folder = programFolderLocked(s) + QLatin1Char('/');
    QStringList candidates;
    if (!altApp.isEmpty())
        candidates << folder + altApp;
    candidates << folder + appName << folder + QStringLiteral("bin/") + appName;
    for (const QString &c : candidates) {
        if (QFileInfo(c).isFile())
            return c;
    }
    // A program that is neither on disk nor among the packages is named as
    // the caller asked for it. A package that is there but cannot be exposed
    // raises its own error.
    const QString package = QFileInfo(appName).completeBaseName();
    // The name is checked because it is joined to the virtual folder below; one with ".." could
    // point outside it.
    if (!package.isEmpty() && IsSafePackagePath(appName) && packageAvailableLocked(s, package)) {
        loadAppLocked(s, package);
        // The package keeps the layout of the program's folder: the program
        // sits at its top or in its "bin" folder.
        const QString exposed = virtualFolderLocked(s) + QLatin1Char('/');
        for (const QString &c : {exposed + appName, exposed + QStringLiteral("bin/") + appName}) {
            if (QFileInfo(c).isFile())
                return c;
        }
    }
    throw BoxedAppError(QStringLiteral("TBoxedApp.Execute ") + appName + QStringLiteral(" not found"));
}

QString BoxedApp::ResolveInterpreter(const QString &appName)
{
    try {
        return ResolveProgram(appName);
    } catch (const BoxedAppError &) {
        // Only "gs" may come from the system's search path; for another name the error goes on to
        // the caller. The fallback also applies when a "gs" package exists but could not be
        // exposed.
        if (appName == QLatin1String("gs")) {
            const QString system = QStandardPaths::findExecutable(appName);
            if (!system.isEmpty())
                return system;
        }
        throw;
    }
}

int BoxedApp::Execute(const QString &appName, const QStringList &params, int timeOut, int, const QString &,
                      const QString &altApp)
{
    bool completed = true;
    // Drops the completed flag, so a caller of Execute sees -1 for a time-out as well as for a
    // failed start; ThreadExec tells them apart.
    return ThreadExec(appName, params, altApp, timeOut, completed);
}

int BoxedApp::ThreadExec(const QString &appName, const QStringList &params, const QString &altApp, int timeOut,
                         bool &taskCompleted)
{
    // Takes the lock itself, so it has to come before the block that locks below.
    const QString program = ResolveProgram(appName, altApp);
    int limit = timeOut;
    QString workingFolder;
    {
        BoxedState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (limit <= 0)
            limit = s.defaultTimeOut;
        workingFolder = programFolderLocked(s);
    }
    // Called without the lock; otherwise a long run would block all other package calls.
    return runProgram(program, params, workingFolder, limit, taskCompleted);
}

void *BoxedApp::LoadLibrary(const QString &dllName, const QString &resID)
{
    QString path;
    {
        BoxedState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Without a resource id the package is named after the library, less its last extension:
        // "libgs.so.10" gives "libgs.so".
        const QString package = resID.isEmpty() ? QFileInfo(dllName).completeBaseName() : resID;
        try {
            loadAppLocked(s, package);
            path = virtualFolderLocked(s) + QLatin1Char('/') + dllName;
        } catch (const BoxedAppError &e) {
            qCWarning(lcPackages) << e.what();
            return nullptr;
        }
    }
    // The path is tested before dlopen so that a library absent from the package gives null and is
    // not tried.
    if (!IsSafePackagePath(dllName) || !QFileInfo(path).isFile())
        return nullptr;
    // The caller owns the handle. It can be given to GsAttachLibrary, whose later unload closes
    // it.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

void BoxedApp::Extract(const QString &appName, const QString &folder)
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Unpacks into the caller's folder, which must exist, and records nothing. A second run into
    // the same folder fails on the first file already there, and the folders are not sealed.
    unpackPackage(s, appName, folder);
}

void BoxedApp::Shutdown()
{
    BoxedState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.virtualFolder.isEmpty()) {
        // Entries cannot be removed from a folder sealed at 0500, so the tree is opened first.
        setFolderModes(s.virtualFolder, 0700);
        QDir(s.virtualFolder).removeRecursively();
    }
    s.virtualFolder.clear();
    // With the table empty, a later LoadApp unpacks again into a new folder. Paths handed out
    // earlier are no longer valid.
    s.exposed.clear();
}

} // namespace interpreters
