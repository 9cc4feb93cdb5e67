#pragma once
// What the thumbnail engine needs from the application: the cache database,
// the table of the current thumbnail height and the lock of the connection.
#include <QString>

#include <mutex>

namespace foundation {
class TxSQLiteDatabase;
}

namespace files {
class TFileFilter;
}

namespace thumbnails {


class IImageTable {
public:
    virtual ~IImageTable() = default;

    // Name of the table of the height last given to CreateTable.
    virtual QString GetImageTable() = 0;
    // Creates, when missing, the table of thumbnails ThumbSize pixels high
    // and makes it the current table.
    virtual void CreateTable(int ThumbSize) = 0;
    // The application's file filter; the engine does not ask for it.
    virtual files::TFileFilter *FileFilter() = 0;
    virtual foundation::TxSQLiteDatabase *DB() = 0;

    // The one lock of the connection DB(), shared by every engine over it:
    // every statement, and the row id read after an insert, runs under it.
    virtual std::mutex &ConnectionLock() = 0;
    // Counts how often the database was set aside and made anew; statements
    // prepared under an older count belong to a closed connection.
    virtual int Generation() = 0;
    // Under ConnectionLock(): the database file was found damaged while in
    // use; set it aside and start an empty one.
    virtual void RecoverDamagedLocked() = 0;
};

} // namespace thumbnails
