/*
 * Defines functions under the names of the curl, libarchive, libxlsxwriter, libtiff and giflib
 * interfaces and forwards them to the real libraries, which are opened only when first needed. A
 * call enters the wrapper of that name, whose static pointer is filled through the library's
 * TLazyLibrary object; that object opens the shared library once and looks the symbol up. Later
 * calls go straight through the stored pointer. If the library or the symbol is missing, the
 * wrapper throws std::runtime_error, so callers must expect that besides the library's own error
 * codes. The stored pointers are valid only while the library stays open.
 */
#include "foundation/LazyLibrary.h"

// The real declarations, which the definitions below must match; curl's
// type-checking macros would stand in for the function's own name.
#define CURL_DISABLE_TYPECHECK
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <gif_lib.h>
#include <tiffio.h>
#include <xlsxwriter.h>

#include <cstdarg>
#include <dlfcn.h>
#include <stdexcept>

namespace foundation {

// Returns a usable address or throws, so the wrappers call the result without a null test. When it
// throws inside a wrapper, the wrapper's static pointer stays uninitialised, and the next call of
// that wrapper comes here again instead of using a bad pointer.
void *TLazyLibrary::Symbol(const char *Name)
{
    // Several threads may make their first call at once: one opens the library while the others
    // wait, and all of them then see the finished FHandle and FError. A failed open is recorded
    // rather than thrown from the lambda, because call_once would treat an exception as "not done"
    // and run it again. The failure is therefore final for this object, even if the library is
    // installed later while the program runs.
    std::call_once(FOnce, [this] {
        // RTLD_NOW resolves the library's own references here, so an unmet dependency shows up as
        // a load error and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of
        // the lookups of libraries loaded afterwards.
        FHandle = ::dlopen(FSoName, RTLD_NOW | RTLD_LOCAL);
        if (!FHandle) {
            // dlerror reports the latest failure and clears it, so it has to be read before any
            // other dl call. It may return null, which must not reach the string concatenation.
            const char *why = ::dlerror();
            FError = std::string(FSoName) + " cannot be loaded: " + (why ? why : "unknown error");
        }
    });
    // Stands outside the call_once so that later callers also get the stored message, not just the
    // one whose call tried to open the library.
    if (!FHandle)
        throw std::runtime_error(FError);
    // The search is tied to this handle, that is, to the library and its dependencies. A search
    // through the whole program could find the wrapper of the same name defined below, which would
    // then call itself.
    void *address = ::dlsym(FHandle, Name);
    if (!address)
        throw std::runtime_error(std::string(FSoName) + " has no " + Name);
    return address;
}

// Asks the loader and not FHandle, so it leaves FOnce alone and does not cause a load. The answer
// is true as well when something else in the process brought the library in, and false again after
// a failed open.
bool TLazyLibrary::IsLoaded() const
{
    // With RTLD_NOLOAD a library that is not yet resident gives null instead of being loaded.
    void *h = ::dlopen(FSoName, RTLD_LAZY | RTLD_NOLOAD);
    // A successful dlopen raises the reference count even with RTLD_NOLOAD; giving it back keeps
    // this query from pinning the library in memory. The reference held by FHandle is separate and
    // is not affected.
    if (h)
        ::dlclose(h);
    return h != nullptr;
}

// The object is made on the first call, so a wrapper also works when it is used during the
// construction of other static objects. All curl wrappers share this one object and with it a
// single open and a single error text.
TLazyLibrary &TLazyLibrary::Curl()
{
    static TLazyLibrary library(TOLVRETH_SONAME_CURL);
    return library;
}

// Each library has an object of its own, so a failure to open one leaves the others usable.
TLazyLibrary &TLazyLibrary::Archive()
{
    static TLazyLibrary library(TOLVRETH_SONAME_ARCHIVE);
    return library;
}

TLazyLibrary &TLazyLibrary::XlsxWriter()
{
    static TLazyLibrary library(TOLVRETH_SONAME_XLSXWRITER);
    return library;
}

TLazyLibrary &TLazyLibrary::Tiff()
{
    static TLazyLibrary library(TOLVRETH_SONAME_TIFF);
    return library;
}

TLazyLibrary &TLazyLibrary::Gif()
{
    static TLazyLibrary library(TOLVRETH_SONAME_GIF);
    return library;
}

} // namespace foundation

// One entry point: looked up once, then called straight through.
#define TOLVRETH_LAZY(Library, Ret, Name, Params, Args)                                                    \
    Ret Name Params                                                                                        \
    {                                                                                                      \
        using Fn = Ret(*) Params;                                                                          \
        static const Fn real = reinterpret_cast<Fn>(foundation::TLazyLibrary::Library().Symbol(#Name));   \
        return real Args;                                                                                  \
    }

// --- libcurl

#define CURL_FN(Ret, Name, Params, Args) TOLVRETH_LAZY(Curl, Ret, Name, Params, Args)
// The parentheses around the parameter and argument lists keep their commas inside one macro
// argument. The curl_easy_init line, for example, becomes a function that looks up
// "curl_easy_init" once and returns real(). The void functions use the same form, since C++ allows
// returning a void expression. The headers have already declared these names with C linkage, and
// the definitions inherit it only if the parameter types agree; a different list would define a
// C++ overload and leave the C name undefined.
CURL_FN(CURLcode, curl_global_init, (long flags), (flags))
CURL_FN(CURL *, curl_easy_init, (void), ())
CURL_FN(void, curl_easy_cleanup, (CURL * curl), (curl))
CURL_FN(void, curl_easy_reset, (CURL * curl), (curl))
CURL_FN(CURLcode, curl_easy_perform, (CURL * curl), (curl))
CURL_FN(const char *, curl_easy_strerror, (CURLcode code), (code))
CURL_FN(curl_version_info_data *, curl_version_info, (CURLversion stamp), (stamp))
CURL_FN(curl_mime *, curl_mime_init, (CURL * easy), (easy))
CURL_FN(void, curl_mime_free, (curl_mime * mime), (mime))
CURL_FN(curl_mimepart *, curl_mime_addpart, (curl_mime * mime), (mime))
CURL_FN(CURLcode, curl_mime_data, (curl_mimepart * part, const char *data, size_t datasize), (part, data, datasize))
CURL_FN(CURLcode, curl_mime_encoder, (curl_mimepart * part, const char *encoding), (part, encoding))
CURL_FN(CURLcode, curl_mime_filedata, (curl_mimepart * part, const char *filename), (part, filename))
CURL_FN(CURLcode, curl_mime_filename, (curl_mimepart * part, const char *filename), (part, filename))
CURL_FN(CURLcode, curl_mime_type, (curl_mimepart * part, const char *mimetype), (part, mimetype))
CURL_FN(struct curl_slist *, curl_slist_append, (struct curl_slist * list, const char *data), (list, data))
CURL_FN(void, curl_slist_free_all, (struct curl_slist * list), (list))

// The option's number says what its one argument is.
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    // libcurl offers no va_list form of this function, so the argument has to be taken out with
    // its proper type and passed again. The pointer type keeps the "..." because variadic calls
    // can follow a different calling convention from ordinary ones. The lookup comes before
    // va_start, so an exception from Symbol leaves no open va_list behind.
    static const auto real =
        reinterpret_cast<CURLcode (*)(CURL *, CURLoption, ...)>(foundation::TLazyLibrary::Curl().Symbol("curl_easy_setopt"));
    va_list ap;
    va_start(ap, option);
    CURLcode result;
    // curl numbers an option as the base of its type plus an index, with the bases 0, 10000,
    // 20000, 30000 and 40000. CURLOPT_TIMEOUT is 13 and takes a long, CURLOPT_URL is 10002 and
    // takes a pointer, CURLOPT_WRITEFUNCTION is 20011 and takes a function. The tests check only
    // the upper bound, so they must stay in ascending order.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        // The caller must really pass a long, as in 1L: va_arg cannot convert, and reading a plain
        // int as a long is undefined.
        const long value = va_arg(ap, long);
        result = real(curl, option, value);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        // Strings, slists and user data pointers all come this way; what they point to does not
        // matter for passing them on.
        void *value = va_arg(ap, void *);
        result = real(curl, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        // C++ keeps function pointers apart from void *, hence a branch of their own. One generic
        // function type serves for all callbacks because the value is only handed on here, not
        // called.
        const AnyFunction value = va_arg(ap, AnyFunction);
        result = real(curl, option, value);
    } else if (option < CURLOPTTYPE_BLOB) {
        // curl_off_t is 64 bits wide even where long has 32, so the long branch could cut off
        // large sizes. CURLOPT_INFILESIZE_LARGE, 30115, ends up here.
        const curl_off_t value = va_arg(ap, curl_off_t);
        result = real(curl, option, value);
    } else {
        // Options from 40000 up take a pointer to a curl_blob, such as CURLOPT_SSLCERT_BLOB with
        // 40291. The branch has no upper bound, so a still higher type band would be read as a
        // pointer too.
        void *value = va_arg(ap, void *);
        result = real(curl, option, value);
    }
    // va_end must run in the function that called va_start, which is why the branches store their
    // result instead of returning it.
    va_end(ap);
    return result;
}

// Every piece of information is answered through one pointer.
CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...)
{
    static const auto real =
        reinterpret_cast<CURLcode (*)(CURL *, CURLINFO, ...)>(foundation::TLazyLibrary::Curl().Symbol("curl_easy_getinfo"));
    va_list ap;
    va_start(ap, info);
    // The pointer may be a long *, char **, double * or another type, depending on the information
    // asked for. libcurl writes through it directly, so the caller's variable must have the type
    // that belongs to info: CURLINFO_RESPONSE_CODE needs a long, and an int would be overrun where
    // long is wider.
    void *target = va_arg(ap, void *);
    // The only argument has been read, so the list can be closed before the real call.
    va_end(ap);
    return real(curl, info, target);
}

// --- libarchive

#define ARCHIVE_FN(Ret, Name, Params, Args) TOLVRETH_LAZY(Archive, Ret, Name, Params, Args)
// Symbols are looked up one by one at their first use, not when the library is opened. A
// libarchive without archive_read_support_format_rar5, for example, still serves the other
// functions, and only a call to that one throws "has no". The types __LA_MODE_T, la_int64_t and
// la_ssize_t are the header's own and are used so that the definitions match its declarations on
// the platform being built. Callbacks and their data pointer, as in archive_write_open, pass
// through unchanged, so libarchive calls the program's functions directly.
ARCHIVE_FN(struct archive_entry *, archive_entry_new, (void), ())
ARCHIVE_FN(void, archive_entry_free, (struct archive_entry * e), (e))
ARCHIVE_FN(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
ARCHIVE_FN(const char *, archive_entry_pathname, (struct archive_entry * e), (e))
ARCHIVE_FN(const char *, archive_entry_pathname_utf8, (struct archive_entry * e), (e))
ARCHIVE_FN(void, archive_entry_set_filetype, (struct archive_entry * e, unsigned int type), (e, type))
ARCHIVE_FN(void, archive_entry_set_mtime, (struct archive_entry * e, time_t t, long ns), (e, t, ns))
ARCHIVE_FN(void, archive_entry_set_pathname, (struct archive_entry * e, const char *name), (e, name))
ARCHIVE_FN(void, archive_entry_set_pathname_utf8, (struct archive_entry * e, const char *name), (e, name))
ARCHIVE_FN(void, archive_entry_set_perm, (struct archive_entry * e, __LA_MODE_T perm), (e, perm))
ARCHIVE_FN(void, archive_entry_set_size, (struct archive_entry * e, la_int64_t size), (e, size))
ARCHIVE_FN(const char *, archive_error_string, (struct archive * a), (a))
ARCHIVE_FN(int, archive_filter_count, (struct archive * a), (a))
ARCHIVE_FN(struct archive *, archive_read_new, (void), ())
ARCHIVE_FN(int, archive_read_free, (struct archive * a), (a))
ARCHIVE_FN(la_ssize_t, archive_read_data, (struct archive * a, void *buffer, size_t size), (a, buffer, size))
ARCHIVE_FN(int, archive_read_data_skip, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_next_header, (struct archive * a, struct archive_entry **e), (a, e))
ARCHIVE_FN(int, archive_read_open_filename, (struct archive * a, const char *name, size_t block), (a, name, block))
ARCHIVE_FN(int, archive_read_support_filter_gzip, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_raw, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_zip, (struct archive * a), (a))
ARCHIVE_FN(const char *, archive_entry_hardlink, (struct archive_entry * e), (e))
ARCHIVE_FN(int, archive_format, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_filter_bzip2, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_filter_compress, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_filter_lzip, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_filter_lzma, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_filter_xz, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_7zip, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_cab, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_cpio, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_lha, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_rar, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_rar5, (struct archive * a), (a))
ARCHIVE_FN(int, archive_read_support_format_tar, (struct archive * a), (a))
ARCHIVE_FN(struct archive *, archive_write_new, (void), ())
ARCHIVE_FN(int, archive_write_free, (struct archive * a), (a))
ARCHIVE_FN(int, archive_write_close, (struct archive * a), (a))
ARCHIVE_FN(la_ssize_t, archive_write_data, (struct archive * a, const void *buffer, size_t size), (a, buffer, size))
ARCHIVE_FN(int, archive_write_finish_entry, (struct archive * a), (a))
ARCHIVE_FN(int, archive_write_header, (struct archive * a, struct archive_entry *e), (a, e))
ARCHIVE_FN(int, archive_write_open,
           (struct archive * a, void *data, archive_open_callback *open, archive_write_callback *write,
            archive_close_callback *close),
           (a, data, open, write, close))
ARCHIVE_FN(int, archive_write_open_fd, (struct archive * a, int fd), (a, fd))
ARCHIVE_FN(int, archive_write_set_bytes_in_last_block, (struct archive * a, int bytes), (a, bytes))
ARCHIVE_FN(int, archive_write_set_format_zip, (struct archive * a), (a))
ARCHIVE_FN(int, archive_write_set_options, (struct archive * a, const char *options), (a, options))

// --- libxlsxwriter

#define XLSX_FN(Ret, Name, Params, Args) TOLVRETH_LAZY(XlsxWriter, Ret, Name, Params, Args)
XLSX_FN(lxw_workbook *, workbook_new, (const char *filename), (filename))
XLSX_FN(lxw_workbook *, workbook_new_opt, (const char *filename, lxw_workbook_options *options), (filename, options))
XLSX_FN(lxw_format *, workbook_add_format, (lxw_workbook * workbook), (workbook))
XLSX_FN(lxw_worksheet *, workbook_add_worksheet, (lxw_workbook * workbook, const char *sheetname), (workbook, sheetname))
XLSX_FN(lxw_error, workbook_close, (lxw_workbook * workbook), (workbook))
XLSX_FN(char *, lxw_strerror, (lxw_error error_num), (error_num))
XLSX_FN(void, format_set_align, (lxw_format * format, uint8_t alignment), (format, alignment))
XLSX_FN(void, format_set_bg_color, (lxw_format * format, lxw_color_t color), (format, color))
XLSX_FN(void, format_set_bold, (lxw_format * format), (format))
XLSX_FN(void, format_set_border, (lxw_format * format, uint8_t style), (format, style))
XLSX_FN(void, format_set_border_color, (lxw_format * format, lxw_color_t color), (format, color))
XLSX_FN(void, format_set_font_color, (lxw_format * format, lxw_color_t color), (format, color))
XLSX_FN(void, format_set_font_name, (lxw_format * format, const char *font_name), (format, font_name))
XLSX_FN(void, format_set_font_size, (lxw_format * format, double size), (format, size))
XLSX_FN(void, format_set_num_format, (lxw_format * format, const char *num_format), (format, num_format))
XLSX_FN(void, format_set_pattern, (lxw_format * format, uint8_t index), (format, index))
XLSX_FN(void, format_set_text_wrap, (lxw_format * format), (format))
XLSX_FN(lxw_error, worksheet_insert_image_buffer_opt,
        (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, const unsigned char *image_buffer,
         size_t image_size, lxw_image_options *options),
        (worksheet, row, col, image_buffer, image_size, options))
XLSX_FN(lxw_error, worksheet_set_column,
        (lxw_worksheet * worksheet, lxw_col_t first_col, lxw_col_t last_col, double width, lxw_format *format),
        (worksheet, first_col, last_col, width, format))
XLSX_FN(lxw_error, worksheet_set_column_pixels,
        (lxw_worksheet * worksheet, lxw_col_t first_col, lxw_col_t last_col, uint32_t pixels, lxw_format *format),
        (worksheet, first_col, last_col, pixels, format))
XLSX_FN(lxw_error, worksheet_set_row, (lxw_worksheet * worksheet, lxw_row_t row, double height, lxw_format *format),
        (worksheet, row, height, format))
XLSX_FN(lxw_error, worksheet_write_blank, (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, lxw_format *format),
        (worksheet, row, col, format))
XLSX_FN(lxw_error, worksheet_write_boolean,
        (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, int value, lxw_format *format),
        (worksheet, row, col, value, format))
XLSX_FN(lxw_error, worksheet_write_number,
        (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, double number, lxw_format *format),
        (worksheet, row, col, number, format))
XLSX_FN(lxw_error, worksheet_write_string,
        (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, const char *string, lxw_format *format),
        (worksheet, row, col, string, format))
XLSX_FN(lxw_error, worksheet_write_url_opt,
        (lxw_worksheet * worksheet, lxw_row_t row_num, lxw_col_t col_num, const char *url, lxw_format *format,
         const char *string, const char *tooltip),
        (worksheet, row_num, col_num, url, format, string, tooltip))

// --- libtiff

#define TIFF_FN(Ret, Name, Params, Args) TOLVRETH_LAZY(Tiff, Ret, Name, Params, Args)
TIFF_FN(TIFF *, TIFFOpenExt, (const char *name, const char *mode, TIFFOpenOptions *opts), (name, mode, opts))
TIFF_FN(TIFFOpenOptions *, TIFFOpenOptionsAlloc, (void), ())
TIFF_FN(void, TIFFOpenOptionsFree, (TIFFOpenOptions * opts), (opts))
TIFF_FN(void, TIFFOpenOptionsSetErrorHandlerExtR,
        (TIFFOpenOptions * opts, TIFFErrorHandlerExtR handler, void *user_data), (opts, handler, user_data))
TIFF_FN(void, TIFFOpenOptionsSetWarningHandlerExtR,
        (TIFFOpenOptions * opts, TIFFErrorHandlerExtR handler, void *user_data), (opts, handler, user_data))
TIFF_FN(void, TIFFClose, (TIFF * tif), (tif))
TIFF_FN(uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request))
TIFF_FN(tdir_t, TIFFNumberOfDirectories, (TIFF * tif), (tif))
TIFF_FN(int, TIFFSetDirectory, (TIFF * tif, tdir_t dir), (tif, dir))
TIFF_FN(int, TIFFWriteDirectory, (TIFF * tif), (tif))
TIFF_FN(tmsize_t, TIFFScanlineSize, (TIFF * tif), (tif))
TIFF_FN(int, TIFFWriteScanline, (TIFF * tif, void *buf, uint32_t row, uint16_t sample), (tif, buf, row, sample))
TIFF_FN(int, TIFFReadRGBAImageOriented,
        (TIFF * tif, uint32_t width, uint32_t height, uint32_t *raster, int orientation, int stop),
        (tif, width, height, raster, orientation, stop))

// The field functions take their values as variable arguments: passed on
// whole through the library's va_list forms.
#define TIFF_FIELD_FN(Name, Real)                                                                          \
    int Name(TIFF *tif, uint32_t tag, ...)                                                                 \
    {                                                                                                      \
        using Fn = int (*)(TIFF *, uint32_t, va_list);                                                     \
        static const Fn real = reinterpret_cast<Fn>(foundation::TLazyLibrary::Tiff().Symbol(#Real));      \
        va_list ap;                                                                                        \
        va_start(ap, tag);                                                                                 \
        const int result = real(tif, tag, ap);                                                             \
        va_end(ap);                                                                                        \
        return result;                                                                                     \
    }
TIFF_FIELD_FN(TIFFGetField, TIFFVGetField)
TIFF_FIELD_FN(TIFFSetField, TIFFVSetField)
TIFF_FIELD_FN(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)

// --- giflib

#define GIF_FN(Ret, Name, Params, Args) TOLVRETH_LAZY(Gif, Ret, Name, Params, Args)
GIF_FN(GifFileType *, EGifOpen, (void *userPtr, OutputFunc writeFunc, int *Error), (userPtr, writeFunc, Error))
GIF_FN(int, EGifCloseFile, (GifFileType * GifFile, int *ErrorCode), (GifFile, ErrorCode))
GIF_FN(int, EGifPutScreenDesc,
       (GifFileType * GifFile, const int GifWidth, const int GifHeight, const int GifColorRes,
        const int GifBackGround, const ColorMapObject *GifColorMap),
       (GifFile, GifWidth, GifHeight, GifColorRes, GifBackGround, GifColorMap))
GIF_FN(int, EGifPutImageDesc,
       (GifFileType * GifFile, const int GifLeft, const int GifTop, const int GifWidth, const int GifHeight,
        const bool GifInterlace, const ColorMapObject *GifColorMap),
       (GifFile, GifLeft, GifTop, GifWidth, GifHeight, GifInterlace, GifColorMap))
GIF_FN(int, EGifPutLine, (GifFileType * GifFile, GifPixelType *GifLine, int GifLineLen), (GifFile, GifLine, GifLineLen))
GIF_FN(const char *, GifErrorString, (int ErrorCode), (ErrorCode))
GIF_FN(void, GifFreeMapObject, (ColorMapObject * Object), (Object))
GIF_FN(ColorMapObject *, GifMakeMapObject, (int ColorCount, const GifColorType *ColorMap), (ColorCount, ColorMap))
GIF_FN(int, GifQuantizeBuffer,
       (unsigned int Width, unsigned int Height, int *ColorMapSize, GifByteType *RedInput, GifByteType *GreenInput,
        GifByteType *BlueInput, GifByteType *OutputBuffer, GifColorType *OutputColorMap),
       (Width, Height, ColorMapSize, RedInput, GreenInput, BlueInput, OutputBuffer, OutputColorMap))
