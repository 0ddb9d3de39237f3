/*
 * Runs the dialog's fetches with a size cap read afresh from the Max Size field on each call.
 */
#include "app/QuillonDlg.h"
#include "net/Fetch.h"
#include "res/resource.h"

FetchResult CQuillonDlg::FetchCapped(CString url, const std::string& path) {
    return FetchCapped(url, path, {});
}

FetchResult CQuillonDlg::FetchCapped(CString url, const std::string& path, FetchOptions options) {
    // Replaces whatever cap the caller set.
    options.cap = CapFromMaxSize(GetDlgItemText(IDC_MAX_SIZE));
    return Fetch(*this, kCappedFetch, url, path, options);
}
