#!/usr/bin/env bash
# What users write instead of fetchlist: the same messages, the same downloader
# and arguments, one line after another.
list=$1
folder=${list%.txt}
wget=$PWD/wget
echo "Download tool start:"
while IFS=$'\t' read -r id url; do
    echo "$id start ..."
    [ -e "$folder" ] || mkdir -p "$folder"
    "$wget" --continue --tries=0 "$url" "--output-document=$folder/${url##*/}"
    echo
    echo "$id finished"
done <"$list"
