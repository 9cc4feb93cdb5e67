#pragma once
// A shared library opened on its first use instead of at program start.
//
// The mail (libcurl), archive (libarchive), spreadsheet (libxlsxwriter),
// TIFF and GIF libraries bring some thirty more libraries with them; neither
// a file view nor the browser needs any of them, and loading them all costs
// every start about 10 ms. The program does not link them: LazyLibrary.cpp defines their
// entry points that the program uses, each of which opens its library once
// (by its soname, as the build found it) and calls the real function.
//
// A library that cannot be opened, or lacks a function, throws
// std::runtime_error from the first call that needs it, saying which.
//
// Threading: any thread; the library is opened once.
#include <mutex>
#include <string>

namespace foundation {

class TLazyLibrary
{
public:
    explicit TLazyLibrary(const char *SoName) : FSoName(SoName) {}
    TLazyLibrary(const TLazyLibrary &) = delete;
    TLazyLibrary &operator=(const TLazyLibrary &) = delete;

    // The address of Name in the library, opening it first if need be;
    // throws std::runtime_error when either is missing.
    void *Symbol(const char *Name);
    // Whether the library was opened (by a call, or by this process before).
    bool IsLoaded() const;
    const char *SoName() const { return FSoName; }

    // The libraries of the program.
    static TLazyLibrary &Curl();
    static TLazyLibrary &Archive();
    static TLazyLibrary &XlsxWriter();
    static TLazyLibrary &Tiff();
    static TLazyLibrary &Gif();

private:
    const char *FSoName;
    std::once_flag FOnce;
    void *FHandle = nullptr;
    std::string FError;
};

} // namespace foundation
