// Path helpers of the shell library, and the CRT's bounded wide-to-multibyte conversion.
#include <errno.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/win32.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The CRT's count that means "as much as fits" and its result for a cut conversion.
const size_t kTruncate = static_cast<size_t>(-1);
const errno_t kTruncated = 80;

}  // namespace

extern "C" {

void WINAPI PathStripPathA(LPSTR pszPath) {
    if (pszPath == nullptr) return;
    // The name starts after the last separator that something other than a separator
    // follows, so "dir\\" keeps "dir\\" as Windows does.
    char* name = pszPath;
    for (char* p = pszPath; *p != '\0'; ++p)
        if (IsSeparator(p[0]) && p[1] != '\0' && !IsSeparator(p[1])) name = p + 1;
    if (name != pszPath) memmove(pszPath, name, strlen(name) + 1);
}

BOOL WINAPI PathFileExistsA(LPCSTR pszPath) {
    if (pszPath == nullptr || pszPath[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat info;
    if (stat(pszPath, &info) == 0) return TRUE;
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return FALSE;
}

errno_t wcstombs_s(size_t* pReturnValue, char* mbstr, size_t sizeInBytes, const wchar_t* wcstr, size_t count) {
    if (pReturnValue != nullptr) *pReturnValue = 0;
    const bool measureOnly = mbstr == nullptr && sizeInBytes == 0;
    if (wcstr == nullptr || (mbstr == nullptr) != (sizeInBytes == 0)) {
        if (mbstr != nullptr && sizeInBytes > 0) mbstr[0] = '\0';
        return EINVAL;
    }
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    size_t stored = 0;
    bool cut = false;
    for (const wchar_t* wide = wcstr; *wide != L'\0'; ++wide) {
        char bytes[MB_LEN_MAX];
        const size_t length = wcrtomb(bytes, *wide, &state);
        if (length == static_cast<size_t>(-1)) {
            if (mbstr != nullptr) mbstr[0] = '\0';
            return EILSEQ;
        }
        // count bounds the bytes stored; a character is never split.
        if (count != kTruncate && stored + length > count) break;
        if (!measureOnly && stored + length > sizeInBytes - 1) {
            if (count != kTruncate) {
                mbstr[0] = '\0';
                return ERANGE;
            }
            cut = true;
            break;
        }
        if (!measureOnly) memcpy(mbstr + stored, bytes, length);
        stored += length;
    }
    if (!measureOnly) mbstr[stored] = '\0';
    if (pReturnValue != nullptr) *pReturnValue = stored + 1;
    return cut ? kTruncated : 0;
}

}  // extern "C"
