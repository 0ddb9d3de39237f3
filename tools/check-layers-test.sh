#!/bin/sh
# Breaks each rule of check-layers.sh once, in a copy of the tree, and expects
# the check to fail naming the probe's file and line; the tree itself passes.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/tools/check-layers.sh" "$here" >/dev/null

# probe file | line it holds
cat >"$work/cases" <<'CASES'
app/Probe.cpp|#include "feeds/WelcomeDlg.h"
app/Probe.cpp|#include "episodes/EpisodeDownload.h"
app/Probe.cpp|#include <directory/ServiceBase.h>
app/sub/Probe.cpp|#include "../../feeds/WelcomeDlg.h"
feeds/Probe.cpp|#include "net/Fetch.h"
net/Probe.cpp|#include "episodes/FeedTags.h"
directory/Probe.cpp|#include "feeds/DefaultFeeds.h"
episodes/Probe.cpp|#include "directory/ServiceBase.h"
res/Probe.cpp|#include "app/QuillonDlg.h"
platform/Probe.cpp|#include "app/QuillonDlg.h"
feeds/Probe.cpp|#include "platform/qt/QtText.h"
episodes/Probe.h|#include "platform/detail/HttpErrors.h"
directory/Probe.cpp|#include "platform/Testing.h"
directory/Probe.cpp|#include "tests/support/ServiceBaseForTesting.h"
net/Probe.cpp|#include <curl/curl.h>
app/Probe.cpp|#include <QWidget>
episodes/Probe.cpp|  #  include <sys/stat.h>
service/Probe.cpp|#include "platform/Text.h"
service/Probe.cpp|#include "app/QuillonDlg.h"
service/Probe.cpp|#include <QString>
service/Probe.cpp|#include <curl/curl.h>
platform/Probe.cpp|#include "service/Store.h"
directory/Probe.cpp|#include "service/Store.h"
CASES

failed=0
while IFS='|' read -r file line; do
    copy="$work/tree"
    rm -rf "$copy"
    mkdir -p "$copy/tools"
    cp "$here/tools/check-layers.sh" "$copy/tools/"
    for folder in app feeds net episodes directory res platform service; do
        [ -d "$here/$folder" ] && cp -R "$here/$folder" "$copy/"
    done
    mkdir -p "$copy/$(dirname "$file")"
    printf '// probe\n%s\n' "$line" >>"$copy/$file"
    at=$(($(wc -l <"$copy/$file")))
    if out=$("$copy/tools/check-layers.sh" "$copy" 2>&1); then
        echo "not caught: $file: $line" >&2
        failed=1
    elif ! printf '%s\n' "$out" | grep -q "^$file:$at: "; then
        echo "caught without naming $file:$at: $line" >&2
        printf '%s\n' "$out" >&2
        failed=1
    fi
done <"$work/cases"
[ "$failed" -eq 0 ] && echo "layer rules: every probe caught"
exit "$failed"
